// The quick launcher's pieces used at start-up: the entry row reader, the stored hotkey and
// what a hotkey press does.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "dispatch/command.h"
#include "modules/activity_log/activity_log.h"
#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/hotkey.h"
#include "modules/quick_launcher/launch.h"
#include "modules/quick_launcher/schedule.h"
#include "modules/quick_launcher/store.h"
#include "modules/quick_launcher/transfer.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"
#include "support/program.h"
#include "support/xvfb.h"

// Xlib's macros (Status, Bool, None) come last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace kestrav;
using kestrav::testing::FakeApp;
using kestrav::testing::TempDir;

// The rows come from a VALUES list, not from a table, so each cell keeps the SQLite type it was
// written with. That lets one query hand the reader text, reals and NULLs where integers are
// expected. Six rows go in and three come out: some mismatches cost the row, others only fall back
// to a default for that column.
TEST(LauncherEntryRow, ReadsTypedColumnsAndDropsUnreadableRows) {
  TempDir dir;
  std::string existing = (dir.path() / "present.txt").string();
  std::ofstream(existing) << "x";
  std::string missing = (dir.path() / "gone.txt").string();

  auto opened = db::Connection::open(":memory:");
  ASSERT_TRUE(opened);
  db::Connection conn(opened->get());
  // Columns: id, path, name, entry_type, use_count, last_used, pinned, run_as_admin,
  // schedule_secs, schedule_time, tag, enabled.
  auto stmt = conn.prepare(
      "SELECT * FROM (VALUES "
      "('a', 'https://x.example', 'web', 'url', 3, 100, 1, 0, 60, '', 't', 1), "
      "('b', ?1, 'doc', 'file', 0, 5, 0, 2, 'sixty', 5, NULL, NULL), "
      "('c', ?2, 'old', 'file', 0, 5, 0, 0, 60, '', '', 1), "
      "('d', 'x', NULL, 'command', 0, 5, 0, 0, 0, '', '', 1), "
      "('e', 'x', 'n', 'command', '3', 5, 0, 0, 0, '', '', 1), "
      "('f', 'x', 'n', 'command', 0, 5.5, 0, 0, 0, '', '', 0))");
  ASSERT_TRUE(stmt) << stmt.error().message;
  // Rows b and c are both plain file entries and differ mainly in the path bound here, so the
  // differing is_valid results below come from whether the path exists on disk.
  stmt->bind(1, existing).bind(2, missing);
  std::vector<quick_launcher::LauncherEntry> rows;
  for (;;) {
    // A step has three outcomes: an error fails the test, false ends the loop, and true means a
    // row is ready. A row the reader rejects gives an empty optional and the loop goes on to the
    // next one, so one bad row does not hide the rows after it.
    auto r = stmt->step();
    ASSERT_TRUE(r);
    if (!*r) break;
    if (auto e = quick_launcher::launcher_entry_from_row(*stmt)) rows.push_back(*e);
  }
  ASSERT_EQ(rows.size(), 3u);  // d (NULL name), e (text count) and f (real time) are dropped

  EXPECT_EQ(rows[0].id, "a");
  EXPECT_TRUE(rows[0].is_valid);
  EXPECT_TRUE(rows[0].pinned);
  EXPECT_EQ(rows[0].use_count, 3);
  EXPECT_EQ(rows[0].schedule_secs, 60);
  EXPECT_EQ(rows[0].tag, "t");

  EXPECT_TRUE(rows[1].is_valid);
  // The stored run_as_admin of row b is 2, not 1, so a nonzero flag counts as set. Its enabled
  // column is NULL and still reads as true further down: an entry without a stored flag is on.
  EXPECT_TRUE(rows[1].run_as_admin);
  EXPECT_EQ(rows[1].schedule_secs, 0);   // a text interval reads as none
  EXPECT_EQ(rows[1].schedule_time, "");  // an integer time reads as empty
  EXPECT_EQ(rows[1].tag, "");
  EXPECT_TRUE(rows[1].enabled);

  // A file entry whose path is gone is not valid, so start-up leaves its schedule unarmed.
  EXPECT_EQ(rows[2].id, "c");
  EXPECT_FALSE(rows[2].is_valid);
  // Having a schedule and being valid are separate questions. Row c still carries 60 seconds from
  // its column, so code that arms timers has to look at is_valid as well as has_schedule().
  EXPECT_TRUE(rows[2].has_schedule());
}

// Absence and emptiness differ here. With no preferences row, or with no table to read, the
// default combination is answered; a stored empty text is answered as it is and means that no
// hotkey is wanted. Treating empty as missing would bring the default back for someone who had
// switched the hotkey off.
TEST(LauncherHotkey, ReadsTheStoredTextOrTheDefault) {
  TempDir dir;
  auto state = AppState::create((dir.path() / "kestrav.db").string());
  ASSERT_TRUE(state) << state.error().text();
  auto db = state->db;
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "CommandOrControl+Shift+Space");

  // The ASSERT macros inside this lambda return from the lambda, not from the test, so a failed
  // insert is reported and the test body carries on. INSERT OR REPLACE lets the second call
  // overwrite the first under the same key.
  auto set = [&](const char* value) {
    auto conn = db->get();
    ASSERT_TRUE(conn);
    auto st = (*conn)->prepare("INSERT OR REPLACE INTO preferences (key, value) VALUES ('global_hotkey', ?1)");
    ASSERT_TRUE(st);
    st->bind(1, value);
    ASSERT_TRUE(st->run());
  };
  set("");
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "");
  set("  Alt+K ");
  // The blanks around the text survive the read. Trimming belongs to the command that sets the
  // hotkey, so a value stored by other means comes back untouched.
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "  Alt+K ");

  auto conn = db->get();
  ASSERT_TRUE(conn);
  // Dropping the table makes the lookup itself fail, which is a different path from finding no
  // row. Both end in the default, so the reader has no error to pass on.
  ASSERT_TRUE((*conn)->exec("DROP TABLE preferences"));
  EXPECT_EQ(quick_launcher::read_global_hotkey(db), "CommandOrControl+Shift+Space");
}

