// Black-box tests of the loopback bridge: the real program, called over HTTP.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "support/program.h"

using kestrav::testing::Program;
using kestrav::testing::TJson;

namespace {

Program& shared_program() {
  static Program p;
  return p;
}

}  // namespace

TEST(Bridge, CommandNamesMatchExactly) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  struct Case {
    std::string sent;
    std::string shown;
  };
  for (const auto& c : {Case{"Cancel_task", "Cancel_task"}, Case{"cancel_task%20", "cancel_task "},
                        Case{"no_such_command", "no_such_command"}}) {
    auto r = p.call(c.sent, R"({"taskId":"x"})");
    EXPECT_EQ(r.status, 400) << c.sent;
    EXPECT_EQ(r.error(), "Command " + c.shown + " not found");
  }
}

TEST(Bridge, ArgumentErrorsUseTheFixedTexts) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  auto missing = p.call("cancel_task", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.error(),
            "invalid args `taskId` for command `cancel_task`: command cancel_task missing required key taskId");
  auto wrong = p.call("cancel_task", R"({"taskId":5})");
  EXPECT_EQ(wrong.error(), "invalid args `taskId` for command `cancel_task`: invalid type: integer `5`, expected a string");
  auto extra = p.call("cancel_task", R"({"taskId":"x","extra":1})");
  EXPECT_EQ(extra.status, 200);
  EXPECT_EQ(extra.value, TJson(false));
  auto list = p.call("list_active_tasks", "{}");
  EXPECT_EQ(list.value, TJson::array());
  auto bad_json = p.call("cancel_task", "{not json");
  EXPECT_EQ(bad_json.status, 400);
}

TEST(Bridge, RefusesAWrongKeyAndAForeignHost) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("list_active_tasks", "{}", std::string("0123")).status, 403);
  EXPECT_EQ(p.call("list_active_tasks", "{}", std::string()).status, 403);

  httplib::Client client("127.0.0.1", p.port());
  httplib::Headers headers = {{"X-Kestrav-Key", p.key()}, {"Host", "evil.example:80"}};
  auto res = client.Post("/ipc/list_active_tasks", headers, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  auto events = client.Get("/events?key=wrong");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

TEST(Bridge, ServesThePage) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  httplib::Client client("127.0.0.1", p.port());
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<html"), std::string::npos);
}

TEST(Bridge, WindowCommandsActOnTheVirtualWindow) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("window_minimize").value, TJson(nullptr));
  EXPECT_EQ(p.call("window_maximize").value, TJson(nullptr));
  EXPECT_EQ(p.call("window_maximize").value, TJson(nullptr));
}

TEST(Bridge, WindowCloseEndsTheProgram) {
  Program p;
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("window_close").status, 200);
  EXPECT_EQ(p.wait_exit(20), 0);
}

TEST(Bridge, SigtermEndsTheProgram) {
  Program p;
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.terminate(), 0);
}

TEST(Bridge, ASlowCallDoesNotHoldUpAFastOne) {
  Program p;
  ASSERT_TRUE(p.ready());
  // Hold the database's write lock from outside, so that a write through the program waits.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((p.data_dir() / "kestrav.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO preferences VALUES ('x','y');", nullptr, nullptr, nullptr),
            SQLITE_OK);

  std::atomic<bool> slow_done{false};
  auto slow = std::async(std::launch::async, [&] {
    auto r = p.call("set_preference", R"({"key":"theme","value":"light"})");
    slow_done = true;
    return r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto fast = p.call("list_active_tasks");
  EXPECT_EQ(fast.value, TJson::array());
  EXPECT_FALSE(slow_done.load()) << "the write should still be waiting for the lock";

  sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(slow.get().status, 200);
  EXPECT_EQ(p.call("get_preference", R"({"key":"theme"})").value, TJson("light"));
}
