// The launcher's commands. Each runs its database work as one job on the blocking pool; the
// schedule registries, the hotkey and the activity-log rows of launch and update are handled
// here, outside the job. launcher_remove's row is written by the dispatcher.

#include "modules/quick_launcher/commands.h"

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/global_hotkey/accelerator.h"
#include "modules/global_hotkey/shortcuts.h"
#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/hotkey.h"
#include "modules/quick_launcher/messages.h"
#include "modules/quick_launcher/schedule.h"
#include "modules/quick_launcher/store.h"
#include "modules/quick_launcher/transfer.h"
#include "text/white_space.h"

namespace kestrav::quick_launcher {
namespace {

// A job's void outcome as the command's answer.
Result as_null(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace

// Starts from an explicit JSON array, so an empty list answers [] and not null. One failed read
// fails the whole command.
Result launcher_get_top(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto pool = (*state)->db;
  return call.blocking([pool]() -> Result {
    auto entries = list_entries(pool);
    if (!entries) return std::unexpected(entries.error());
    Json out = Json::array();
    for (const auto& e : *entries) out.push_back(entry_to_json(e));
    return out;
  });
}

// Stores the entry in the job and starts its timer afterwards, so a failed insert never leaves a
// timer behind.
Result launcher_add(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<EntryFields>("request", read_add_request);
  if (!request) return std::unexpected(request.error());
  auto pool = (*state)->db;
  // Filled by the job through a reference and read after call.blocking returns, so it must outlive
  // that call. It stays empty when add_entry fails.
  std::optional<LauncherEntry> added;
  auto result = call.blocking([pool, &added, fields = std::move(*request)]() -> Result {
    auto e = add_entry(pool, fields);
    if (!e) return std::unexpected(e.error());
    added = *e;
    return entry_to_json(*e);
  });
  // An entry whose target is invalid is still stored and returned, but gets no timer.
  if (result && added && added->has_schedule() && added->is_valid) schedule_launcher_entry(*added, pool);
  return result;
}

// Stops the entry's timer and clears its in-flight mark before the row is deleted, so the schedule
// is already cancelled while the delete runs.
Result launcher_remove(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  cancel_launcher_schedule(*id);
  forget_launcher_in_flight(*id);
  // Set before the job, so the detail is in place whatever the delete returns.
  call.set_log_detail(fmt::format(fmt::runtime(kRemoveDetail), *id));
  auto pool = (*state)->db;
  return call.blocking([pool, id = *id]() -> Result { return as_null(delete_entry(pool, id)); });
}

// Passes the ids on in the order given; that order is the whole request, so they must not be
// sorted or deduplicated on the way.
Result launcher_reorder(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto ids = call.arg<std::vector<std::string>>("ids");
  if (!ids) return std::unexpected(ids.error());
  auto pool = (*state)->db;
  return call.blocking([pool, ids = std::move(*ids)]() -> Result { return as_null(reorder_entries(pool, ids)); });
}

// The request carries only an id; launch_stored_entry works from the pool, so what is started
// comes from the stored entry and not from the caller.
Result launcher_launch(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto id = call.record<std::string>("request", read_launch_request);
  if (!id) return std::unexpected(id.error());
  auto pool = (*state)->db;
  return call.blocking([pool, id = std::move(*id)]() -> Result { return as_null(launch_stored_entry(pool, id)); });
}

// Runs in three steps: store the new fields, log the update, then rebuild the timer. A failed
// store returns before the other two, so the log and the old timer stay as they were.
Result launcher_update(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<UpdateRequest>("request", read_update_request);
  if (!request) return std::unexpected(request.error());
  auto pool = (*state)->db;
  // The request is captured by reference because its fields are needed again after the job. The
  // job's JSON answer is a boolean used only inside this handler; the caller gets null.
  auto enabled = call.blocking([pool, &request]() -> Result {
    auto stored = update_entry(pool, *request);
    if (!stored) return std::unexpected(stored.error());
    return Json(*stored);
  });
  if (!enabled) return enabled;

  const EntryFields& f = request->fields;
  activity_log::log_operation(pool, kModule, kUpdateAction, fmt::format(fmt::runtime(kUpdateDetail), f.name), true,
                              std::nullopt);
  // The old timer is dropped unconditionally, since the path or schedule it was started with may
  // have changed. A new one follows only when the conditions below hold.
  cancel_launcher_schedule(request->id);
  // Either form of schedule is enough: 300 seconds with an empty time counts, and so does 0
  // seconds with a time set. 0 seconds with an empty time means no schedule.
  const bool scheduled = f.schedule_secs > 0 || !f.schedule_time.empty();
  // The enabled flag comes from update_entry's answer, not from the request's fields. The target
  // is checked again because the path or type may be new.
  if (enabled->get<bool>() && scheduled && is_entry_target_valid(f.path, f.entry_type)) {
    // Built from the request instead of reading the row back. Fields not set here, such as the
    // tag, keep their defaults, so the scheduler must not depend on them.
    LauncherEntry e;
    e.id = request->id;
    e.path = f.path;
    e.name = f.name;
    e.entry_type = f.entry_type;
    e.run_as_admin = f.run_as_admin;
    e.schedule_secs = f.schedule_secs;
    e.schedule_time = f.schedule_time;
    e.enabled = true;
    e.is_valid = true;
    schedule_launcher_entry(e, pool);
  }
  return Json(nullptr);
}

// Stores the flag first, then brings the timer in line with it. The id is copied into the job
// because the cancel below still needs it.
Result launcher_toggle(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto id = call.arg<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  auto pool = (*state)->db;
  std::optional<LauncherEntry> stored;
  auto result = call.blocking([pool, &stored, id = *id, on = *enabled]() -> Result {
    auto e = toggle_entry(pool, id, on);
    if (!e) return std::unexpected(e.error());
    stored = std::move(*e);
    return Json(nullptr);
  });
  // With a failed job or no entry handed back, the timers are left untouched.
  if (!result || !stored) return result;
  if (*enabled && stored->is_valid && stored->has_schedule()) {
    schedule_launcher_entry(*stored, pool);
  } else {
    // Reached when switching off, and also when switching on an entry with an invalid target or no
    // schedule; neither may keep a timer.
    cancel_launcher_schedule(*id);
  }
  return result;
}

Result launcher_pin(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<PinRequest>("request", read_pin_request);
  if (!request) return std::unexpected(request.error());
  auto pool = (*state)->db;
  return call.blocking([pool, r = std::move(*request)]() -> Result { return as_null(pin_entry(pool, r)); });
}

Result launcher_export(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto pool = (*state)->db;
  return call.blocking([pool, path = std::move(*path)]() -> Result {
    auto written = export_entries(pool, path);
    if (!written) return std::unexpected(written.error());
    return Json(*written);
  });
}

// Answers with the imported and skipped counts, while the added entries themselves travel out
// through a captured reference to have their timers started.
Result launcher_import(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto pool = (*state)->db;
  std::vector<LauncherEntry> added;
  auto result = call.blocking([pool, &added, path = std::move(*path)]() -> Result {
    auto outcome = import_entries(pool, path);
    if (!outcome) return std::unexpected(outcome.error());
    added = std::move(outcome->added);
    Json out = Json::object();
    out["imported"] = outcome->imported;
    out["skipped"] = outcome->skipped;
    return out;
  });
  if (!result) return result;
  // The user chose the file: its valid, enabled, scheduled entries start their timers now.
  for (const auto& e : added) {
    // The three conditions are independent: a disabled entry, or one whose target does not exist
    // on this machine, is imported without a timer.
    if (e.is_valid && e.enabled && e.has_schedule()) schedule_launcher_entry(e, pool);
  }
  return result;
}

Result launcher_get_hotkey(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto pool = (*state)->db;
  return call.blocking([pool]() -> Result { return Json(read_global_hotkey(pool)); });
}

// Works in the order parse, unregister, register, save. Text that does not parse is refused before
// any registered shortcut is touched, and the preference is written only once registration has
// succeeded.
Result launcher_set_hotkey(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto shortcut = call.arg<std::string>("shortcut");
  if (!shortcut) return std::unexpected(shortcut.error());
  // The trimmed text is both parsed and stored, so surrounding white space never reaches the
  // database.
  const std::string text(text::trim_white_space(*shortcut));

  std::optional<global_hotkey::Accelerator> accelerator;
  // Empty text, or text of white space only, means no hotkey: it skips parsing and registration
  // but is still saved.
  if (!text.empty()) {
    auto parsed = global_hotkey::parse_accelerator(text);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kInvalidHotkey), parsed.error()));
    accelerator = std::move(*parsed);
  }
  // Clears every shortcut in the shared registry, not just the launcher's, and its outcome is
  // ignored.
  auto& shortcuts = global_hotkey::global_shortcuts();
  (void)shortcuts.unregister_all();
  if (accelerator) {
    if (auto registered = shortcuts.register_shortcut(*accelerator); !registered) {
      return std::unexpected(fmt::format(fmt::runtime(kRegisterHotkeyFailed), registered.error()));
    }
  }

  auto pool = (*state)->db;
  return call.blocking([pool, text]() -> Result {
    auto conn = pool->get();
    if (!conn) return std::unexpected(fmt::format(fmt::runtime(kPoolFailed), conn.error()));
    auto stmt = (*conn)->prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)");
    if (!stmt) return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), stmt.error().message));
    // Uses the key that read_global_hotkey reads. A saved empty text is returned as empty there,
    // so a cleared hotkey does not fall back to the default.
    stmt->bind(1, kHotkeyPreference).bind(2, text);
    if (auto ran = stmt->run(); !ran)
      return std::unexpected(fmt::format(fmt::runtime(kSaveFailed), ran.error().message));
    return Json(nullptr);
  });
}

}  // namespace kestrav::quick_launcher