// The handler may be called away from the main thread, so it only posts work; run_posted() plays
// the main thread's turn. A release posts nothing, otherwise one keystroke would open the launcher
// twice. The event is emitted after the window calls and does not depend on their success.
TEST(LauncherHotkey, APressBringsTheWindowForwardAndOpensTheLauncher) {
  using global_hotkey::ShortcutEvent;
  using global_hotkey::ShortcutState;
  auto accelerator = *global_hotkey::parse_accelerator("CommandOrControl+Shift+Space");

  FakeApp app;
  quick_launcher::handle_global_hotkey(app, ShortcutEvent{accelerator, ShortcutState::Released});
  EXPECT_EQ(app.posted_count(), 0u);

  // With the window told to fail, show, unminimize and set_focus are still attempted in that
  // order. Stopping at the first failure would leave the later calls out of the recorded list and
  // could also lose the event.
  app.main_window()->fail_with("window is gone");  // failures are ignored
  quick_launcher::handle_global_hotkey(app, ShortcutEvent{accelerator, ShortcutState::Pressed});
  EXPECT_TRUE(app.main_window()->calls().empty());  // nothing runs off the main thread
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_EQ(app.main_window()->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].first, "global-hotkey:launcher");
  EXPECT_EQ(app.emitted()[0].second, Json(nullptr));

  // This application has no main window at all. The event is still emitted, so the handler must
  // check for the window before using it and must not return early when there is none.
  FakeApp windowless(false);
  quick_launcher::handle_global_hotkey(windowless, ShortcutEvent{accelerator, ShortcutState::Pressed});
  windowless.run_posted();
  EXPECT_EQ(windowless.emitted().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Launching: what each kind of entry runs.

namespace {

namespace fs = std::filesystem;
namespace ql = kestrav::quick_launcher;
using Argv = std::vector<std::string>;

// Builds an entry in memory without storing it. The id is the same for each entry made here, and
// the timer and in-flight registries are keyed by id, so tests that match an entry to a database
// row overwrite it. Fields not set here keep their defaults, among them enabled, which starts out
// true.
ql::LauncherEntry entry_of(std::string type, std::string path, bool admin = false) {
  ql::LauncherEntry e;
  e.id = "id-1";
  e.name = "n";
  e.entry_type = std::move(type);
  e.path = std::move(path);
  e.run_as_admin = admin;
  return e;
}

// An environment lookup that finds nothing. Elevated plans normally carry NAME=value parts after
// /usr/bin/env; with this lookup there are none, so the expected vectors do not depend on the
// machine running the test.
std::optional<std::string> no_env(std::string_view) { return std::nullopt; }

// Turns a result into text for EXPECT_EQ. A success becomes "<ok>", so a call that should have
// failed shows up as a readable mismatch instead of an access to an error that is not there.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string("<ok>") : r.error();
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the permissions change. A script still open for writing could not be executed; Linux
  // refuses that with ETXTBSY.
  std::ofstream(p) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

// Restores the working folder when the test ends.
struct WorkingFolder {
  // The working folder belongs to the whole process, so the earlier one is saved in the
  // initializer, before the body changes it. The destructor puts it back even when an ASSERT
  // returns early; without that, later tests would resolve relative paths inside a removed folder.
  explicit WorkingFolder(const fs::path& to) : before(fs::current_path()) { fs::current_path(to); }
  ~WorkingFolder() { fs::current_path(before); }
  fs::path before;
};

// Records what would have run; answers `failure` for argv[0] in `refused`.
struct Recorder {
  std::mutex mu;
  std::vector<Argv> ran;
  std::map<std::string, std::string> refused;
  // The returned function keeps a pointer to this recorder, so the recorder must stay alive as
  // long as the function is installed. The attempt is recorded before the refusal is looked up,
  // which means `ran` also lists launches that were refused. The lock is needed because timers may
  // call the spawner from their own threads.
  kestrav::platform::Spawner spawner() {
    return [this](const Argv& argv) -> std::expected<void, std::string> {
      std::lock_guard l(mu);
      ran.push_back(argv);
      if (auto it = refused.find(argv[0]); it != refused.end()) return std::unexpected(it->second);
      return {};
    };
  }
  std::size_t count() {
    std::lock_guard l(mu);
    return ran.size();
  }
};

// Installs a recorder as the launcher's spawner for one test.
struct RecordedLaunches {
  Recorder recorder;
  RecordedLaunches() { ql::set_launcher_spawner(recorder.spawner()); }
  // The destructor body runs before the recorder member is destroyed, so the installed function is
  // replaced while the object it points to still exists.
  ~RecordedLaunches() { ql::set_launcher_spawner({}); }
};

}  // namespace

// plan_launch only works out the argument vector; nothing is started here. Names and addresses are
// full of shell characters, and each must arrive as one unchanged element. Only command entries go
// through /bin/sh, where the text is meant to be read by a shell.
TEST(LaunchPlan, EachKindOfEntryRunsOneArgumentVector) {
  TempDir dir;
  WorkingFolder cwd(dir.path());
  // Read back after the change instead of reusing dir.path(), because current_path() may answer a
  // resolved form of the same folder. The elevated cases compare absolute paths built from it, so
  // the spelling has to match.
  const fs::path root = fs::current_path();
  write_file("notes -$(x) \"q\".txt", "doc");
  write_file("-dash.txt", "doc");
  write_file("tool", "#!/bin/sh\n", true);
  fs::create_directory("it's here");
  write_file("it's here/run me", "#!/bin/sh\n", true);
  const std::string url = "https://example.com/?a=1&b=2|x^y %PATH%";
  const std::string cmd = "echo 'a b' > \"$HOME/x\"; ls | wc";
  const std::string prog = (root / "it's here/run me").string();
  const std::string doc = (root / "notes -$(x) \"q\".txt").string();

  struct Case {
    std::string type, path;
    bool admin;
    Argv argv;
  };
  for (const auto& c : std::vector<Case>{
           {"url", url, false, {"xdg-open", url}},
           {"url", url, true, {"xdg-open", url}},  // elevation means nothing for an address
           {"url", "http://", false, {"xdg-open", "http://"}},
           {"file", doc, false, {"xdg-open", doc}},
           {"file", "notes -$(x) \"q\".txt", false, {"xdg-open", "./notes -$(x) \"q\".txt"}},
           {"file", "-dash.txt", false, {"xdg-open", "./-dash.txt"}},
           {"file", dir.path().string(), false, {"xdg-open", dir.path().string()}},
           {"program", prog, false, {prog}},
           {"file", prog, false, {prog}},
           {"program", "tool", false, {"./tool"}},  // never a program of that name in PATH
           {"program", prog, true, {"pkexec", "/usr/bin/env", prog}},
           {"program", "tool", true, {"pkexec", "/usr/bin/env", (root / "tool").string()}},
           {"file", "-dash.txt", true, {"pkexec", "/usr/bin/env", "xdg-open", (root / "-dash.txt").string()}},
           {"command", cmd, false, {"/bin/sh", "-c", cmd}},
           {"command", "", false, {"/bin/sh", "-c", ""}},
           {"command", cmd, true, {"pkexec", "/usr/bin/env", "/bin/sh", "-c", cmd}},
       }) {
    // Relative paths are handled in two ways. A normal start gets "./" in front, so "-dash.txt"
    // becomes "./-dash.txt" and cannot be taken for an option. An elevated start gets the absolute
    // path, because pkexec by default changes to the target user's home folder, where "./tool"
    // would name something else.
    auto plan = ql::plan_launch(entry_of(c.type, c.path, c.admin), no_env);
    ASSERT_TRUE(plan) << c.type << " " << c.path << ": " << plan.error();
    EXPECT_EQ(plan->argv, c.argv) << c.type << " " << c.path << " admin=" << c.admin;
  }

  // The display and session reach an elevated start through env.
  auto with_display = ql::plan_launch(entry_of("command", "id", true), [](std::string_view name) {
    return name == "DISPLAY" ? std::optional<std::string>(":5") : std::nullopt;
  });
  ASSERT_TRUE(with_display);
  EXPECT_EQ(with_display->argv, (Argv{"pkexec", "/usr/bin/env", "DISPLAY=:5", "/bin/sh", "-c", "id"}));
}

TEST(LaunchPlan, RefusalsStartNothing) {
  TempDir dir;
  write_file(dir.path() / "a=b", "#!/bin/sh\n", true);
  struct Case {
    std::string type, path;
    bool admin;
    std::string error;
  };
  const std::string gone = (dir.path() / "gone.txt").string();
  for (const auto& c : std::vector<Case>{
           {"url", "HTTPS://example.com", false, "INVALID_URL: HTTPS://example.com"},
           {"url", "example.com", false, "INVALID_URL: example.com"},
           {"url", "http:/example.com", false, "INVALID_URL: http:/example.com"},
           {"url", "", false, "INVALID_URL: "},
           {"file", gone, false, "PATH_NOT_FOUND: " + gone},
           {"program", gone, true, "PATH_NOT_FOUND: " + gone},
           {"file", std::string("/etc\0passwd", 11), false, "PATH_NOT_FOUND: " + std::string("/etc\0passwd", 11)},
           {"URL", "https://example.com", false, "不支持的条目类型: URL"},
           {"script", "x", false, "不支持的条目类型: script"},
       }) {
    auto plan = ql::plan_launch(entry_of(c.type, c.path, c.admin), no_env);
    ASSERT_FALSE(plan) << c.type << " " << c.path;
    EXPECT_EQ(plan.error(), c.error);
  }
  // env would read a program path holding '=' as an assignment.
  auto eq = ql::plan_launch(entry_of("program", (dir.path() / "a=b").string(), true), no_env);
  ASSERT_FALSE(eq);
  EXPECT_TRUE(eq.error().starts_with("管理员权限启动失败: ")) << eq.error();
}

// The same system error is worded by what was being started. ENOENT from xdg-open reads as a
// failed URL for a url entry and as a plain failed start for a file, and the elevated forms have
// wordings of their own. EACCES on a file names the path instead of quoting the system text.
TEST(LaunchEntry, SpawnerFailuresAreWordedByKind) {
  TempDir dir;
  const std::string doc = (dir.path() / "doc.txt").string();
  write_file(doc, "x");
  const std::string prog = (dir.path() / "prog").string();
  write_file(prog, "not a program", true);
  namespace pf = kestrav::platform;

  RecordedLaunches rec;
  rec.recorder.refused["xdg-open"] = pf::os_error_text(ENOENT);
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("url", "https://e.x"))),
            "打开 URL 失败: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("file", doc))), "启动失败: No such file or directory (os error 2)");
  // Assigning to the same key replaces the earlier refusal, so from here on xdg-open is denied,
  // not missing. The refusals for /bin/sh and pkexec are added beside it and do not affect each
  // other, since the lookup goes by argv[0].
  rec.recorder.refused["xdg-open"] = pf::os_error_text(EACCES);
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("file", doc))), "权限不足，无法启动: " + doc);
  rec.recorder.refused["/bin/sh"] = pf::os_error_text(EAGAIN);
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("command", "true"))), "命令执行失败: " + pf::os_error_text(EAGAIN));
  rec.recorder.refused["pkexec"] = pf::os_error_text(ENOENT);
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("command", "true", true))),
            "管理员 cmd 启动失败: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(ql::launch_entry(entry_of("file", doc, true))),
            "管理员权限启动失败: No such file or directory (os error 2)");

  // An executable file that the system finds is no program opens as a document instead.
  rec.recorder.refused.clear();
  // The file has its execute bit, so it is tried directly first. ENOEXEC says the system cannot
  // run its contents, and that one error leads to a second attempt through xdg-open. The refusals
  // were cleared just before, otherwise that second attempt would fail as well, and `ran` is
  // emptied so that it holds these two attempts alone.
  rec.recorder.refused[prog] = pf::os_error_text(ENOEXEC);
  rec.recorder.ran.clear();
  EXPECT_TRUE(ql::launch_entry(entry_of("file", prog)));
  EXPECT_EQ(rec.recorder.ran, (std::vector<Argv>{{prog}, {"xdg-open", prog}}));
}

TEST(Spawn, ANewSessionAndArgumentsThatCannotTravel) {
  namespace pf = kestrav::platform;
  TempDir dir;
  // The path is passed as the argument after the script, which `sh -c` exposes as $0. The script
  // therefore needs no quoting of the path inside its own text. Field 6 of /proc/<pid>/stat is the
  // session id, and $$ is the shell's own process id.
  const fs::path out = dir.path() / "sid";
  // The child prints its own session id and process id: equal when it leads a new session.
  auto started =
      pf::spawn_detached({"/bin/sh", "-c", "cut -d' ' -f6 /proc/$$/stat > \"$0\"; echo $$ >> \"$0\"", out.string()},
                         pf::SpawnOptions{.new_session = true});
  ASSERT_TRUE(started) << started.error();
  std::string text;
  // The spawn returns without waiting for the child, so the file is polled for up to 3 seconds,
  // 300 rounds of 10 ms. Two newlines mean that both numbers are complete; stopping at the first
  // non-empty read could catch the session id alone.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    if (std::count(text.begin(), text.end(), '\n') == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream lines(text);
  // The starting values differ on purpose of the check below: if the file stays empty, 0 and -1
  // are compared and the test fails instead of passing on two equal defaults.
  long sid = 0, pid = -1;
  lines >> sid >> pid;
  EXPECT_EQ(sid, pid) << text;

  // The explicit length 3 keeps the zero byte; the plain string constructor would stop after "a".
  // Program arguments are C strings, so the child would have received a shortened "a". The spawn
  // answers EINVAL instead of starting it.
  auto nul = pf::spawn_detached({"/bin/echo", std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), pf::os_error_text(EINVAL));
}

// ---------------------------------------------------------------------------------------------
// The entry table: listing, adding, reordering, editing and launching.

namespace {

// Gives a test a fresh database in its own folder and plain helpers over it. `dir` is declared
// before `pool`, so on destruction the pool reference is released first and the folder is removed
// after it.
struct LauncherDb {
  TempDir dir;
  std::shared_ptr<kestrav::db::Pool> pool;
  LauncherDb() {
    auto s = AppState::create((dir.path() / "kestrav.db").string());
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed set-up is thrown and
    // ends the test there. Going on would leave `pool` null for the helpers.
    if (!s) throw std::runtime_error(s.error().text());
    pool = s->db;
  }
  void exec(const std::string& sql) {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    auto r = (*conn)->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
  }
  // A failed query answers -1, which no COUNT or use count in these tests can be, so a broken
  // statement shows up as a mismatch instead of as zero rows.
  std::int64_t number(const std::string& sql) {
    auto conn = pool->get();
    auto v = (*conn)->query_int(sql);
    return v ? *v : -1;
  }
  std::string add(const std::string& name, const std::string& type = "url", const std::string& path = "https://e.x",
                  const std::string& schedule_time = "") {
    ql::EntryFields f;
    f.name = name;
    f.entry_type = type;
    f.path = path;
    f.schedule_time = schedule_time;
    auto e = ql::add_entry(pool, f);
    if (!e) throw std::runtime_error(e.error());
    return e->id;
  }
  // When listing fails, the error text is returned as the only name. The comparison in the test
  // then prints the reason along with the expected order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto listed = ql::list_entries(pool);
    if (!listed) return {listed.error()};
    for (const auto& e : *listed) out.push_back(e.name);
    return out;
  }
  // Returns the details of one action in the order they were written. A row with success 0 gets "
  // [failed]" appended, so one list of strings checks the text, the order and the outcome
  // together. A NULL detail becomes empty text before it is read.
  std::vector<std::string> log_details(const std::string& action) {
    std::vector<std::string> out;
    auto conn = pool->get();
    auto st = (*conn)->prepare(
        "SELECT COALESCE(detail, ''), success FROM operation_logs WHERE module = "
        "'quick_launcher' AND action = ?1 ORDER BY id");
    st->bind(1, action);
    while (*st->step()) out.push_back(st->column_text(0) + (st->column_int64(1) ? "" : " [failed]"));
    return out;
  }
};

}  // namespace

// Follows adding from the answer to the limit. The name must be new, compared exactly, and the
// count must be below 500; the type is left to the table's CHECK constraint, whose message is
// passed on behind a prefix. Adding writes no activity log row.
TEST(LauncherTable, AddAnswersTheNewEntryAndKeepsNamesAndTheCap) {
  LauncherDb db;
  ql::EntryFields f;
  f.path = "https://example.com";
  f.name = "Ex";
  f.entry_type = "url";
  auto added = ql::add_entry(db.pool, f);
  ASSERT_TRUE(added) << added.error();
  Json j = ql::entry_to_json(*added);
  std::vector<std::string> keys;
  // The keys are collected in iteration order and compared as a list, so the order of members in
  // the answer is checked as well as their presence.
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "entry_type", "use_count", "last_used", "pinned",
                                            "is_valid", "run_as_admin", "schedule_secs", "schedule_time", "tag",
                                            "enabled", "next_run"}));
  EXPECT_TRUE(j["next_run"].is_null());
  EXPECT_EQ(j["use_count"], 0);
  EXPECT_EQ(j["enabled"], true);
  const std::string id = added->id;
  // The id has the text form of a random (version 4) UUID: 36 characters, hyphens at 8, 13, 18 and
  // 23, and lower-case hex elsewhere. Index 14 holds the version digit 4, and index 19 holds the
  // variant, one of 8, 9, a or b.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
  }
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;

  EXPECT_EQ(error_of(ql::add_entry(db.pool, f)), "DUPLICATE_NAME: entry with name 'Ex' already exists");
  f.name = "ex";
  EXPECT_TRUE(ql::add_entry(db.pool, f));  // names are compared exactly
  f.name = "Ex ";
  EXPECT_TRUE(ql::add_entry(db.pool, f));
  f.name = "T";
  f.entry_type = "URL";
  auto typed = ql::add_entry(db.pool, f);
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().starts_with("添加条目失败: CHECK constraint failed")) << typed.error();
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM launcher_entries"), 3);
  EXPECT_TRUE(db.log_details("add").empty());

  // 499 entries take one more; 500 take none.
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
      "INSERT INTO launcher_entries (id, path, name, entry_type, last_used) "
      "SELECT 'x' || i, 'p', 'e' || i, 'url', 0 FROM n");
  f.entry_type = "url";
  f.name = "the 500th";
  EXPECT_TRUE(ql::add_entry(db.pool, f));
  f.name = "the 501st";
  EXPECT_EQ(error_of(ql::add_entry(db.pool, f)), "MAX_ENTRIES_REACHED: maximum 500 entries allowed");
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM launcher_entries"), 500);
}

