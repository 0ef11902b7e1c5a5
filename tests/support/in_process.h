#pragma once
// The real application state over a scratch database behind a fake window host, with commands
// dispatched as the bridge does and helpers to read what they recorded.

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

struct InProcess {
  ScratchDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;

  InProcess() {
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

  void exec(const std::string& sql) {
    auto conn = state->db->get();
    ASSERT_TRUE((*conn)->exec(sql));
  }
};

}  // namespace kestrav::testing
