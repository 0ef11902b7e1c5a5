// Black-box tests of the loopback bridge: the real program, called over HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "support/program.h"

using kestrav::testing::Program;
using kestrav::testing::TJson;

namespace {

// One program for the tests of this file, ended when the tests are over (within the test run, so
// that a sanitizer report of the program at its exit still fails the run).
class SharedProgram : public ::testing::Environment {
 public:
  // The pointer is null when no test asked for the shared program, and the reset then does
  // nothing.
  void TearDown() override { program.reset(); }
  std::unique_ptr<Program> program;
};
// Googletest takes ownership of the environment and deletes it, hence the release(); the pointer
// kept here does not own it. Registering during static initialization puts it in place before the
// tests run, which its TearDown needs.
SharedProgram* const shared =
    static_cast<SharedProgram*>(::testing::AddGlobalTestEnvironment(std::make_unique<SharedProgram>().release()));

// Starts the program at the first call and hands out the same process afterwards. State carries
// over from test to test, so a user of it must not end it or leave its window maximized; tests
// that do such things make their own Program.
Program& shared_program() {
  if (!shared->program) shared->program = std::make_unique<Program>();
  return *shared->program;
}

}  // namespace

TEST(Bridge, CommandNamesMatchExactly) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  struct Case {
    std::string sent;
    std::string shown;
  };
  // The %20 travels in the path and is decoded before the lookup, so the blank counts as part of
  // the name: the expected text is "Command cancel_task  not found", with two blanks. A name is
  // neither trimmed nor folded to lower case.
  for (const auto& c : {Case{"Cancel_task", "Cancel_task"}, Case{"cancel_task%20", "cancel_task "},
                        Case{"no_such_command", "no_such_command"}}) {
    // The arguments are valid for cancel_task, so a refusal can come from the name alone.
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
  EXPECT_EQ(wrong.error(),
            "invalid args `taskId` for command `cancel_task`: invalid type: integer `5`, expected a string");
  // An unknown key is ignored. The id "x" belongs to no task, which is answered with false and
  // status 200, not with an error.
  auto extra = p.call("cancel_task", R"({"taskId":"x","extra":1})");
  EXPECT_EQ(extra.status, 200);
  EXPECT_EQ(extra.value, TJson(false));
  // With nothing running the answer is an empty array, not null.
  auto list = p.call("list_active_tasks", "{}");
  EXPECT_EQ(list.value, TJson::array());
}

TEST(Bridge, MalformedBodiesGetAReaderMessage) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  struct Case {
    std::string body;
    std::string message;
  };
  // Columns count from 1. The second body has 13 characters, so its end is reported at column 14;
  // in the last one the quote that opens the value is character 11 and the first bad byte
  // character 12. The array and the bare string are well-formed JSON of the wrong shape, so their
  // messages carry no position.
  for (const auto& c : {Case{"{bad", "key must be a string at line 1 column 2"},
                        Case{R"({"taskId":"x")", "EOF while parsing an object at line 1 column 14"},
                        Case{"[\"x\"]", "invalid type: sequence, expected a map"},
                        Case{"\"x\"", "invalid type: string \"x\", expected a map"},
                        Case{"{\"taskId\":\"\xff\xfe\"}", "invalid UTF-8 at line 1 column 12"}}) {
    auto r = p.call("cancel_task", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.error(), c.message) << c.body;
    // The JSON library starts its exception texts with "json.exception" in brackets; looking
    // through the whole raw answer shows that none of it leaks out beside the fixed message.
    EXPECT_EQ(r.raw.find("json.exception"), std::string::npos) << r.raw;
  }
}

TEST(Bridge, RefusesAWrongKeyAndAForeignHost) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  // The third argument takes the place of the program's own key; a wrong key and an empty one get
  // the same status.
  EXPECT_EQ(p.call("list_active_tasks", "{}", std::string("0123")).status, 403);
  EXPECT_EQ(p.call("list_active_tasks", "{}", std::string()).status, 403);

  // A plain client is used because the Host header has to be set by hand. The key is the right one
  // here, so the 403 can come only from the host name.
  httplib::Client client("127.0.0.1", p.port());
  httplib::Headers headers = {{"X-Kestrav-Key", p.key()}, {"Host", "evil.example:80"}};
  auto res = client.Post("/ipc/list_active_tasks", headers, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);

  // This route is given its key in the query string instead of a header, so its check needs a case
  // of its own.
  auto events = client.Get("/events?key=wrong");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

