#pragma once
// The real application state over a scratch database behind a fake window host, with commands
// dispatched as the bridge does and helpers to read what they recorded.

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/command.h"
#include "state/app_state.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"

namespace kestrav::testing {

struct LogRow {
  std::string module;
  std::string action;
  std::string detail;
  bool success = false;
  std::string error;  // empty when NULL
};

struct InProcess {
  ScratchDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;

  // The database goes to a fresh folder below `base`.
  explicit InProcess(const std::filesystem::path& base = std::filesystem::temp_directory_path()) : dir(base) {
    auto s = AppState::create((dir.path() / "kestrav.db").string());
    EXPECT_TRUE(s);
    state = std::make_shared<AppState>(std::move(*s));
    app.manage(state);
  }

  Result call(std::string_view name, Json args) {
    std::promise<Result> answer;
    bool found = dispatch::dispatch_command(app, name, std::move(args), false, "main",
                                            [&answer](Result r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(found) << name;
    return answer.get_future().get();
  }

  // The "progress_event" payloads sent under the task id, in order.
  std::vector<Json> progress(std::string_view task_id) const {
    std::vector<Json> out;
    for (const auto& [event, payload] : app.emitted()) {
      if (event == "progress_event" && payload["task_id"] == task_id) out.push_back(payload);
    }
    return out;
  }

  std::vector<std::string> stages(std::string_view task_id) const {
    std::vector<std::string> out;
    for (const auto& p : progress(task_id)) out.push_back(p["stage"].get<std::string>());
    return out;
  }

  std::int64_t count(const std::string& sql) {
    auto conn = state->db->get();
    return *(*conn)->query_int(sql);
  }

  // The activity-log rows of a module as "action|detail|success|error", oldest first.
  std::vector<std::string> log_rows(const std::string& module) {
    std::vector<std::string> out;
    auto conn = state->db->get();
    auto st = (*conn)->prepare(
        "SELECT action || '|' || COALESCE(detail, '<null>') || '|' || success || '|' || COALESCE(error_msg, "
        "'<null>') FROM operation_logs WHERE module = ?1 ORDER BY id");
    st->bind(1, module);
    while (auto row = st->step()) {
      if (!*row) break;
      out.push_back(st->column_text(0));
    }
    return out;
  }

  // Every activity-log row, oldest first.
  std::vector<LogRow> log_entries() {
    std::vector<LogRow> out;
    auto conn = state->db->get();
    if (!conn) return out;
    auto st = (*conn)->prepare("SELECT module, action, detail, success, error_msg FROM operation_logs ORDER BY id");
    if (!st) return out;
    while (auto row = st->step()) {
      if (!*row) break;
      out.push_back(LogRow{st->column_text(0), st->column_text(1), st->column_is_null(2) ? "" : st->column_text(2),
                           st->column_int64(3) != 0, st->column_is_null(4) ? "" : st->column_text(4)});
    }
    return out;
  }

  void set_preference(const std::string& key, const std::string& value) {
    auto conn = state->db->get();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, key).bind(2, value);
    ASSERT_TRUE(st->run());
  }

  void exec(const std::string& sql) {
    auto conn = state->db->get();
    ASSERT_TRUE((*conn)->exec(sql));
  }
};

}  // namespace kestrav::testing
