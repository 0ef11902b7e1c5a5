/*
 * Answers the preference commands by turning each into one database job. A handler takes the pool
 * from the call's state, reads its arguments, and hands a closure to call.blocking, which runs
 * read_text_job, write_text_job or read_switch_job on a connection checked out inside the job. The
 * pool comes first, so an unavailable state is reported ahead of a bad argument. Typed choices and
 * switches share the helpers in the unnamed namespace, while the generic pair takes its key from
 * the caller.
 */
#include "modules/preferences/commands.h"

#include <fmt/format.h>

#include "modules/preferences/preferences.h"

namespace kestrav::preferences {
namespace {

// The form is chosen at run time, so fmt::runtime is needed to skip fmt's compile-time format
// check; the text goes into the form's placeholder.
std::string fill(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

using PoolPtr = std::shared_ptr<db::Pool>;

// Hands out shared ownership, so a job that captures the result keeps the pool alive by itself.
std::expected<PoolPtr, std::string> pool_of(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return (*state)->db;
}

Result get_text(dispatch::Call& call, std::string_view key, std::string_view fallback, const FailureTexts& failures) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  // The closure owns string copies of the key and fallback, so the job does not depend on the
  // storage behind the caller's views.
  return call.blocking([pool = *pool, key = std::string(key), fallback = std::string(fallback), failures] {
    return read_text_job(pool, key, fallback, failures);
  });
}

Result get_choice(dispatch::Call& call, const Choice& choice) {
  return get_text(call, choice.key, choice.fallback, choice.failures);
}

// Checks run in a fixed order: pool, argument, then refuse_choice. The first to fail supplies the
// error, and no job is started.
Result set_choice(dispatch::Call& call, const Choice& choice) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto value = call.arg<std::string>(choice.arg);
  if (!value) return std::unexpected(value.error());
  // A refused value never reaches the database.
  if (auto refusal = refuse_choice(choice, *value)) return std::unexpected(*refusal);
  return call.blocking([pool = *pool, key = std::string(choice.key), value = std::move(*value),
                        failures = choice.failures] { return write_text_job(pool, key, value, failures); });
}

Result get_switch(dispatch::Call& call, std::string_view key) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  return call.blocking([pool = *pool, key = std::string(key)] { return read_switch_job(pool, key); });
}

Result set_switch(dispatch::Call& call, std::string_view key, std::string_view arg) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto on = call.arg<bool>(arg);
  if (!on) return std::unexpected(on.error());
  return call.blocking([pool = *pool, key = std::string(key), on = *on] {
    // The switch is stored as text. read_switch takes only the exact text "false" as off, so this
    // spelling must stay in step with it.
    return write_text_job(pool, key, on ? "true" : "false", kNamedFailures);
  });
}

}  // namespace

Result read_text_job(const PoolPtr& pool, std::string_view key, std::string_view fallback,
                     const FailureTexts& failures) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(failures.pool_failure, conn.error()));
  // read_preference reports a missing row and a failed read alike as nothing, so both end in the
  // fallback; only a failed checkout becomes an error here.
  auto value = read_preference(**conn, key);
  return Json(value ? *value : std::string(fallback));
}

Result write_text_job(const PoolPtr& pool, std::string_view key, std::string_view value,
                      const FailureTexts& failures) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(failures.pool_failure, conn.error()));
  auto written = write_preference(**conn, key, value);
  // A failed write is reported, unlike a failed read, because the caller must learn that the value
  // was not stored.
  if (!written) return std::unexpected(fill(failures.write_failure, written.error().text()));
  return Json(nullptr);
}

Result read_switch_job(const PoolPtr& pool, std::string_view key) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kNamedFailures.pool_failure, conn.error()));
  // Has no error path for the read itself: a missing or unreadable switch answers true.
  return Json(read_switch(**conn, key));
}

Result get_preference(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto key = call.arg<std::string>("key");
  if (!key) return std::unexpected(key.error());
  // With an empty fallback, a key that has no row answers "", the same as a key whose stored text
  // is empty.
  return call.blocking([pool = *pool, key = std::move(*key)] { return read_text_job(pool, key, "", kNamedFailures); });
}

Result set_preference(dispatch::Call& call) {
  auto pool = pool_of(call);
  if (!pool) return std::unexpected(pool.error());
  auto key = call.arg<std::string>("key");
  if (!key) return std::unexpected(key.error());
  auto value = call.arg<std::string>("value");
  if (!value) return std::unexpected(value.error());
  return call.blocking([pool = *pool, key = std::move(*key), value = std::move(*value)] {
    return write_text_job(pool, key, value, kNamedFailures);
  });
}

Result get_delete_to_trash(dispatch::Call& call) { return get_switch(call, kDeleteToTrash); }
// The two switch setters read differently named arguments, "enabled" here and "skip" for hidden
// files, so a caller cannot swap them.
Result set_delete_to_trash(dispatch::Call& call) { return set_switch(call, kDeleteToTrash, "enabled"); }
Result get_skip_hidden_files(dispatch::Call& call) { return get_switch(call, kSkipHiddenFiles); }
Result set_skip_hidden_files(dispatch::Call& call) { return set_switch(call, kSkipHiddenFiles, "skip"); }
Result get_language(dispatch::Call& call) { return get_choice(call, kLanguageChoice); }
Result set_language(dispatch::Call& call) { return set_choice(call, kLanguageChoice); }
Result get_theme(dispatch::Call& call) { return get_choice(call, kThemeChoice); }
Result set_theme(dispatch::Call& call) { return set_choice(call, kThemeChoice); }
Result get_accent_color(dispatch::Call& call) { return get_choice(call, kAccentChoice); }
Result set_accent_color(dispatch::Call& call) { return set_choice(call, kAccentChoice); }
Result get_last_view(dispatch::Call& call) { return get_choice(call, kLastViewChoice); }
Result set_last_view(dispatch::Call& call) { return set_choice(call, kLastViewChoice); }

}  // namespace kestrav::preferences