TEST(Bridge, ServesThePage) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  httplib::Client client("127.0.0.1", p.port());
  // No key is sent: the page must load without one.
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<html"), std::string::npos);
}

TEST(Bridge, WindowCommandsActOnTheVirtualWindow) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  EXPECT_EQ(p.call("window_minimize").value, TJson(nullptr));
  // Maximizing twice must bring the shared window back to its unmaximized state, since a later
  // test reads "false" from /shell/window/is_maximized in the same process.
  EXPECT_EQ(p.call("window_maximize").value, TJson(nullptr));
  EXPECT_EQ(p.call("window_maximize").value, TJson(nullptr));
}

TEST(Bridge, WindowCloseEndsTheProgram) {
  // Closing the window ends the process, so this test cannot use the shared program.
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
  // The program may still be finishing its start-up writes; wait for them rather than fail.
  sqlite3_busy_timeout(raw, 20000);
  // BEGIN IMMEDIATE takes the write lock at once, and without a COMMIT the lock stays held after
  // this call returns. A program of its own keeps the blocked database away from the other tests.
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO preferences VALUES ('x','y');", nullptr, nullptr, nullptr),
            SQLITE_OK);

  std::atomic<bool> slow_done{false};
  // The flag is set after the answer has arrived, so as long as it reads false the write is still
  // pending. It is atomic because the test thread reads it meanwhile.
  auto slow = std::async(std::launch::async, [&] {
    auto r = p.call("set_preference", R"({"key":"theme","value":"light"})");
    slow_done = true;
    return r;
  });
  // Gives the write time to reach the lock; a fast call sent before that would prove nothing about
  // calls running side by side.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto fast = p.call("list_active_tasks");
  EXPECT_EQ(fast.value, TJson::array());
  EXPECT_FALSE(slow_done.load()) << "the write should still be waiting for the lock";

  // The lock must be released before slow.get(), because the pending write cannot finish while it
  // is held.
  sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(slow.get().status, 200);
  // Reading the value back shows that the delayed write was really stored, not just answered with
  // 200.
  EXPECT_EQ(p.call("get_preference", R"({"key":"theme"})").value, TJson("light"));
}

namespace {

struct Posted {
  int status = -1;
  std::string body;
};

// Returns the body as raw text and sends just the headers it is given, so a case can leave out the
// key or add an Origin. When no HTTP answer arrives the status stays -1, which matches none of the
// expected values.
Posted post(const Program& p, const std::string& path, const std::string& body, httplib::Headers headers) {
  httplib::Client client("127.0.0.1", p.port());
  client.set_read_timeout(30, 0);
  auto res = client.Post(path.c_str(), headers, body, "application/json");
  if (!res) return {};
  return {res->status, res->body};
}

}  // namespace

TEST(Bridge, ShellOperationsAnswerThroughThePermissionTables) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  httplib::Headers key = {{"X-Kestrav-Key", p.key()}};
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Bodies are compared as JSON text, so a string includes its quotes while false has none. Three
  // refusals are told apart: a known command that is not granted, an unknown command in a known
  // group ("Command window.no_such not found"), and an unknown group, where the command is not
  // named at all ("plugin tray2 not found").
  for (const auto& c : {
           Case{"/shell/app/version", 200, R"("1.4.1")"},
           Case{"/shell/window/is_maximized", 200, "false"},
           Case{"/shell/window/toggle_maximize", 400, R"("Command window.toggle_maximize not allowed by ACL")"},
           Case{"/shell/window/set_title", 400, R"("Command window.set_title not allowed by ACL")"},
           Case{"/shell/webview/print", 400, R"("Command webview.print not allowed by ACL")"},
           Case{"/shell/window/no_such", 400, R"("Command window.no_such not found")"},
           Case{"/shell/tray2/new", 400, R"("plugin tray2 not found")"},
           Case{"/shell/shortcuts/register", 400, R"("Command shortcuts.register not allowed by ACL")"},
           // Granted by the tables, but no part of the page uses them: refused all the same.
           Case{"/shell/process/exit", 400, R"("Command process.exit not allowed by ACL")"},
           Case{"/shell/menus/new", 400, R"("Command menus.new not allowed by ACL")"},
           Case{"/shell/webview/toggle_devtools", 400, R"("Command webview.toggle_devtools not allowed by ACL")"},
           // The loopback host has no web view zoom and no dialogs: the page does both itself.
           Case{"/shell/webview/set_zoom", 400, R"("the loopback host has no web view zoom; the page zooms itself")"},
       }) {
    auto r = post(p, c.path, R"({"value":1.2})", key);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The drag region's toggle maximizes and restores the window; the plain toggle is refused.
  EXPECT_EQ(post(p, "/shell/window/drag_region_toggle_maximize", "{}", key).status, 200);
  EXPECT_EQ(post(p, "/shell/window/is_maximized", "{}", key).body, "true");
  // The second toggle checks the way back and also leaves the shared window as the other tests
  // expect it.
  EXPECT_EQ(post(p, "/shell/window/drag_region_toggle_maximize", "{}", key).status, 200);
  EXPECT_EQ(post(p, "/shell/window/is_maximized", "{}", key).body, "false");
}