// Eight threads add the same name at once and exactly one may succeed. This holds only if looking
// for the name and inserting the row happen as one step. If they were separate, two threads could
// both find the name free and both insert it.
TEST(LauncherTable, ConcurrentAddsKeepTheNameRule) {
  LauncherDb db;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ql::EntryFields f;
      f.path = "https://e.x";
      f.name = "same";
      f.entry_type = "url";
      if (ql::add_entry(db.pool, f)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM launcher_entries"), 1);
}

// The listing order is pinned entries first, then stored position, then the higher use count. Each
// step here changes one of these and reads the names back.
TEST(LauncherTable, ListingOrderAndReorder) {
  LauncherDb db;
  EXPECT_TRUE(ql::list_entries(db.pool)->empty());
  std::string a = db.add("A"), b = db.add("B"), c = db.add("C"), d = db.add("D");
  db.exec("UPDATE launcher_entries SET use_count = 5 WHERE name = 'D'");
  db.exec("UPDATE launcher_entries SET use_count = 2 WHERE name = 'B'");
  // Equal positions go by use count.
  EXPECT_EQ(db.names(), (std::vector<std::string>{"D", "B", "A", "C"}));

  ASSERT_TRUE(ql::pin_entry(db.pool, {a, true}));
  // Positions are handed out by place in the given list: C gets 0 and B gets 1. The unknown id
  // changes no row and is not an error. D was not named and keeps its old 0, which ties with C,
  // and its use count of 5 puts it ahead.
  ASSERT_TRUE(ql::reorder_entries(db.pool, {c, b, "nope"}));
  // A is pinned; C and B took positions 0 and 1; D keeps 0 and its higher use count.
  EXPECT_EQ(db.names(), (std::vector<std::string>{"A", "D", "C", "B"}));
  ASSERT_TRUE(ql::reorder_entries(db.pool, {}));
  EXPECT_TRUE(ql::pin_entry(db.pool, {"nope", true}));
  EXPECT_EQ(db.names(), (std::vector<std::string>{"A", "D", "C", "B"}));

  // A failing update rolls every position back.
  db.exec(
      "CREATE TRIGGER no_b BEFORE UPDATE OF sort_order ON launcher_entries WHEN NEW.name = 'B' "
      "BEGIN SELECT RAISE(ABORT, 'b is fixed'); END");
  // The list names D and A before B, so two updates have already succeeded when the trigger
  // refuses the third. RAISE(ABORT) undoes only the statement it fires in, so the reorder has to
  // roll back its transaction to take the first two back.
  EXPECT_EQ(error_of(ql::reorder_entries(db.pool, {d, a, b})), "更新排序失败: b is fixed");
  EXPECT_EQ(db.names(), (std::vector<std::string>{"A", "D", "C", "B"}));

  // An unreadable row is left out of the list.
  db.exec("UPDATE launcher_entries SET use_count = 'many' WHERE name = 'C'");
  EXPECT_EQ(db.names(), (std::vector<std::string>{"A", "D", "B"}));
}

TEST(LauncherTable, UpdateToggleAndTheirFailures) {
  LauncherDb db;
  std::string id = db.add("A");
  ql::UpdateRequest u;
  u.id = "nope";
  // The fields are filled by position: path, name, type, elevation, interval, time and tag. Path
  // comes before name, and both are strings, so swapping them would compile without complaint.
  u.fields = {"x", "n", "url", false, 0, "", ""};
  EXPECT_EQ(error_of(ql::update_entry(db.pool, u)), "条目不存在: nope");

  u.id = id;
  u.fields = {"/tmp/x y", "renamed", "file", true, 60, "D-09:00", "t"};
  // The result of an update is the entry's stored enabled flag. The caller needs it to decide
  // whether to set the timer again, since the request has no say over that flag.
  auto enabled = ql::update_entry(db.pool, u);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(*enabled);
  auto listed = ql::list_entries(db.pool);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "renamed");
  EXPECT_EQ((*listed)[0].path, "/tmp/x y");
  EXPECT_EQ((*listed)[0].schedule_secs, 60);
  EXPECT_TRUE((*listed)[0].run_as_admin);

  // "File" passes through update_entry and is refused by the table's CHECK constraint. The read
  // below shows that the row kept its earlier type.
  u.fields.entry_type = "File";
  auto refused = ql::update_entry(db.pool, u);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("更新条目失败: CHECK constraint failed")) << refused.error();
  EXPECT_EQ((*ql::list_entries(db.pool))[0].entry_type, "file");

  auto off = ql::toggle_entry(db.pool, id, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  u.fields.entry_type = "url";
  EXPECT_FALSE(*ql::update_entry(db.pool, u));  // the stored flag, not the request's
  EXPECT_EQ(error_of(ql::toggle_entry(db.pool, "nope", true)), "条目不存在: nope");
  // A flag of 2 reads as enabled, the same nonzero rule as in the row reader. Comparing with 1
  // would leave such an entry switched off.
  db.exec("UPDATE launcher_entries SET enabled = 2");
  EXPECT_TRUE(*ql::update_entry(db.pool, u));
}

