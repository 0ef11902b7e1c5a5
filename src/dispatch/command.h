#pragma once
// One command call as a handler sees it, the rows of the command table, and the handler pattern.
//
// A row names the command, says whether it runs at once in the dispatcher or as a task, gives
// the text that wraps a job that did not complete, and, for commands recorded in the activity
// log, the log row's module and action. Handlers only read their arguments, run their job with
// Call::blocking and answer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "state/app_state.h"

namespace kestrav::dispatch {

enum class Mode { Sync, Async };

struct LogSpec {
  std::string_view module;
  std::string_view action;
};

class Call;
using Handler = std::function<Result(Call&)>;

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Async;
  Handler handler;
  // The text around the runtime's description when a blocking job did not complete.
  std::string_view join_form = "{}";
  std::optional<LogSpec> log;
};

inline CommandRow sync_row(std::string_view name, Handler handler) {
  return CommandRow{name, Mode::Sync, std::move(handler), "{}", std::nullopt};
}
inline CommandRow task_row(std::string_view name, Handler handler, std::string_view join_form = "{}",
                           std::optional<LogSpec> log = std::nullopt) {
  return CommandRow{name, Mode::Async, std::move(handler), join_form, log};
}

// "invalid args `{}` for command `{}`: {}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view error);

class Call {
 public:
  Call(const CommandRow& row, Json args, bool raw_payload, shell::App& app, std::string window_label)
      : row_(row), args_(std::move(args)), raw_payload_(raw_payload), app_(app), window_label_(std::move(window_label)) {}

  std::string_view name() const { return row_.name; }
  const CommandRow& row() const { return row_; }
  const Json& args() const { return args_; }
  shell::App& app() { return app_; }
  // The window the call came from (main thread only), or nullptr.
  shell::Window* window() { return app_.window(window_label_); }

  // AppState, or the text for a call that arrives before the set-up step stored it.
  std::expected<std::shared_ptr<AppState>, std::string> state();

  // Argument extraction: the value under `key` read as T, with the bridge's error frame.
  template <class T>
  json::Read<T> arg(std::string_view key) {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    auto r = json::as<T>(**v);
    if (!r) return std::unexpected(invalid_args(key, name(), r.error()));
    return r;
  }
  // An optional text: a missing key and `null` are both absent.
  json::Read<std::optional<std::string>> optional_text(std::string_view key);
  // A request record read by `reader` (which returns the record or the reader's message).
  template <class T>
  json::Read<T> record(std::string_view key, const std::function<json::Read<T>(const Json&)>& reader) {
    auto v = lookup(key);
    if (!v) return std::unexpected(v.error());
    auto r = reader(**v);
    if (!r) return std::unexpected(invalid_args(key, name(), r.error()));
    return r;
  }

  // Runs `job` on the blocking pool and waits for it. A job that does not complete answers the
  // row's join-failure text; a job that completes marks its outcome for the activity log.
  template <class F>
  Result blocking(F&& job) {
    std::string failure;
    auto out = runtime::Runtime::get().run_blocking(std::forward<F>(job), failure);
    if (!out) return std::unexpected(join_failure(failure));
    outcome_ready_ = true;
    return Result(std::move(*out));
  }

  // Marks the handler's outcome as one to record, for handlers that run no blocking job.
  void mark_outcome() { outcome_ready_ = true; }
  bool outcome_ready() const { return outcome_ready_; }

  // The activity-log row's detail and, when it differs from the row's, its action.
  void set_log_detail(std::string detail) { log_detail_ = std::move(detail); }
  void set_log_action(std::string action) { log_action_ = std::move(action); }
  const std::optional<std::string>& log_detail() const { return log_detail_; }
  const std::optional<std::string>& log_action() const { return log_action_; }

  std::string join_failure(std::string_view description) const;

 private:
  std::expected<const Json*, std::string> lookup(std::string_view key);

  const CommandRow& row_;
  Json args_;
  bool raw_payload_;
  shell::App& app_;
  std::string window_label_;
  bool outcome_ready_ = false;
  std::optional<std::string> log_detail_;
  std::optional<std::string> log_action_;
};

// The answer channel: called exactly once with the handler's answer.
using Reply = std::function<void(Result)>;

// The command table (commands.cpp).
const std::vector<CommandRow>& command_table();

// Finds the row whose name equals `name` byte for byte.
const CommandRow* find_command(std::string_view name);

// Runs a call. Returns false when the name is not in the table (nothing is answered then).
// Synchronous commands answer before this returns; asynchronous ones on a worker thread.
// `raw_payload` is set when the arguments came as bytes rather than a JSON object.
bool dispatch_command(shell::App& app, std::string_view name, Json args, bool raw_payload,
                      std::string window_label, Reply reply);

// Writes the activity-log row of a finished handler. Installed by the activity log; does
// nothing until then.
using LogWriter = std::function<void(const std::shared_ptr<db::Pool>&, std::string_view module,
                                     std::string_view action, std::optional<std::string> detail,
                                     bool success, std::optional<std::string> error)>;
void set_log_writer(LogWriter writer);

}  // namespace kestrav::dispatch