TEST(Bridge, CallsNeedTheKeyAndTheHostsOwnOrigin) {
  auto& p = shared_program();
  ASSERT_TRUE(p.ready());
  const std::string own = "http://127.0.0.1:" + std::to_string(p.port());
  for (const std::string path : {"/ipc/list_active_tasks", "/shell/app/version"}) {
    EXPECT_EQ(post(p, path, "{}", {}).status, 403) << path;
    std::string wrong = p.key();
    // A '0' becomes '1' and any other character becomes '0', so the result differs from the key
    // whatever the key is, while its length stays the same.
    wrong[0] = wrong[0] == '0' ? '1' : '0';  // differs from the key in its first character
    EXPECT_EQ(post(p, path, "{}", {{"X-Kestrav-Key", wrong}}).status, 403) << path;
    EXPECT_EQ(post(p, path, "{}", {{"X-Kestrav-Key", p.key()}, {"Origin", "http://evil.example"}}).status, 403) << path;
    // Browsers send the word null as the Origin of pages without one of their own, such as
    // sandboxed frames, so it must not pass as if the header were absent.
    EXPECT_EQ(post(p, path, "{}", {{"X-Kestrav-Key", p.key()}, {"Origin", "null"}}).status, 403) << path;
    auto ok = post(p, path, "{}", {{"X-Kestrav-Key", p.key()}, {"Origin", own}});
    EXPECT_EQ(ok.status, 200) << path;
  }
  // No CORS answer, not even to a preflight.
  httplib::Client client("127.0.0.1", p.port());
  auto pre = client.Options("/ipc/list_active_tasks",
                            {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(pre);
  EXPECT_FALSE(pre->has_header("Access-Control-Allow-Origin"));
}

TEST(Bridge, OpenWithSystemTakesAddressesOnlyAndNeverAShell) {
  // A script named xdg-open in a temporary folder at the front of PATH takes the place of the
  // system's opener and writes down what it is given.
  kestrav::testing::TempDir bin;
  auto record = bin.path() / "opened.txt";
  {
    // The inner block closes the stream, so the script is complete and no longer open for writing
    // when the program runs it.
    std::ofstream script(bin.path() / "xdg-open");
    // Writes one line for each argument. A target split at its blanks would therefore leave more
    // lines than the two expected.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
  }
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  kestrav::testing::ProgramOptions options;
  options.env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
  Program p(options);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  httplib::Headers key = {{"X-Kestrav-Key", p.key()}};
  auto open = [&](const std::string& target) {
    return post(p, "/shell/open/open_target", TJson{{"target", target}}.dump(), key);
  };
  EXPECT_EQ(open("https://example.org/a b;$(touch x)").status, 200);
  EXPECT_EQ(open("mailto:help@example.org").status, 200);
  // The refused targets are a bare path, a file address, something that reads as an option, a
  // script address, and two web addresses with a control character (a newline and 0x7f). Blanks
  // and shell characters within a web address are accepted above.
  for (const std::string& bad :
       std::vector<std::string>{"/etc/passwd", "file:///etc/passwd", "--help", "javascript:alert(1)",
                                "https://example.org/\nrm -rf ~", "https://ex.org/\x7f"}) {
    auto r = open(bad);
    EXPECT_EQ(r.status, 400) << bad;
  }
  // The stand-in runs detached: wait for its two lines.
  std::string text;
  // Polls for at most 100 times 50 ms, about five seconds. Until the script has run the file does
  // not exist, and the failed stream just yields an empty text.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(record);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each target arrived as one argument, in whichever order the two detached runs wrote.
  EXPECT_NE(text.find("https://example.org/a b;$(touch x)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mailto:help@example.org\n"), std::string::npos) << text;
  // Exactly two lines: neither accepted target was split, and none of the refused ones shows up in
  // the record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}
