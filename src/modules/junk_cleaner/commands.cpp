// junk_scan runs as one blocking job; junk_clean reads the preference, then runs on the handler's
// worker as one task that writes its own activity-log row.

#include "modules/junk_cleaner/commands.h"

#include <exception>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/junk_cleaner/clean.h"
#include "modules/junk_cleaner/messages.h"
#include "modules/junk_cleaner/scan.h"
#include "modules/preferences/preferences.h"

namespace kestrav::junk_cleaner {

// Exceptions are caught inside the job itself, so a throwing scan comes back as an ordinary error
// result.
Result junk_scan(dispatch::Call& call) {
  return call.blocking([&]() -> Result {
    try {
      return to_json(scan_junk());
    } catch (const std::exception& e) {
      return std::unexpected(call.join_failure(e.what()));
    }
  });
}

// State and request are both checked before anything is deleted, so a malformed request leaves the
// disk and the log untouched. The trash preference is read once and holds for the whole run.
Result junk_clean(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<JunkCleanRequest>("request", read_junk_clean_request);
  if (!request) return std::unexpected(request.error());
  auto pool = (*state)->db;
  const bool use_trash = preferences::read_delete_to_trash(pool);
  shell::App& app = call.app();
  try {
    JunkCleanResult result =
        run_junk_clean(*request, use_trash, [&app](const ProgressEvent& e) { emit_progress(app, e); });
    // Only the first error goes into the log row; the full list returns to the caller in the
    // result.
    std::optional<std::string> error;
    if (!result.errors.empty()) error = result.errors.front();
    // A partial clean is logged as unsuccessful: 4 of 5 paths deleted gives a detail of 4 items
    // and 1 error, with the success flag false.
    activity_log::log_operation(
        pool, msg::kModule, msg::kCleanAction,
        fmt::format(fmt::runtime(msg::kCleanDetail), result.deleted, result.freed, result.errors.size()),
        result.errors.empty(), error);
    return to_json(result);
  } catch (const std::exception& e) {
    return std::unexpected(call.join_failure(e.what()));
  }
}

}  // namespace kestrav::junk_cleaner