// A launch by id goes in the order start, count, log, and each step happens only when the one
// before it succeeded. An unknown id, a missing path and a refused start all end before the count,
// so the total stays at 2 and the log at two rows.
TEST(LauncherTable, ALaunchCountsAndLogsOnlyWhenItStarted) {
  LauncherDb db;
  RecordedLaunches rec;
  const std::string url = "https://example.com/?a=1&b=2|x^y %PATH%";
  std::string id = db.add("U", "url", url);
  ASSERT_TRUE(ql::toggle_entry(db.pool, id, false));  // a disabled entry still launches

  ASSERT_TRUE(ql::launch_stored_entry(db.pool, id));
  ASSERT_TRUE(ql::launch_stored_entry(db.pool, id));
  EXPECT_EQ(rec.recorder.ran, (std::vector<Argv>{{"xdg-open", url}, {"xdg-open", url}}));
  EXPECT_EQ(db.number("SELECT use_count FROM launcher_entries"), 2);
  EXPECT_EQ(db.log_details("launch"), (std::vector<std::string>{"U (" + url + ")", "U (" + url + ")"}));

  EXPECT_EQ(error_of(ql::launch_stored_entry(db.pool, "nope")), "条目不存在: nope");
  const std::string gone = (db.dir.path() / "gone.txt").string();
  std::string file = db.add("F", "file", gone);
  EXPECT_EQ(error_of(ql::launch_stored_entry(db.pool, file)), "PATH_NOT_FOUND: " + gone);
  rec.recorder.refused["xdg-open"] = kestrav::platform::os_error_text(ENOENT);
  EXPECT_EQ(error_of(ql::launch_stored_entry(db.pool, id)), "打开 URL 失败: No such file or directory (os error 2)");
  EXPECT_EQ(db.number("SELECT SUM(use_count) FROM launcher_entries"), 2);
  EXPECT_EQ(db.log_details("launch").size(), 2u);

  // The target started, so the failed count is answered but the start is not undone.
  rec.recorder.refused.clear();
  // The trigger makes the counting fail after the program has been started. The caller gets the
  // error although one launch was recorded, and no log row follows. Trying again after this
  // particular error would therefore start the target a second time.
  db.exec(
      "CREATE TRIGGER no_count BEFORE UPDATE OF use_count ON launcher_entries "
      "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  rec.recorder.ran.clear();
  EXPECT_EQ(error_of(ql::launch_stored_entry(db.pool, id)), "更新使用次数失败: read-only");
  EXPECT_EQ(rec.recorder.ran.size(), 1u);
  EXPECT_EQ(db.log_details("launch").size(), 2u);
}

// Requests from the front end are read strictly. Optional members may be left out and take
// defaults, and unknown members are ignored. A member that is present must have the right type:
// null is not the same as absent, and 1.5 is refused instead of being cut to 1.
TEST(LauncherTable, RequestsReadTheirMembersStrictly) {
  auto add = ql::read_add_request(Json::parse(R"({"path":"p","name":"n","entry_type":"url","extra":1})"));
  ASSERT_TRUE(add);
  EXPECT_EQ(add->schedule_secs, 0);
  EXPECT_FALSE(add->run_as_admin);
  struct Case {
    const char* json;
    const char* error;
  };
  for (const auto& c : {
           Case{R"({"name":"n"})", "missing field `path`"},
           Case{R"({"path":"p","entry_type":"url"})", "missing field `name`"},
           Case{R"({"path":"p","name":"n","entry_type":"url","tag":null})", "invalid type: null, expected a string"},
           Case{R"({"path":"p","name":"n","entry_type":"url","schedule_secs":1.5})",
                "invalid type: floating point `1.5`, expected i64"},
       }) {
    auto r = ql::read_add_request(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  EXPECT_EQ(error_of(ql::read_update_request(Json::parse(R"({"path":"p"})"))), "missing field `id`");
  EXPECT_EQ(error_of(ql::read_pin_request(Json::parse(R"({"id":"x"})"))), "missing field `pinned`");
}

// ---------------------------------------------------------------------------------------------
// The commands, through the dispatcher: timers follow the stored entries.

namespace {

// Joins the database, the fake application and the recorded spawner so that commands can be run by
// name. The state shares `db.pool`, so a test can inspect in the database what a command did.
struct LauncherApp {
  LauncherDb db;
  FakeApp app;
  RecordedLaunches rec;
  LauncherApp() {
    auto s = std::make_shared<AppState>();
    s->db = db.pool;
    app.manage(s);
    kestrav::activity_log::install();
  }
  // The body runs before the members are destroyed, so timers and in-flight flags are cleared
  // while the recorder is still installed and the database folder still exists. A timer left in
  // the registry could otherwise fire into a later test.
  ~LauncherApp() {
    ql::clear_launcher_schedules();
    ql::clear_launcher_in_flight();
  }
  // The answer comes through a callback that may run on another thread, so it is handed over by a
  // promise, and get() blocks until it is there. An unknown command returns early: its callback is
  // not going to run, and waiting for it would hang the test. The local promise stays valid
  // because the function does not return before the answer arrives.
  kestrav::Result call(const std::string& name, Json args) {
    std::promise<kestrav::Result> answer;
    auto fut = answer.get_future();
    bool found = kestrav::dispatch::dispatch_command(app, name, std::move(args), false, "main",
                                                     [&answer](kestrav::Result r) { answer.set_value(std::move(r)); });
    if (!found) return std::unexpected(std::string("no command ") + name);
    return fut.get();
  }
  std::string add(Json request) {
    auto r = call("launcher_add", Json{{"request", std::move(request)}});
    if (!r) throw std::runtime_error(r.error());
    return (*r)["id"].get<std::string>();
  }
};

// Looks only at whether the registry holds the id, under the registry's own lock. It says that a
// timer is set, not when it fires.
bool armed(const std::string& id) {
  auto& r = ql::LAUNCHER_SCHEDULES();
  std::lock_guard l(r.mu);
  return r.entries.count(id) > 0;
}

}  // namespace

TEST(LauncherCommands, AddArmsOnlyValidScheduledEntriesAndTheListShowsTheirNextRun) {
  LauncherApp t;
  const std::string present = (t.db.dir.path() / "present.txt").string();
  write_file(present, "x");
  auto r = t.call(
      "launcher_add",
      Json{{"request", {{"path", present}, {"name", "P"}, {"entry_type", "file"}, {"schedule_time", "D-09:00"}}}});
  ASSERT_TRUE(r) << r.error();
  // The answer to an add leaves next_run empty even for a scheduled entry that has been armed. The
  // time is worked out when the list is asked for.
  EXPECT_TRUE((*r)["next_run"].is_null());
  std::string p = (*r)["id"];
  std::string g =
      t.add({{"path", present + ".gone"}, {"name", "G"}, {"entry_type", "file"}, {"schedule_time", "D-09:00"}});
  std::string i = t.add({{"path", "https://e.x"}, {"name", "I"}, {"entry_type", "url"}, {"schedule_secs", 3600}});
  std::string n = t.add({{"path", "https://e.x"}, {"name", "N"}, {"entry_type", "url"}});
  EXPECT_TRUE(armed(p));
  EXPECT_FALSE(armed(g));  // stored with its schedule, not armed
  EXPECT_TRUE(armed(i));
  EXPECT_FALSE(armed(n));

  const auto before = kestrav::db::unix_now();
  auto top = t.call("launcher_get_top", Json::object());
  ASSERT_TRUE(top);
  std::map<std::string, Json> by_name;
  for (const auto& e : *top) by_name[e["name"]] = e;
  for (const char* name : {"P", "G"}) {
    ASSERT_TRUE(by_name[name]["next_run"].is_number()) << name;
    auto next = by_name[name]["next_run"].get<std::int64_t>();
    EXPECT_GE(next, before);
    // A daily time is at most one day ahead. The extra second allows for the clock moving on
    // between reading `before` and the moment the listing computes its own time.
    EXPECT_LE(next, before + 86400 + 1);
  }
  EXPECT_TRUE(by_name["I"]["next_run"].is_null());  // an interval alone shows none
  EXPECT_FALSE(by_name["G"]["is_valid"]);

  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", p}, {"enabled", false}}));
  EXPECT_FALSE(armed(p));
  top = t.call("launcher_get_top", Json::object());
  for (const auto& e : *top) {
    if (e["name"] == "P") {
      EXPECT_TRUE(e["next_run"].is_null());
    }
  }
}

// After a change to a row, its timer has to match the row: set when the entry is enabled,
// scheduled and valid, and absent otherwise. The test walks one entry through each way of losing
// and regaining its timer.
TEST(LauncherCommands, ToggleAndUpdateKeepTheTimerInStepWithTheRow) {
  LauncherApp t;
  const std::string present = (t.db.dir.path() / "present.txt").string();
  write_file(present, "x");
  std::string u = t.add({{"path", "https://e.x"}, {"name", "U"}, {"entry_type", "url"}, {"schedule_secs", 3600}});
  std::string plain = t.add({{"path", "https://e.x"}, {"name", "Plain"}, {"entry_type", "url"}});
  ASSERT_TRUE(armed(u));

  // Toggling on an entry without a schedule arms nothing; toggling off cancels.
  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", plain}, {"enabled", true}}));
  EXPECT_FALSE(armed(plain));
  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", u}, {"enabled", false}}));
  EXPECT_FALSE(armed(u));
  EXPECT_EQ(error_of(t.call("launcher_toggle", Json{{"id", "nope"}, {"enabled", true}})), "条目不存在: nope");

  // An update of a disabled entry leaves it unarmed; toggling it on arms the new schedule.
  Json upd = {{"id", u}, {"path", present}, {"name", "U2"}, {"entry_type", "file"}, {"schedule_time", "W3-18:30"}};
  ASSERT_TRUE(t.call("launcher_update", Json{{"request", upd}}));
  EXPECT_FALSE(armed(u));
  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", u}, {"enabled", true}}));
  EXPECT_TRUE(armed(u));

  // A failed update touches neither timer nor log.
  EXPECT_EQ(error_of(t.call("launcher_update",
                            Json{{"request", {{"id", "nope"}, {"path", "x"}, {"name", "n"}, {"entry_type", "url"}}}})),
            "条目不存在: nope");
  upd["entry_type"] = "FILE";
  // The refused type leaves the row as it was, so the timer set for that row must survive.
  // Cancelling before the update is known to have worked would leave an unchanged, enabled entry
  // without its timer.
  EXPECT_TRUE(error_of(t.call("launcher_update", Json{{"request", upd}})).starts_with("更新条目失败: "));
  EXPECT_TRUE(armed(u));

  // A new path that does not exist: stored, cancelled, not armed again.
  upd["entry_type"] = "file";
  upd["path"] = present + ".gone";
  ASSERT_TRUE(t.call("launcher_update", Json{{"request", upd}}));
  EXPECT_FALSE(armed(u));
  // Only the four required members: no schedule, nothing armed.
  ASSERT_TRUE(t.call("launcher_update",
                     Json{{"request", {{"id", u}, {"path", "https://e.x"}, {"name", "U3"}, {"entry_type", "url"}}}}));
  EXPECT_FALSE(armed(u));
  // The path "whatever" names no file, but a command entry is a line for the shell, so it is not
  // checked for existence and the entry is armed.
  ASSERT_TRUE(t.call(
      "launcher_update",
      Json{{"request",
            {{"id", u}, {"path", "whatever"}, {"name", "U4"}, {"entry_type", "command"}, {"schedule_secs", 60}}}}));
  EXPECT_TRUE(armed(u));
  // U2 appears twice because the same request succeeded twice, first with the existing file and
  // then with the missing one. The two failed updates between them left no row.
  EXPECT_EQ(t.db.log_details("update"), (std::vector<std::string>{"name=U2", "name=U2", "name=U3", "name=U4"}));

  // Toggling on a file entry whose path has gone stores the flag and arms nothing.
  std::string f = t.add({{"path", present}, {"name", "F"}, {"entry_type", "file"}, {"schedule_secs", 60}});
  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", f}, {"enabled", false}}));
  // The file is removed while the entry is off, so validity has to be judged again at the moment
  // of toggling. A result remembered from the add would arm a launch that cannot work.
  fs::remove(present);
  ASSERT_TRUE(t.call("launcher_toggle", Json{{"id", f}, {"enabled", true}}));
  EXPECT_FALSE(armed(f));
  EXPECT_EQ(t.db.number("SELECT enabled FROM launcher_entries WHERE name = 'F'"), 1);
}

TEST(LauncherCommands, RemoveCancelsTheScheduleAndLogsEveryCompletedJob) {
  LauncherApp t;
  std::string u = t.add({{"path", "https://e.x"}, {"name", "U"}, {"entry_type", "url"}, {"schedule_secs", 3600}});
  auto entry = entry_of("url", "https://e.x");
  entry.id = u;
  // Runs one scheduled launch directly instead of waiting an hour for the timer. It returns when
  // the launch is done and leaves the entry's in-flight flag in the registry, which gives the
  // removal below something to clean up.
  ql::run_scheduled_launch(entry, t.db.pool);
  {
    // The inner scope lets go of the registry lock before the remove command runs. That command
    // takes the id out of the same registry and would block if the lock were still held here.
    auto& r = ql::LAUNCHER_IN_FLIGHT();
    std::lock_guard l(r.mu);
    EXPECT_EQ(r.entries.count(u), 1u);
  }
  ASSERT_TRUE(armed(u));
  auto removed = t.call("launcher_remove", Json{{"id", u}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Json(nullptr));
  EXPECT_FALSE(armed(u));
  {
    auto& r = ql::LAUNCHER_IN_FLIGHT();
    std::lock_guard l(r.mu);
    EXPECT_EQ(r.entries.count(u), 0u);
  }
  // Removing an id that does not exist succeeds and is logged like any other removal. A failed
  // removal is logged too, with its failure flag, unlike a failed update or a failed launch by
  // hand.
  ASSERT_TRUE(t.call("launcher_remove", Json{{"id", "nope"}}));
  EXPECT_EQ(t.db.log_details("remove"), (std::vector<std::string>{"id=" + u, "id=nope"}));
  EXPECT_EQ(t.db.number("SELECT COUNT(*) FROM launcher_entries"), 0);

  t.db.exec("DROP TABLE launcher_entries");
  EXPECT_TRUE(error_of(t.call("launcher_remove", Json{{"id", "x"}})).starts_with("删除条目失败: "));
  EXPECT_EQ(t.db.log_details("remove").back(), "id=x [failed]");
}

// ---------------------------------------------------------------------------------------------
// The real program, with stand-ins for xdg-open and pkexec first on PATH.

namespace {

using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::TJson;

// Reads a whole file as bytes. A file that does not exist yet gives an empty string, not an error,
// which the polling loops rely on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stand-ins that append their arguments, one a line, and a line "--" to bin/<name>.log.
struct StandIns {
  TempDir bin;
  StandIns() {
    for (const char* name : {"xdg-open", "pkexec"}) {
      // The shell sets $0 to the path the script was started with, so each script logs next to
      // itself in this folder. In the last line, the first -- tells printf that options have
      // ended; without it the format, which begins with dashes, would be read as an option. The
      // pkexec script only records its arguments and starts nothing.
      write_file(bin.path() / name,
                 "#!/bin/sh\nlog=\"$0.log\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                 "printf -- '--\\n' >> \"$log\"\n",
                 true);
    }
  }
  // The recorded calls of one stand-in, waiting up to 10 s for `count` of them.
  std::vector<Argv> calls(const char* name, std::size_t count = 1) const {
    std::vector<Argv> out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      std::istringstream in(slurp(bin.path() / (std::string(name) + ".log")));
      Argv cur;
      for (std::string line; std::getline(in, line);) {
        if (line == "--") {
          out.push_back(cur);
          cur.clear();
        } else {
          cur.push_back(line);
        }
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  ProgramOptions options() const {
    ProgramOptions o;
    // The folder goes in front of the existing PATH, so these two names are found here first and
    // other tools, such as the ones the shell scripts need, are still found in their usual places.
    o.env["PATH"] = bin.path().string() + ":" + std::string(std::getenv("PATH"));
    return o;
  }
};

// Opens its own connection to the database file of the running program. A failure answers -1,
// which is below any expected count, so loops that wait for a number keep trying.
std::int64_t query_int(const Program& p, const std::string& sql) {
  auto conn = kestrav::db::Connection::open((p.data_dir() / "kestrav.db").string());
  if (!conn) return -1;
  kestrav::db::Connection c(conn->get());
  auto v = c.query_int(sql);
  return v ? *v : -1;
}

}  // namespace

// Runs the add and launch path end to end in the real program, where the proof of a launch is what
// another process received. Log rows are counted along the way: adds and failed launches leave
// none, so the total is 1 after one good launch and one refused one.
TEST(LauncherProgram, AddListAndLaunchEachKind) {
  StandIns stand_ins;
  TempDir work;
  Program p(stand_ins.options());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  EXPECT_EQ(p.call("launcher_get_top").value, TJson::array());

  auto added = p.call_json("launcher_add",
                           {{"request", {{"path", "https://example.com"}, {"name", "Ex"}, {"entry_type", "url"}}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  EXPECT_EQ(added.value["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(added.value["next_run"].is_null());
  EXPECT_EQ(p.call_json("launcher_add", {{"request", {{"path", "x"}, {"name", "Ex"}, {"entry_type", "url"}}}}).error(),
            "DUPLICATE_NAME: entry with name 'Ex' already exists");
  EXPECT_TRUE(p.call_json("launcher_add", {{"request", {{"path", "x"}, {"name", "Y"}, {"entry_type", "URL"}}}})
                  .error()
                  .starts_with("添加条目失败: "));
  EXPECT_EQ(query_int(p, "SELECT COUNT(*) FROM operation_logs WHERE module = 'quick_launcher'"), 0);

  // A web address reaches the opener whole: no shell reads it.
  const std::string url = "https://example.com/?a=1&b=2|x^y %PATH%";
  auto u = p.call_json("launcher_add", {{"request", {{"path", url}, {"name", "U"}, {"entry_type", "url"}}}});
  const std::string uid = u.value["id"];
  auto launched = p.call_json("launcher_launch", {{"request", {{"id", uid}}}});
  ASSERT_TRUE(launched.ok()) << launched.raw;
  EXPECT_TRUE(launched.value.is_null());
  EXPECT_EQ(stand_ins.calls("xdg-open"), (std::vector<Argv>{{url}}));
  EXPECT_EQ(query_int(p, "SELECT use_count FROM launcher_entries WHERE name = 'U'"), 1);
  EXPECT_EQ(query_int(p,
                      "SELECT COUNT(*) FROM operation_logs WHERE module = 'quick_launcher' AND action = "
                      "'launch' AND success = 1 AND detail = 'U (" +
                          url + ")'"),
            1);

  // A file that is gone starts nothing and counts nothing.
  const std::string gone = (work.path() / "gone.txt").string();
  auto f = p.call_json("launcher_add", {{"request", {{"path", gone}, {"name", "F"}, {"entry_type", "file"}}}});
  EXPECT_EQ(p.call_json("launcher_launch", {{"request", {{"id", f.value["id"]}}}}).error(), "PATH_NOT_FOUND: " + gone);
  EXPECT_EQ(query_int(p, "SELECT use_count FROM launcher_entries WHERE name = 'F'"), 0);
  EXPECT_EQ(query_int(p, "SELECT COUNT(*) FROM operation_logs WHERE module = 'quick_launcher'"), 1);

  // Running a command line is the job of a command entry.
  const fs::path marker = work.path() / "marker";
  auto c = p.call_json(
      "launcher_add",
      {{"request", {{"path", "echo ok > '" + marker.string() + "'"}, {"name", "C"}, {"entry_type", "command"}}}});
  ASSERT_TRUE(p.call_json("launcher_launch", {{"request", {{"id", c.value["id"]}}}}).ok());
  // A launch is answered once the shell has started, not when it has finished, so the marker file
  // may appear later. The loop gives it up to 5 seconds.
  for (int i = 0; i < 500 && slurp(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slurp(marker), "ok\n");
  EXPECT_EQ(p.call_json("launcher_launch", {{"request", {{"id", "nope"}}}}).error(), "条目不存在: nope");

  // An elevated program goes through pkexec, its path (quote included) as one argument.
  fs::create_directory(work.path() / "it's");
  const fs::path prog = work.path() / "it's" / "prog";
  write_file(prog, "#!/bin/sh\n", true);
  auto e = p.call_json(
      "launcher_add",
      {{"request", {{"path", prog.string()}, {"name", "E"}, {"entry_type", "program"}, {"run_as_admin", true}}}});
  ASSERT_TRUE(p.call_json("launcher_launch", {{"request", {{"id", e.value["id"]}}}}).ok());
  auto elevated = stand_ins.calls("pkexec");
  ASSERT_EQ(elevated.size(), 1u);
  // The script logs its arguments without its own name, so the first is /usr/bin/env. Between
  // first and last there may be assignments such as DISPLAY, which depend on the machine, and so
  // only the two ends are compared.
  EXPECT_EQ(elevated[0].front(), "/usr/bin/env");
  EXPECT_EQ(elevated[0].back(), prog.string());
}

TEST(LauncherProgram, UpdateRemoveAndReorder) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  EXPECT_EQ(p.call_json("launcher_update",
                        {{"request", {{"id", "nope"}, {"path", "x"}, {"name", "n"}, {"entry_type", "url"}}}})
                .error(),
            "条目不存在: nope");
  EXPECT_EQ(query_int(p, "SELECT COUNT(*) FROM operation_logs WHERE module = 'quick_launcher'"), 0);
  std::vector<std::string> ids;
  for (const char* name : {"A", "B", "C"}) {
    auto r =
        p.call_json("launcher_add", {{"request", {{"path", "https://e.x"}, {"name", name}, {"entry_type", "url"}}}});
    ids.push_back(r.value["id"]);
  }
  auto upd =
      p.call_json("launcher_update",
                  {{"request", {{"id", ids[0]}, {"path", "https://e.x"}, {"name", "n"}, {"entry_type", "url"}}}});
  ASSERT_TRUE(upd.ok()) << upd.raw;
  EXPECT_TRUE(upd.value.is_null());
  EXPECT_EQ(query_int(p,
                      "SELECT COUNT(*) FROM operation_logs WHERE module = 'quick_launcher' AND action = 'update' "
                      "AND detail = 'name=n' AND success = 1"),
            1);
  ASSERT_TRUE(p.call_json("launcher_pin", {{"request", {{"id", ids[0]}, {"pinned", true}}}}).ok());
  // C gets position 0 and B gets 1. A was not named, but it is pinned and stays in front whatever
  // its position is, which gives the order A, C, B.
  ASSERT_TRUE(p.call_json("launcher_reorder", {{"ids", {ids[2], ids[1]}}}).ok());
  auto top = p.call("launcher_get_top").value;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0]["id"], ids[0]);
  EXPECT_EQ(top[1]["id"], ids[2]);
  EXPECT_EQ(top[2]["id"], ids[1]);

  EXPECT_TRUE(p.call_json("launcher_remove", {{"id", "nope"}}).ok());
  EXPECT_EQ(query_int(p,
                      "SELECT COUNT(*) FROM operation_logs WHERE action = 'remove' AND detail = 'id=nope' AND "
                      "success = 1"),
            1);
  // Only part of the message is searched for, because the dispatcher may put its own words around
  // the reader's text.
  EXPECT_TRUE(p.call_json("launcher_pin", {{"request", {{"id", "x"}}}}).error().find("missing field `pinned`") !=
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Schedules: the text form, the next run on the local clock, and the timers.

TEST(LauncherSchedule, TheTextFormsAndTheirFallThrough) {
  using K = ql::ScheduleKind;
  struct Case {
    const char* text;
    K kind;
    int day;
    const char* time;
  };
  // The text is split at its first hyphen: the front part picks the kind and day, the rest is the
  // time, so "M1-00:00-x" keeps "00:00-x". Days run from 1 to 7 or 1 to 31, with a plus sign and
  // leading zeros allowed. A front part that does not fit makes the whole text the time of a daily
  // schedule. "M256" must not wrap to 0 in eight bits, nor be accepted as a day.
  for (const auto& c : {
           Case{"D-09:00", K::Daily, 0, "09:00"},       Case{"D-", K::Daily, 0, ""},
           Case{"W3-18:30", K::Weekly, 3, "18:30"},     Case{"3-18:30", K::Weekly, 3, "18:30"},
           Case{"W7-08:00", K::Weekly, 7, "08:00"},     Case{"W+07-08:00", K::Weekly, 7, "08:00"},
           Case{"M31-23:00", K::Monthly, 31, "23:00"},  Case{"M1-00:00-x", K::Monthly, 1, "00:00-x"},
           Case{"M0-08:00", K::Daily, 0, "M0-08:00"},   Case{"W8-10:00", K::Daily, 0, "W8-10:00"},
           Case{"M256-1:00", K::Daily, 0, "M256-1:00"},  // not an 8-bit number
           Case{"M32-1:00", K::Daily, 0, "M32-1:00"},   Case{"W 3-1:00", K::Daily, 0, "W 3-1:00"},
           Case{"W-1:00", K::Daily, 0, "W-1:00"},       Case{"M-1:00", K::Daily, 0, "M-1:00"},
           Case{"+-1:00", K::Daily, 0, "+-1:00"},       Case{"7-", K::Weekly, 7, ""},
           Case{"08:30", K::Daily, 0, "08:30"},         Case{"", K::Daily, 0, ""},
       }) {
    auto s = ql::parse_launcher_schedule(c.text);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.day, c.day) << c.text;
    EXPECT_EQ(s.time, c.time) << c.text;
  }

  struct Time {
    const char* text;
    std::optional<std::uint32_t> secs;
  };
  // Exactly two numbers are accepted, hours up to 23 and minutes up to 59, again with a plus sign
  // and leading zeros: "7:5" is 7 * 3600 + 5 * 60 = 25500. Seconds, blanks and empty parts give
  // nothing. 4294967296 is 2 to the power of 32 and would wrap to hour 0 if it were narrowed
  // before being checked.
  for (const auto& c : {
           Time{"09:00", 9 * 3600},
           Time{"7:5", 7 * 3600 + 5 * 60},
           Time{"+8:+30", 8 * 3600 + 30 * 60},
           Time{"00023:0059", 23 * 3600 + 59 * 60},
           Time{"23:59", 23 * 3600 + 59 * 60},
           Time{"08:30:00", std::nullopt},
           Time{"24:00", std::nullopt},
           Time{"08:60", std::nullopt},
           Time{" 8:30", std::nullopt},
           Time{"8:", std::nullopt},
           Time{":30", std::nullopt},
           Time{"4294967296:00", std::nullopt},
           Time{"-1:00", std::nullopt},
           Time{"", std::nullopt},
       }) {
    EXPECT_EQ(ql::parse_time_of_day(c.text), c.secs) << c.text;
  }
}

// The current moment is passed in, so the calculation is tested without touching the clock. The
// expected values agree with cutting fractions towards zero: at 08:59:55.3 the gap of 4.7 gives 4,
// and at 09:00:01.9 the gap of -1.9 gives -1, plus a day 86399. The result is not 0 in these
// cases: 0.6 s ahead gives 1, and the exact minute gives the next period.
TEST(LauncherSchedule, SecondsUntilTheNextRunAtFixedInstants) {
  // 2026-12-16 is a Wednesday (weekday 3).
  auto at = [](int y, unsigned m, unsigned d, unsigned wd, int h, int min, int s, double frac) {
    return ql::LocalNow{y, m, d, wd, static_cast<std::uint32_t>(h * 3600 + min * 60 + s), frac};
  };
  struct Case {
    const char* schedule;
    ql::LocalNow now;
    std::uint64_t secs;
  };
  // Monthly cases show two rules. Day 31 in December is planned for the 28th, from the 16th 12
  // days on, so a month of any length has the day. When this month's time has passed, the real
  // length of the month counts: from 20 February 2026 to 15 March is 8 + 15 = 23 days, and 29
  // February 2028 is followed by 1 March a day later.
  for (const auto& c : std::vector<Case>{
           {"D-09:00", at(2026, 12, 16, 3, 9, 0, 0, 0.4), 86400},  // not 0
           {"D-09:00", at(2026, 12, 16, 3, 9, 0, 0, 0.0), 86400},
           {"D-09:00", at(2026, 12, 16, 3, 8, 59, 55, 0.3), 4},
           {"D-09:00", at(2026, 12, 16, 3, 8, 59, 59, 0.4), 1},
           {"D-09:00", at(2026, 12, 16, 3, 8, 59, 58, 0.0), 2},
           {"D-09:00", at(2026, 12, 16, 3, 9, 0, 1, 0.9), 86399},
           {"D-09:00", at(2026, 12, 16, 3, 0, 0, 0, 0.0), 9 * 3600},
           {"nonsense", at(2026, 12, 16, 3, 23, 0, 0, 0.0), 3600},  // midnight
           {"W3-18:30", at(2026, 12, 16, 3, 18, 0, 0, 0.0), 1800},  // today, still ahead
           {"W3-18:30", at(2026, 12, 16, 3, 18, 30, 0, 0.0), 7 * 86400},
           {"3-18:30", at(2026, 12, 16, 3, 19, 0, 0, 0.0), 7 * 86400 - 1800},
           {"W7-08:00", at(2026, 12, 16, 3, 8, 0, 0, 0.0), 4 * 86400},
           {"W1-08:00", at(2026, 12, 20, 7, 9, 0, 0, 0.5), 86400 - 3600 - 1},
           {"M31-23:00", at(2026, 12, 16, 3, 12, 0, 0, 0.0), 12 * 86400 + 11 * 3600},  // the 28th
           {"M16-10:00", at(2026, 12, 16, 3, 9, 0, 0, 0.0), 3600},
           {"M16-10:00", at(2026, 12, 16, 3, 10, 0, 0, 0.0), 31 * 86400},  // January, next year
           {"M15-10:00", at(2026, 2, 20, 5, 10, 0, 0, 0.0), 23 * 86400},   // 28-day February
           {"M1-00:00", at(2028, 2, 29, 2, 0, 0, 0, 0.0), 86400},
       }) {
    EXPECT_EQ(ql::seconds_until_next_run(ql::parse_launcher_schedule(c.schedule), c.now), c.secs) << c.schedule;
  }
}

// The shown time must be the target itself and not "now plus seconds to wait". At 08:00:00.7 the
// wait is 3599.3 seconds, cut to 3599; added to the whole second 08:00:00 it would give 08:59:59.
// Here LocalNow also carries the Unix second, built as the day's midnight plus the seconds since
// then.
TEST(LauncherSchedule, TheNextRunIsTheTargetTimeWhateverTheFractionOfNow) {
  // 2026-12-16 is a Wednesday; `midnight` stands for its local midnight in Unix seconds.
  constexpr std::int64_t midnight = 1'797'379'200;
  auto at = [](int y, unsigned m, unsigned d, unsigned wd, int h, int min, int s, double frac, std::int64_t day) {
    const auto secs = static_cast<std::uint32_t>(h * 3600 + min * 60 + s);
    return ql::LocalNow{y, m, d, wd, secs, frac, day + secs};
  };
  struct Case {
    const char* schedule;
    ql::LocalNow now;
    std::int64_t next;
  };
  for (const auto& c : std::vector<Case>{
           {"D-09:00", at(2026, 12, 16, 3, 8, 0, 0, 0.7, midnight), midnight + 9 * 3600},
           {"D-09:00", at(2026, 12, 16, 3, 8, 59, 59, 0.4, midnight), midnight + 9 * 3600},
           {"D-09:00", at(2026, 12, 16, 3, 9, 0, 0, 0.4, midnight), midnight + 86400 + 9 * 3600},
           {"D-09:00", at(2026, 12, 16, 3, 9, 0, 0, 0.0, midnight), midnight + 86400 + 9 * 3600},
           {"W3-09:00", at(2026, 12, 16, 3, 10, 15, 30, 0.5, midnight), midnight + 7 * 86400 + 9 * 3600},
           {"W3-09:00", at(2026, 12, 16, 3, 8, 30, 0, 0.999, midnight), midnight + 9 * 3600},
           {"W1-08:00", at(2026, 12, 16, 3, 12, 0, 0, 0.25, midnight), midnight + 5 * 86400 + 8 * 3600},
           {"M31-23:00", at(2026, 12, 16, 3, 12, 0, 0, 0.9, midnight), midnight + 12 * 86400 + 23 * 3600},
           {"M16-10:00", at(2026, 12, 16, 3, 10, 0, 0, 0.1, midnight), midnight + 31 * 86400 + 10 * 3600},
           {"nonsense", at(2026, 12, 16, 3, 23, 0, 0, 0.6, midnight), midnight + 86400},
       }) {
    const auto schedule = ql::parse_launcher_schedule(c.schedule);
    const std::int64_t next = ql::next_run_time(schedule, c.now);
    EXPECT_EQ(next, c.next) << c.schedule << " at " << c.now.seconds << "+" << c.now.fraction;
    // Local midnight falls on a whole minute and schedules have no seconds, so both remainders
    // must agree. A result one second early would leave 59 here, whatever the expected column
    // says.
    EXPECT_EQ(next % 60, midnight % 60) << c.schedule;  // on the minute, not a second before it
  }
}

// The wait is rounded up to whole milliseconds. Cutting 1 ns to 0 would wake the timer just before
// the target, where the next run would be found to be the same one again. A target already passed
// gives 0, not a negative wait.
TEST(LauncherSchedule, TheTimerWaitsUntilTheTargetNeverLess) {
  using namespace std::chrono;
  const system_clock::time_point target{seconds(1'797'411'600)};  // 09:00:00 of the day above
  struct Case {
    system_clock::duration before;  // how far now is before the target (negative: after it)
    milliseconds wait;
  };
  for (const auto& c : std::vector<Case>{
           {seconds(3599) + milliseconds(300), seconds(3599) + milliseconds(300)},  // now at 08:00:00.7
           {milliseconds(600), milliseconds(600)},                                  // now at 08:59:59.4
           {nanoseconds(1), milliseconds(1)},                                       // rounded up, not to 0
           {microseconds(1500), milliseconds(2)},
           {nanoseconds(0), milliseconds(0)},
           {-seconds(2), milliseconds(0)},
       }) {
    const auto now = target - c.before;
    const auto wait = ql::wait_until_run(target, now);
    EXPECT_EQ(wait, c.wait) << duration_cast<nanoseconds>(c.before).count();
    // States the rule behind the table directly: starting from `now`, the wait reaches the target
    // or goes beyond it, but does not fall short.
    EXPECT_GE(now + wait, target);
  }
}

namespace {

// A spawner that can be held: launches wait until release().
struct HeldLaunches {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  int count = 0;
  HeldLaunches() {
    ql::set_launcher_spawner([this](const Argv&) -> std::expected<void, std::string> {
      std::unique_lock l(mu);
      ++count;
      cv.notify_all();
      cv.wait(l, [&] { return !held; });
      return {};
    });
  }
  // The order matters: a held launch must be let go first, since otherwise its thread would wait
  // for ever. Then the spawner that points to this object is replaced, and last the timers and
  // flags are cleared.
  ~HeldLaunches() {
    release();
    ql::set_launcher_spawner({});
    ql::clear_launcher_schedules();
    ql::clear_launcher_in_flight();
  }
  void hold() {
    std::lock_guard l(mu);
    held = true;
  }
  void release() {
    std::lock_guard l(mu);
    held = false;
    cv.notify_all();
  }
  // `n` is compared with the total since construction, not with the launches since the last call.
  // To wait for one more, a test passes the current count plus one.
  bool wait_for(int n, std::chrono::milliseconds limit) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return count >= n; });
  }
  int launches() {
    std::lock_guard l(mu);
    return count;
  }
};

}  // namespace

// The first launch comes one period after arming, not at once, so two launches need about 2
// seconds; the 1900 ms bound leaves some room for timing. The entry is armed straight from memory
// and shares its id with the stored row, so the use count of that row can rise.
TEST(LauncherTimers, AnIntervalLaunchesOnePeriodAfterArmingUntilCancelled) {
  LauncherDb db;
  HeldLaunches launches;
  std::string id = db.add("I", "url", "https://e.x");
  auto e = entry_of("url", "https://e.x");
  e.id = id;
  e.name = "I";
  e.schedule_secs = 1;
  const auto armed_at = std::chrono::steady_clock::now();
  ql::schedule_launcher_entry(e, db.pool);
  ASSERT_TRUE(launches.wait_for(2, std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - armed_at, std::chrono::milliseconds(1900));
  // The spawner counts a launch before the use count and the log row are written. Seeing two
  // launches therefore does not mean that two rows exist yet, and this allows up to a second for
  // them.
  for (int i = 0; i < 100 && db.log_details("launch").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(db.number("SELECT use_count FROM launcher_entries"), 2);
  EXPECT_GE(db.log_details("launch").size(), 2u);

  // Cancelled while a launch runs: that launch ends, and its task does not set its timer again.
  launches.hold();
  const int before = launches.launches();
  ASSERT_TRUE(launches.wait_for(before + 1, std::chrono::seconds(3)));
  ql::cancel_launcher_schedule(id);
  launches.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(launches.launches(), before + 1);
}

TEST(LauncherTimers, LastArmOrCancelWinsAndHugeIntervalsWait) {
  LauncherDb db;
  HeldLaunches launches;
  auto e = entry_of("url", "https://e.x");
  e.schedule_secs = 1;
  // Fifty quick pairs of arming and cancelling leave many chances for a stale timer to survive.
  // Had one done so, its 1-second period would end within the 1.5-second sleep further down, and
  // the launch count there would no longer be 0.
  for (int i = 0; i < 50; ++i) {
    ql::schedule_launcher_entry(e, db.pool);
    ql::cancel_launcher_schedule(e.id);
  }
  EXPECT_FALSE(armed(e.id));
  // A disabled entry, or one without a schedule, is disarmed by arming it.
  ql::schedule_launcher_entry(e, db.pool);
  EXPECT_TRUE(armed(e.id));
  e.enabled = false;
  ql::schedule_launcher_entry(e, db.pool);
  EXPECT_FALSE(armed(e.id));

  e.enabled = true;
  e.id = "huge";
  // The largest 64-bit number of seconds cannot be turned into milliseconds or nanoseconds without
  // overflow. An overflowed wait could become negative and fire at once; the entry must instead
  // stay armed and quiet.
  e.schedule_secs = std::numeric_limits<std::int64_t>::max();
  ql::schedule_launcher_entry(e, db.pool);
  EXPECT_TRUE(armed("huge"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(launches.launches(), 0);

  ql::clear_launcher_schedules();
  ql::clear_launcher_in_flight();
  EXPECT_FALSE(armed("huge"));
}

// A scheduled launch holds a flag for its entry while it runs, so a slow launch does not overlap
// with the next one. The flag must be reset on failure too, or one missing file would stop the
// schedule for good. Unlike a launch by hand, a scheduled one logs its failure, since no caller is
// there to receive it.
TEST(LauncherTimers, AScheduledLaunchGuardsItsEntryAndLogsBothOutcomes) {
  LauncherDb db;
  RecordedLaunches rec;
  std::string id = db.add("S", "url", "https://e.x");
  auto e = entry_of("url", "https://e.x");
  e.id = id;
  e.name = "S";
  ql::run_scheduled_launch(e, db.pool);
  EXPECT_EQ(rec.recorder.count(), 1u);
  EXPECT_EQ(db.number("SELECT use_count FROM launcher_entries"), 1);

  // While the entry's flag is set, another scheduled launch is skipped and not logged.
  {
    auto& r = ql::LAUNCHER_IN_FLIGHT();
    std::lock_guard l(r.mu);
    // The first launch above created this flag, so looking it up finds an existing one to set.
    // Setting it by hand stands for a launch that is still running.
    r.entries[id]->store(true);
  }
  ql::run_scheduled_launch(e, db.pool);
  EXPECT_EQ(rec.recorder.count(), 1u);
  ql::clear_launcher_in_flight();

  const std::string gone = (db.dir.path() / "gone").string();
  // This entry shares the stored id but has another path. The log shows the new path, so a
  // scheduled launch works from the entry it was given and does not read the row again.
  auto f = entry_of("file", gone);
  f.id = id;
  f.name = "S";
  ql::run_scheduled_launch(f, db.pool);
  ql::run_scheduled_launch(f, db.pool);  // the flag was reset after the failure
  EXPECT_EQ(db.log_details("launch"),
            (std::vector<std::string>{"S (https://e.x)", "S (" + gone + ") [failed]", "S (" + gone + ") [failed]"}));
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM operation_logs WHERE error_msg = 'PATH_NOT_FOUND: " + gone + "'"), 2);
  ql::clear_launcher_in_flight();
}

// ---------------------------------------------------------------------------------------------
// Export and import.

namespace {

// Exports and reads the file back. An error is put in angle brackets, so it cannot be mistaken for
// the JSON document that the tests search.
std::string export_text(LauncherDb& db, const fs::path& file) {
  auto n = ql::export_entries(db.pool, file.string());
  if (!n) return "<" + n.error() + ">";
  return slurp(file);
}

std::string import_counts(LauncherDb& db, const fs::path& file) {
  auto r = ql::import_entries(db.pool, file.string());
  if (!r) return r.error();
  return fmt::format("imported {} skipped {}", r->imported, r->skipped);
}

}  // namespace

TEST(LauncherExport, TheDocumentsLayoutAndMemberOrder) {
  LauncherDb db;
  const fs::path file = db.dir.path() / "e.json";
  std::string text = export_text(db, file);
  // regex_match has to cover the whole text, so this also fixes the two-space indent, the
  // alphabetical order of the members and the missing newline at the end. Only the digits of
  // exported_at are left open.
  std::regex empty(
      R"(\{\n  "entries": \[\],\n  "exported_at": \d+,\n  "type": "kestrav.launcher",\n  "version": 1\n\})");
  EXPECT_TRUE(std::regex_match(text, empty)) << text;

  db.add("B \"q\" \\ 中", "url", "https://b");
  std::string a = db.add("A", "command", "echo");
  db.exec(
      "UPDATE launcher_entries SET pinned = 1, use_count = 7, run_as_admin = 1, schedule_secs = -5, "
      "schedule_time = 'D-09:00', tag = 't', enabled = 0 WHERE name = 'A'");
  db.exec("UPDATE launcher_entries SET tag = 'x' || char(1) WHERE name LIKE 'B%'");
  text = export_text(db, file);
  // The members are in alphabetical order, and id and last_used are not among them, so an import
  // has to make its own. The comma at the end shows that another entry follows.
  const std::string expected_a =
      "    {\n"
      "      \"enabled\": false,\n"
      "      \"entry_type\": \"command\",\n"
      "      \"name\": \"A\",\n"
      "      \"path\": \"echo\",\n"
      "      \"pinned\": true,\n"
      "      \"run_as_admin\": true,\n"
      "      \"schedule_secs\": -5,\n"
      "      \"schedule_time\": \"D-09:00\",\n"
      "      \"tag\": \"t\",\n"
      "      \"use_count\": 7\n"
      "    },\n";
  EXPECT_NE(text.find(expected_a), std::string::npos) << text;  // pinned first
  EXPECT_NE(text.find("\"name\": \"B \\\"q\\\" \\\\ 中\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"tag\": \"x\\u0001\""), std::string::npos) << text;
  EXPECT_LT(text.find("\"A\""), text.find("\"B "));
  EXPECT_EQ(text.back(), '}');

  // A row that does not read is left out; the rest is written.
  db.exec("UPDATE launcher_entries SET use_count = 'many' WHERE name = 'A'");
  // The answer is the number of entries written, not of rows in the table: two rows exist and one
  // of them cannot be read.
  EXPECT_EQ(*ql::export_entries(db.pool, file.string()), 1);
  EXPECT_EQ(error_of(ql::export_entries(db.pool, (db.dir.path() / "no" / "e.json").string())),
            "写入文件失败: No such file or directory (os error 2)");
}

// A full disk is produced with a small memory file system, which takes root to mount; without it
// the test is skipped and not failed. An export must not empty the target before the new document
// is complete, or running out of space would destroy the earlier export.
TEST(LauncherExport, AFailedExportLeavesTheEarlierFile) {
  auto small = kestrav::testing::Mount::tmpfs("64k");
  if (!small) GTEST_SKIP() << "needs root to mount a small tmpfs";
  LauncherDb db;
  const fs::path file = small->path() / "e.json";
  ASSERT_EQ(*ql::export_entries(db.pool, file.string()), 0);
  const std::string earlier = slurp(file);
  for (int i = 0; i < 40; ++i)
    db.add("entry " + std::to_string(i), "url", "https://example.com/" + std::string(80, 'x'));
  {
    std::ofstream filler(small->path() / "filler", std::ios::binary);
    std::string block(4096, 'f');
    // Writes blocks until the stream fails, which happens when the file system has no room left.
    // The 40 entries with long addresses make the next export clearly bigger than the first, empty
    // one.
    while (filler.write(block.data(), block.size())) {
    }
  }
  auto r = ql::export_entries(db.pool, file.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入文件失败: " + kestrav::platform::os_error_text(ENOSPC));
  EXPECT_EQ(slurp(file), earlier);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(small->path())) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"e.json", "filler"}));  // no temporary left behind
}

TEST(LauncherImport, WhatAFileAddsSkipsAndPassesOver) {
  LauncherDb db;
  db.add("Known", "url", "https://known");
  db.add("Other (2)", "url", "https://other2");
  const fs::path file = db.dir.path() / "i.json";
  std::ofstream(file) << R"({"type":"something else","entries":[
    {"path":"  https://known  ","name":"x"},
    {"path":"HTTPS://KNOWN","name":"known","entry_type":"url","pinned":true,"use_count":9},
    {"path":"https://o","name":" OTHER ","entry_type":"url"},
    {"path":"https://o2","name":"other","entry_type":"url"},
    {"path":"https://o","name":"dup path"},
    {"name":"no path"},
    {"path":"   "},
    {"path":"\u3000"},
    {"path":"https://t","name":"typed","entry_type":"Url"},
    {"path":"/no/such/file","schedule_secs":1.0,"enabled":"no","run_as_admin":true,"tag":5},
    {"path":"https://s","name":"S","entry_type":"url","schedule_secs":2,"schedule_time":"D-09:00"},
    7
  ]})";
  // Of the twelve elements five are added, three are counted as skipped, and the other four appear
  // in neither number. On the second import the five added paths are known as well, so skipped
  // grows to 3 + 5 = 8.
  EXPECT_EQ(import_counts(db, file), "imported 5 skipped 3");
  auto listed = *ql::list_entries(db.pool);
  std::map<std::string, ql::LauncherEntry> by_path;
  for (const auto& e : listed) by_path[e.path] = e;
  EXPECT_EQ(by_path["HTTPS://KNOWN"].name, "known (2)");  // a stored name in any letter case
  EXPECT_FALSE(by_path["HTTPS://KNOWN"].pinned);
  EXPECT_EQ(by_path["HTTPS://KNOWN"].use_count, 0);
  EXPECT_EQ(by_path["https://o"].name, "OTHER");
  // The wanted name "other" collides with "OTHER", added from this same file a moment earlier, and
  // "other (2)" collides with the stored "Other (2)". Names given during the import therefore have
  // to join the known ones at once, and 3 is the first free number.
  EXPECT_EQ(by_path["https://o2"].name, "other (3)");  // "Other", "other (2)" are known
  // Members of the wrong type fall back to defaults here: the interval 1.0 is not an integer and
  // becomes 0, the text "no" leaves the entry enabled, and the tag 5 becomes empty. The entry type
  // was not given and becomes file. The path does not exist, which does not prevent the import.
  const auto& odd = by_path["/no/such/file"];
  EXPECT_EQ(odd.name, "/no/such/file");  // the path stands in for a missing name
  EXPECT_EQ(odd.entry_type, "file");
  EXPECT_EQ(odd.schedule_secs, 0);
  EXPECT_TRUE(odd.enabled);
  EXPECT_TRUE(odd.run_as_admin);
  EXPECT_EQ(odd.tag, "");
  EXPECT_EQ(by_path["https://s"].schedule_secs, 2);
  EXPECT_EQ(by_path.count("https://t"), 0u);

  // The same file again adds nothing.
  EXPECT_EQ(import_counts(db, file), "imported 0 skipped 8");

  struct Case {
    std::string content;
    std::string answer;
  };
  // The three kinds of failure come from three stages. Bytes that are not valid UTF-8 fail while
  // reading, before any parsing. A byte order mark or a document that breaks off fails in the
  // parser. Well-formed JSON without an array named entries fails last.
  for (const auto& c : std::vector<Case>{
           {"[]", "无效的文件格式：缺少 entries 字段"},
           {R"({"entries":{}})", "无效的文件格式：缺少 entries 字段"},
           {R"({"items":[]})", "无效的文件格式：缺少 entries 字段"},
           {"\xEF\xBB\xBF{\"entries\":[]}", "JSON 解析失败: "},
           {"{\"entries\":[", "JSON 解析失败: "},
           {"{\"entries\":[{\"path\":\"\xff\"}]}", "读取文件失败: "},
       }) {
    std::ofstream(file, std::ios::trunc | std::ios::binary) << c.content;
    EXPECT_TRUE(import_counts(db, file).starts_with(c.answer)) << c.content << " -> " << import_counts(db, file);
  }
  EXPECT_TRUE(import_counts(db, db.dir.path() / "missing.json").starts_with("读取文件失败: No such file"));
}

// The numbers sit on both edges of the signed 64-bit range and one step beyond. A number outside
// must become 0 and must not wrap: 9223372036854775808 would turn into the lowest negative value.
// The entry itself is still imported, so nothing is skipped, and a negative interval within the
// range is kept as it is.
TEST(LauncherImport, AnIntervalOutsideTheSigned64BitRangeIsNone) {
  LauncherDb db;
  const fs::path file = db.dir.path() / "i.json";
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"18446744073709551615", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", 0},
      {"1e300", 0},
      {"-5", -5},
  };
  std::string doc = R"({"entries":[)";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The numbers are put in as text, so the JSON parser sees the exact digits, including those no
    // C++ integer type here could hold. Doubled braces are fmt's way of writing one literal brace.
    doc += fmt::format(R"({}{{"path":"https://e.x/{}","name":"n{}","entry_type":"url","schedule_secs":{}}})",
                       i ? "," : "", i, i, cases[i].first);
  }
  std::ofstream(file) << doc << "]}";
  EXPECT_EQ(import_counts(db, file), fmt::format("imported {} skipped 0", cases.size()));
  std::map<std::string, std::int64_t> secs;
  auto listed = ql::list_entries(db.pool);
  ASSERT_TRUE(listed) << listed.error();
  // Collected by path because the listing has an order of its own, which need not be that of the
  // file.
  for (const auto& e : *listed) secs[e.path] = e.schedule_secs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(secs[fmt::format("https://e.x/{}", i)], cases[i].second) << cases[i].first;
  }
}

TEST(LauncherImport, TheCapStopsTheWalkAndAFailedCommitKeepsNothing) {
  LauncherDb db;
  // With 498 rows stored, two of the five entries fit below the limit of 500. The walk stops
  // there, so c, d and e are counted neither as imported nor as skipped.
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
      "INSERT INTO launcher_entries (id, path, name, entry_type, last_used) "
      "SELECT 'x' || i, 'p' || i, 'e' || i, 'url', 0 FROM n");
  const fs::path file = db.dir.path() / "i.json";
  std::ofstream(file) << R"({"entries":[{"path":"a"},{"path":"b"},{"path":"c"},{"path":"d"},{"path":"e"}]})";
  EXPECT_EQ(import_counts(db, file), "imported 2 skipped 0");
  EXPECT_EQ(db.number("SELECT COUNT(*) FROM launcher_entries"), 500);

  LauncherDb other;
  // A deferred foreign key that the insert leaves unmet makes the commit itself fail.
  other.exec("CREATE TABLE parent (id TEXT PRIMARY KEY)");
  other.exec("CREATE TABLE holder (id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  // The trigger adds a row that points to a parent that does not exist. Because the key is
  // deferred, the insert succeeds and SQLite checks only at COMMIT. A COMMIT refused for this
  // reason leaves the transaction open, so the import must roll it back; the count of 0 read
  // afterwards shows that nothing was kept.
  other.exec("CREATE TRIGGER dangling AFTER INSERT ON launcher_entries BEGIN INSERT INTO holder VALUES (NEW.id); END");
  std::ofstream(file, std::ios::trunc) << R"({"entries":[{"path":"a","entry_type":"url"}]})";
  auto r = ql::import_entries(other.pool, file.string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("事务提交失败: ")) << r.error();
  EXPECT_EQ(other.number("SELECT COUNT(*) FROM launcher_entries"), 0);
}

// ---------------------------------------------------------------------------------------------
// Schedules, export, import and the hotkey in the real program.

TEST(LauncherProgram, ATimeOfDayShowsItsNextRunInTheProgramsZone) {
  ProgramOptions o;
  // With the program running in UTC, local midnight is a multiple of 86400, so the test can work
  // out the expected time with plain arithmetic and without time zone rules.
  o.env["TZ"] = "UTC";
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto added = p.call_json(
      "launcher_add",
      {{"request", {{"path", "https://e.x"}, {"name", "D"}, {"entry_type", "url"}, {"schedule_time", "D-09:00"}}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  const std::int64_t now = kestrav::db::unix_now();
  auto top = p.call("launcher_get_top").value;
  ASSERT_EQ(top.size(), 1u);
  const std::int64_t next = top[0]["next_run"].get<std::int64_t>();
  // The next 09:00:00 UTC itself (the day before when 09:00 passed between the listing and now).
  std::int64_t nine = now - now % 86400 + 9 * 3600;
  if (nine <= now) nine += 86400;
  EXPECT_TRUE(next == nine || next == nine - 86400) << next << " vs " << nine;
  ASSERT_TRUE(p.call_json("launcher_toggle", {{"id", added.value["id"]}, {"enabled", false}}).ok());
  EXPECT_TRUE(p.call("launcher_get_top").value[0]["next_run"].is_null());
}

// Checks real timers from the outside, by counting the calls that reach the opener. To show that
// nothing more comes, it takes the count after a pause and compares it again 2.6 seconds later,
// longer than the 2-second period, so a surviving timer would have fired in between.
TEST(LauncherProgram, AnIntervalLaunchesEveryPeriodUntilStopped) {
  StandIns stand_ins;
  Program p(stand_ins.options());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  auto added = p.call_json(
      "launcher_add",
      {{"request", {{"path", "https://e.x/1"}, {"name", "T"}, {"entry_type", "url"}, {"schedule_secs", 2}}}});
  ASSERT_TRUE(added.ok()) << added.raw;
  const std::string id = added.value["id"];
  EXPECT_EQ(stand_ins.calls("xdg-open", 2).size(), 2u);
  // The count and the row follow each start (a busy machine may take a while).
  const std::string counted = "SELECT COUNT(*) FROM operation_logs WHERE action = 'launch' AND success = 1";
  // query_int answers -1 while the database cannot be read, which also counts as less than 2, so a
  // momentary failure only means another round. The limit is 500 rounds with a 20 ms sleep in
  // each, at least 10 seconds.
  for (int i = 0; i < 500 && (query_int(p, "SELECT use_count FROM launcher_entries") < 2 || query_int(p, counted) < 2);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(query_int(p, "SELECT use_count FROM launcher_entries"), 2);
  EXPECT_EQ(query_int(p, "SELECT COUNT(*) FROM operation_logs WHERE action = 'launch' AND success = 1"), 2);
  auto off = p.call_json("launcher_toggle", {{"id", id}, {"enabled", false}});
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(off.value.is_null());
  // A launch whose job had already started runs to its end; let it and its stand-in finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t stopped = stand_ins.calls("xdg-open", 2).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_EQ(stand_ins.calls("xdg-open", 0).size(), stopped);

  // Armed again, then removed: no more launches either.
  ASSERT_TRUE(p.call_json("launcher_toggle", {{"id", id}, {"enabled", true}}).ok());
  // One more call than before shows that switching the entry on set a working timer again. Without
  // this, the silence after the removal could also come from a timer that had not been set.
  EXPECT_EQ(stand_ins.calls("xdg-open", stopped + 1).size(), stopped + 1);
  ASSERT_TRUE(p.call_json("launcher_remove", {{"id", id}}).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t removed = stand_ins.calls("xdg-open", 0).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_EQ(stand_ins.calls("xdg-open", 0).size(), removed);
}

// Checks what the commands add to the export and import functions: the counts come back as JSON,
// and an imported entry with an interval gets its timer without a further command. Neither action
// writes an activity log row.
TEST(LauncherProgram, ExportAndImportThroughTheirCommands) {
  StandIns stand_ins;
  TempDir work;
  Program p(stand_ins.options());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  const fs::path exported = work.path() / "e.json";
  auto n = p.call_json("launcher_export", {{"path", exported.string()}});
  ASSERT_TRUE(n.ok()) << n.raw;
  EXPECT_EQ(n.value, 0);
  std::regex empty(
      R"(\{\n  "entries": \[\],\n  "exported_at": \d+,\n  "type": "kestrav.launcher",\n  "version": 1\n\})");
  EXPECT_TRUE(std::regex_match(slurp(exported), empty)) << slurp(exported);

  const fs::path file = work.path() / "i.json";
  const std::string doc = R"({"entries":[{"path":"https://e.x","name":"S","entry_type":"url","schedule_secs":2}]})";
  std::ofstream(file) << doc;
  auto first = p.call_json("launcher_import", {{"path", file.string()}});
  ASSERT_TRUE(first.ok()) << first.raw;
  EXPECT_EQ(first.value, TJson::parse(R"({"imported":1,"skipped":0})"));
  EXPECT_EQ(stand_ins.calls("xdg-open", 1), (std::vector<Argv>{{"https://e.x"}}));  // armed at once
  EXPECT_EQ(p.call_json("launcher_import", {{"path", file.string()}}).value,
            TJson::parse(R"({"imported":0,"skipped":1})"));
  std::ofstream(file, std::ios::trunc | std::ios::binary) << "\xEF\xBB\xBF" << doc;
  EXPECT_TRUE(p.call_json("launcher_import", {{"path", file.string()}}).error().starts_with("JSON 解析失败: "));
  EXPECT_EQ(p.call_json("launcher_export", {{"path", exported.string()}}).value, 1);
  EXPECT_EQ(query_int(p, "SELECT COUNT(*) FROM operation_logs WHERE action IN ('export', 'import')"), 0);
}

namespace {

// Reads the program's event stream on a thread of its own; constructed once the program has the
// subscription (its first frame, ": connected", has arrived) or after ten seconds.
class EventStream {
 public:
  // Subscribes on a second thread, because the request lasts as long as the stream does. The port
  // and key are captured by value, since the thread outlives the constructor's arguments. The
  // constructor then waits for the first bytes, so a test cannot press a key before the program
  // has someone to send the event to.
  EventStream(int port, const std::string& key) {
    thread_ = std::thread([this, port, key] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      std::string buffer;
      client.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t len) {
        std::lock_guard l(mu_);
        connected_ = true;
        buffer.append(data, len);
        // A chunk from the network may hold several frames or part of one. Complete frames end
        // with a blank line and are cut off the front; an unfinished rest stays in the buffer for
        // the next chunk. Frames without an event line, such as the greeting, are dropped.
        for (auto pos = buffer.find("\n\n"); pos != std::string::npos; pos = buffer.find("\n\n")) {
          std::string frame = buffer.substr(0, pos);
          buffer.erase(0, pos + 2);
          if (frame.starts_with("event: ")) frames_.push_back(frame);
        }
        cv_.notify_all();
        // Returning false makes httplib end the request. The flag is looked at only when data
        // arrives, so after stop_ is set the thread ends with the next chunk, when the connection
        // closes, or when the 30-second read timeout passes.
        return !stop_;
      });
      std::lock_guard l(mu_);
      connected_ = true;  // or never: the waiting ends either way
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return connected_; });
  }
  ~EventStream() {
    {
      // The inner scope releases the mutex before join(). The reading thread needs the same mutex
      // to see the flag and to finish, so joining with the lock held would block both threads.
      std::lock_guard l(mu_);
      stop_ = true;
    }
    thread_.join();
  }
  std::vector<std::string> frames() {
    std::lock_guard l(mu_);
    return frames_;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return frames_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
  bool connected_ = false;
  bool stop_ = false;
  // Declared last among the members. The thread is started in the constructor body, when the
  // mutex, the condition variable and the flags it uses already exist.
  std::thread thread_;
};

// Presses a key combination on the given display. DISPLAY is set for this one command, so the
// environment of the test process does not change. The result is 0 when xdotool ran and succeeded.
int xdotool(const std::string& display, const std::string& keys) {
  return std::system(("DISPLAY=" + display + " xdotool key " + keys + " >/dev/null 2>&1").c_str());
}

}  // namespace

// Uses a real X server to show that the stored text and the grabbed key change together. After
// each refused combination the stored one is read again and must be the last that worked.
TEST(LauncherProgram, TheHotkeyCanBeChangedAndBringsTheLauncherUp) {
  auto& xvfb = kestrav::testing::Xvfb::get();
  if (!xvfb.running() || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  ProgramOptions o;
  o.env["DISPLAY"] = xvfb.name();
  Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  EXPECT_EQ(p.call("launcher_get_hotkey").value, "CommandOrControl+Shift+Space");
  EventStream events(p.port(), p.key());

  ASSERT_EQ(xdotool(xvfb.name(), "ctrl+shift+space"), 0);
  ASSERT_TRUE(events.wait_for(1, std::chrono::seconds(5)));
  EXPECT_EQ(events.frames()[0], "event: global-hotkey:launcher\ndata: null");

  auto set = p.call_json("launcher_set_hotkey", {{"shortcut", "  CommandOrControl+Alt+K  "}});
  ASSERT_TRUE(set.ok()) << set.raw;
  EXPECT_TRUE(set.value.is_null());
  // The set command trims the blanks before storing, in contrast to the reader, which answers
  // stored text as it is.
  EXPECT_EQ(p.call("launcher_get_hotkey").value, "CommandOrControl+Alt+K");
  // The old combination is pressed first. If it were still grabbed, its event would be one of the
  // two waited for, and the event of the new one would make three within the 300 ms that follow.
  ASSERT_EQ(xdotool(xvfb.name(), "ctrl+shift+space"), 0);
  ASSERT_EQ(xdotool(xvfb.name(), "ctrl+alt+k"), 0);
  ASSERT_TRUE(events.wait_for(2, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.frames().size(), 2u);  // the old combination no longer fires

  EXPECT_EQ(p.call_json("launcher_set_hotkey", {{"shortcut", "Ctrl+Nope"}}).error(),
            "无效的快捷键: unknown key `Nope`");
  EXPECT_EQ(p.call("launcher_get_hotkey").value, "CommandOrControl+Alt+K");

  // A combination another client holds.
  Display* other = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(other, nullptr);
  // X allows one client at a time to grab a key with a given set of modifiers; a second client
  // gets an error. Control with Mod1, usually Alt, and J is taken here from a separate connection,
  // so the program's own attempt must fail.
  XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // Xlib collects requests in a buffer. XSync sends them and waits until the server has handled
  // them, so the grab is surely in place before the program tries the same combination.
  XSync(other, False);
  auto taken = p.call_json("launcher_set_hotkey", {{"shortcut", "Ctrl+Alt+J"}});
  EXPECT_TRUE(taken.error().starts_with("注册快捷键失败（可能已被其他程序占用）: ")) << taken.raw;
  EXPECT_EQ(p.call("launcher_get_hotkey").value, "CommandOrControl+Alt+K");
  // Closing the connection makes the server release the grab, so the key does not stay taken for
  // later tests on the same display.
  XCloseDisplay(other);

  // Blank: no hotkey, stored as the empty text.
  ASSERT_TRUE(p.call_json("launcher_set_hotkey", {{"shortcut", " \t"}}).ok());
  EXPECT_EQ(p.call("launcher_get_hotkey").value, "");
  EXPECT_EQ(p.terminate(), 0);
}
