/*
 * Finds a command's row by name, runs its handler and hands the result to the reply. A Sync row
 * runs on the calling thread; any other mode is queued on the worker pool, where a log row may be
 * written before the reply. The log writer is process-wide state behind a mutex, and nothing is
 * logged until one is set.
 */
#include "dispatch/command.h"

#include <fmt/format.h>

namespace kestrav::dispatch {
namespace {

std::mutex& log_writer_mu() {
  static std::mutex mu;
  return mu;
}
LogWriter& log_writer() {
  static LogWriter writer;
  return writer;
}

void write_log_row(Call& call, const Result& result) {
  const auto& spec = call.row().log;
  if (!spec || !call.outcome_ready()) return;
  LogWriter writer;
  {
    // The writer is copied under the lock and called after its release, so a slow writer does not
    // hold up set_log_writer or other tasks.
    std::lock_guard lock(log_writer_mu());
    writer = log_writer();
  }
  if (!writer) return;
  auto state = call.app().state();
  if (!state) return;
  // An action set on the call wins over the row's fixed one.
  std::string action = call.log_action() ? *call.log_action() : std::string(spec->action);
  std::optional<std::string> error;
  if (!result) error = result.error();
  writer(state->db, spec->module, action, call.log_detail(), result.has_value(), error);
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, error);
}

std::expected<std::shared_ptr<AppState>, std::string> Call::state() {
  auto s = app_.state();
  if (!s) {
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        name()));
  }
  return s;
}

std::expected<const Json*, std::string> Call::lookup(std::string_view key) {
  if (raw_payload_) {
    return std::unexpected(invalid_args(
        key, name(),
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name(), key)));
  }
  // A key present with null counts as found; of a repeated key the last entry is taken.
  const Json* v = json::find_last(args_, key);
  if (!v) {
    return std::unexpected(
        invalid_args(key, name(), fmt::format("command {} missing required key {}", name(), key)));
  }
  return v;
}

json::Read<std::optional<std::string>> Call::optional_text(std::string_view key) {
  if (raw_payload_) {
    // With a bytes payload lookup always fails, so its error can be taken unchecked.
    auto l = lookup(key);
    return std::unexpected(l.error());
  }
  const Json* v = json::find_last(args_, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = json::as_string(*v);
  if (!r) return std::unexpected(invalid_args(key, name(), r.error()));
  return std::optional<std::string>(std::move(*r));
}

std::string Call::join_failure(std::string_view description) const {
  // join_form is known only at run time, so fmt checks it here and throws if it is malformed.
  return fmt::format(fmt::runtime(row_.join_form), description);
}

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch_command(shell::App& app, std::string_view name, Json args, bool raw_payload,
                      std::string window_label, Reply reply) {
  const CommandRow* row = find_command(name);
  // For an unknown name the reply is never called.
  if (!row) return false;
  if (row->mode == Mode::Sync) {
    Call call(*row, std::move(args), raw_payload, app, std::move(window_label));
    reply(row->handler(call));
    return true;
  }
  // Holds app by reference and the row by pointer, so both must outlive the queued task. Running
  // it moves its captures out, so it can run only once.
  auto task = [row, args = std::move(args), raw_payload, &app, label = std::move(window_label),
               reply = std::move(reply)]() mutable {
    Call call(*row, std::move(args), raw_payload, app, std::move(label));
    Result result = row->handler(call);
    // Has to come before the reply, which moves the result away.
    write_log_row(call, result);
    reply(std::move(result));
  };
  auto shared = std::make_shared<decltype(task)>(std::move(task));
  if (!runtime::Runtime::get().workers().submit([shared] { (*shared)(); })) {
    // The worker pool is gone (the process is exiting): run the handler here rather than
    // leave the call unanswered.
    (*shared)();
  }
  return true;
}

void set_log_writer(LogWriter writer) {
  std::lock_guard lock(log_writer_mu());
  log_writer() = std::move(writer);
}

}  // namespace kestrav::dispatch
