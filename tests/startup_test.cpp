// Start-up and shutdown: the set-up step, the takeover of an earlier database, the
// single-instance hand-over, the exit hook and the crash report of a failed set-up. Most cases
// start the real program with temporary folders.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lib.h"
#include "modules/quick_launcher/schedule.h"
#include "modules/rule_engine/registries.h"
#include "platform/single_instance.h"
#include "setup/earlier_database.h"
#include "support/fake_app.h"
#include "support/program.h"

using namespace kestrav;
namespace fs = std::filesystem;
using kestrav::testing::FakeApp;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::TempDir;

namespace {

constexpr const char* kRuleEngineLine = "[rule_engine] 所有 watcher、定时任务和哈希索引已清理\n";

// A file that cannot be opened gives an empty string and no error, so a comparison with expected
// text fails in the test and nothing is thrown.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small SQLite handle for preparing and checking database files.
class Sqlite {
 public:
  // SQLite creates the file if it does not exist, which is how a test makes a database that only
  // has to be there. The connection stays open as long as the object lives, so a temporary closes
  // it at the end of its statement.
  explicit Sqlite(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~Sqlite() { sqlite3_close(db_); }
  // The assertion leaves only this function: a statement that fails is recorded, but the calling
  // test goes on to its next line.
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free releases SQLite's buffer. Without an error the
    // pointer stays null, which sqlite3_free accepts.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << msg;
  }
  // The first column of the first row, as text ("" when there is none or it fails).
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      // A NULL value comes back as a null pointer and leaves the result empty. The text belongs to
      // the statement, so it has to be copied before the finalize below.
      if (auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
    }
    // Also reached when the prepare failed: the handle is null then, and finalizing null does
    // nothing.
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// An earlier installation's database whose last rows are still only in its write-ahead log:
// written by a connection with automatic checkpoints off, then copied with its log while that
// connection is still open.
void write_earlier_database(const fs::path& target, int rows) {
  // Declared before the connection so that it is destroyed after it: the database closes first,
  // then its folder goes.
  TempDir scratch;
  fs::path src = scratch.path() / "old.db";
  Sqlite db(src);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("CREATE TABLE old_rows (n INTEGER)");
  // Moves the new table into the main file and empties the log, so that from here on the log holds
  // nothing but the inserted rows.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.exec("PRAGMA wal_autocheckpoint=0");
  // Each insert commits on its own; 25 rows are 25 transactions with the values 0 to 24, all of
  // them still in the log.
  for (int i = 0; i < rows; ++i) db.exec("INSERT INTO old_rows VALUES (" + std::to_string(i) + ")");
  fs::create_directories(target.parent_path());
  // Closing the last connection would move the log into the main file and delete it, so both
  // copies are made before the end of the function.
  fs::copy_file(src, target);
  fs::path wal = src;
  // Appends to the file name without a separator: old.db becomes old.db-wal, the name under which
  // SQLite looks for the log of a database.
  wal += "-wal";
  fs::path target_wal = target;
  target_wal += "-wal";
  // Checks the fixture itself: with an empty log the rows would be in the main file, and a
  // take-over that ignores the log would pass unnoticed.
  ASSERT_GT(fs::file_size(wal), 0u);
  fs::copy_file(wal, target_wal);
}

ProgramOptions with_appdata(const fs::path& appdata) {
  ProgramOptions o;
  o.env["APPDATA"] = appdata.string();
  return o;
}

}  // namespace

TEST(Startup, FreshDataFolder) {
  Program p;
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  EXPECT_TRUE(fs::is_regular_file(p.data_dir() / "kestrav.db"));
  EXPECT_TRUE(fs::is_directory(p.data_dir() / "logs"));
  auto path = p.call("get_log_dir_path");
  ASSERT_EQ(path.status, 200);
  EXPECT_EQ(path.value, (p.data_dir() / "logs").string());

  // A snapshot of the output so far; the line printed on the way out is looked for in a second
  // reading, after the program has ended.
  std::string err = p.stderr_text();
  EXPECT_EQ(err.find("[migrate]"), std::string::npos) << err;
  // No display: the facility is there, the default hotkey's grab fails and is only printed.
  EXPECT_NE(err.find("[global_hotkey] register 'CommandOrControl+Shift+Space' failed: no X display"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[window] Windows Mica 效果不可用（"), std::string::npos) << err;
  // The rule engine's start-up restores print from their own tasks, possibly between two lines.
  EXPECT_NE(err.find("），尝试 Acrylic 降级\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[window] Windows Acrylic 效果也不可用（已降级）: "), std::string::npos) << err;

  // Status 0 means that the program shut down in an orderly way, so its exit hook had its chance
  // to print the line checked next.
  EXPECT_EQ(p.terminate(), 0);
  EXPECT_NE(p.stderr_text().find(kRuleEngineLine), std::string::npos) << p.stderr_text();
}

TEST(Startup, TakesOverTheEarliestInstallationsDatabase) {
  TempDir root;
  fs::path appdata = root.path() / "appdata";
  fs::path source = appdata / "Velmoran" / "velmoran.db";
  // 25 rows here against 1 in the later database: the count at the end tells which of the two was
  // taken over.
  write_earlier_database(source, 25);
  // Later in the search order: left alone.
  write_earlier_database(appdata / "com.velmoran.desktop" / "kestrav.db", 1);

  Program p(with_appdata(appdata), root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  EXPECT_NE(p.stderr_text().find("[migrate] : " + source.string() + "\n"), std::string::npos) << p.stderr_text();
  // The program has to be gone before its database is opened below, and before the renamed files
  // are looked at.
  ASSERT_EQ(p.terminate(), 0);

  EXPECT_FALSE(fs::exists(source));
  // The earlier database is renamed, not deleted. Its log gets the matching name, the new database
  // name plus -wal, so the two still belong together for SQLite.
  EXPECT_TRUE(fs::exists(appdata / "Velmoran" / "velmoran.db.migrated"));
  EXPECT_TRUE(fs::exists(appdata / "Velmoran" / "velmoran.db.migrated-wal"));
  EXPECT_TRUE(fs::exists(appdata / "com.velmoran.desktop" / "kestrav.db"));
  // Every committed row came along, those still in the log included, and the schema is ours.
  Sqlite db(p.data_dir() / "kestrav.db");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM old_rows"), "25");
  // The program makes this table itself. Finding it beside old_rows shows that the copied database
  // was opened and completed, not replaced by a fresh one.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'preferences'"), "1");
  // The name the copy has while it is being made; it must not outlive a take-over that succeeded.
  EXPECT_FALSE(fs::exists(p.data_dir() / "kestrav.db.migrating"));
}

TEST(Startup, EarlierInstallationsOrderAndFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> earlier;  // files under APPDATA (databases unless "junk")
    bool junk = false;                 // the first one is not a database
    bool own_database = false;         // kestrav.db exists already
    std::string taken;                 // the file expected to be taken over ("" for none)
  };
  // The first case has three candidates and expects one to be taken, so it checks both the order
  // of names within a folder and the order of folders. The other two expect every earlier file to
  // keep its name, for different reasons.
  const std::vector<Case> cases = {
      {"kestrav.db before velmoran.db in the first folder",
       {"com.velmoran.app/kestrav.db", "com.velmoran.app/velmoran.db", "Velmoran/velmoran.db"},
       false,
       false,
       "com.velmoran.app/kestrav.db"},
      {"an own database leaves the earlier ones alone", {"Velmoran/velmoran.db"}, false, true, ""},
      {"a copy that fails keeps the earlier name", {"Velmoran/velmoran.db"}, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    fs::path appdata = root.path() / "appdata";
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
      fs::path f = appdata / c.earlier[i];
      if (i == 0 && c.junk) {
        fs::create_directories(f.parent_path());
        // 8192 bytes of x have no SQLite header, so reading the file as a database fails with
        // "file is not a database".
        std::ofstream(f) << std::string(8192, 'x');
      } else {
        write_earlier_database(f, 3);
      }
    }
    // With APPDATA set, the program's own data folder is under it too, beside those of the earlier
    // installations.
    fs::path own = appdata / "com.kestrav.app" / "kestrav.db";
    if (c.own_database) {
      fs::create_directories(own.parent_path());
      // The temporary closes its connection at the end of this statement, before the program opens
      // the same file.
      Sqlite(own).exec("CREATE TABLE mine (x)");
    }

    Program p(with_appdata(appdata), root.path());
    // Holds for the junk file as well: a take-over that fails is printed and does not stop the
    // start.
    ASSERT_TRUE(p.ready()) << p.stderr_text();
    std::string err = p.stderr_text();
    if (c.taken.empty()) {
      // The colon matters: a take-over prints "[migrate] :" while a failed copy prints "[migrate]"
      // and two spaces, so the junk case passes here and has its own check below.
      EXPECT_EQ(err.find("[migrate] :"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("[migrate] : " + (appdata / c.taken).string() + "\n"), std::string::npos) << err;
    }
    if (c.junk) {
      EXPECT_NE(err.find("[migrate]  " + (appdata / c.earlier[0]).string() + " -> " + own.string() +
                         ": file is not a database\n"),
                std::string::npos)
          << err;
    }
    EXPECT_EQ(p.terminate(), 0);
    for (const auto& e : c.earlier) {
      fs::path f = appdata / e;
      // An empty expected name equals none of the paths, so in those cases each file has to be
      // where it was, with no marked copy beside it.
      bool moved = e == c.taken;
      EXPECT_EQ(fs::exists(f), !moved) << e;
      fs::path marked = f;
      // Replaces only the last extension: velmoran.db becomes velmoran.db.migrated.
      marked.replace_extension("db.migrated");
      EXPECT_EQ(fs::exists(marked), moved) << e;
    }
    if (c.own_database) {
      // The program has used this database meanwhile; the table made before the start shows that
      // it is still the same one.
      EXPECT_EQ(Sqlite(own).scalar("SELECT count(*) FROM sqlite_master WHERE name = 'mine'"), "1");
    }
  }
}

TEST(Startup, CopyThatFailsLeavesNothingBehind) {
  TempDir dir;
  fs::path junk = dir.path() / "junk.db";
  std::ofstream(junk) << std::string(8192, 'x');
  fs::path dest = dir.path() / "kestrav.db";
  auto r = setup::copy_database(junk, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
  // A file left under this name would count as the program's own database at the next start, and
  // the earlier one would then be left alone for good.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dir.path() / "kestrav.db.migrating"));
}

TEST(Startup, SecondLaunchHandsOverAndAStaleSocketIsReplaced) {
  TempDir root;
  fs::path socket = root.path() / "runtime" / "com.kestrav.app.sock";
  {
    // The three launches share one root folder and therefore one socket path, which is what makes
    // them copies of the same instance.
    Program first({}, root.path());
    ASSERT_TRUE(first.ready()) << first.stderr_text();
    ASSERT_TRUE(fs::exists(socket));

    ProgramOptions o;
    // This launch is expected to end without ever serving, so there is no readiness to wait for.
    o.wait_ready = false;
    Program second(o, root.path());
    EXPECT_EQ(second.wait_exit(20), 0);
    // The word is printed by a copy that serves requests; its absence shows that the second launch
    // handed over before it got that far.
    EXPECT_EQ(second.stdout_text().find("listening"), std::string::npos);
    EXPECT_TRUE(first.running());
    // A hand-over must not disturb the running copy: it still answers calls.
    EXPECT_EQ(first.call("list_active_tasks").status, 200);
    // The running copy is killed outright: its socket file stays behind.
    first.kill();
  }
  // The condition for the last part: without a leftover socket file the third launch would prove
  // nothing about replacing one.
  ASSERT_TRUE(fs::exists(socket));
  Program third({}, root.path());
  ASSERT_TRUE(third.ready()) << third.stderr_text();
  EXPECT_EQ(third.terminate(), 0);
  // Unlike the kill above, an orderly end removes the socket file.
  EXPECT_FALSE(fs::exists(socket));
}

TEST(LaunchOptions, ReadsPortsAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    int port = 0;
  };
  // Both ends of the port range are accepted, 0 and 65535, in either spelling of the option. 70000
  // is a number and gets the message about the range, while -1 and 80x are refused as no number at
  // all, because of the sign and the trailing letter. A value given to --headless makes the whole
  // argument unknown.
  const Case cases[] = {
      {{"--headless", "--port", "8080"}, "", 8080},
      {{"--port=65535"}, "", 65535},
      {{"--port", "0"}, "", 0},
      {{"--port", "abc"}, "invalid port 'abc': expected a number"},
      {{"--port", "70000"}, "invalid port '70000': expected 0 to 65535"},
      {{"--port", "-1"}, "invalid port '-1': expected a number"},
      {{"--port", "80x"}, "invalid port '80x': expected a number"},
      {{"--port"}, "option --port needs a value"},
      {{"--port="}, "option --port needs a value"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"--headless=1"}, "unknown option '--headless=1'"},
      {{"stray"}, "unexpected argument 'stray'"},
  };
  // Each case needs at least one argument, since the first one labels a failure.
  for (const auto& c : cases) {
    auto o = parse_launch_options(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(o) << c.args[0];
      EXPECT_EQ(o->port, c.port);
    } else {
      ASSERT_FALSE(o) << c.args[0];
      EXPECT_EQ(o.error(), c.error);
    }
  }
}

TEST(LaunchOptions, ABadOptionEndsTheProgramWithStatusTwoBeforeAnythingStarts) {
  TempDir root;
  for (const auto& args :
       {std::vector<std::string>{"--headless", "--port", "abc"},
        std::vector<std::string>{"--headless", "--port", "70000"}, std::vector<std::string>{"--frobnicate"}}) {
    ProgramOptions o;
    o.args = args;
    o.wait_ready = false;
    Program p(o, root.path());
    // The last argument is the one refused in each of the three lists, so it identifies the case
    // that failed.
    EXPECT_EQ(p.wait_exit(20), 2) << args.back();
    EXPECT_NE(p.stderr_text().find("kestrav: "), std::string::npos);
    EXPECT_NE(p.stderr_text().find("usage: kestrav"), std::string::npos);
    EXPECT_EQ(p.stdout_text().find("listening"), std::string::npos);
  }
  // No launch above got as far as the single-instance step, which would have made this socket.
  EXPECT_FALSE(fs::exists(root.path() / "runtime" / "com.kestrav.app.sock"));
  ProgramOptions help;
  help.args = {"--help"};
  help.wait_ready = false;
  Program h(help, root.path());
  // Asking for help is no error: status 0 and the usage on standard output, where a bad option has
  // it on standard error with status 2.
  EXPECT_EQ(h.wait_exit(20), 0);
  EXPECT_NE(h.stdout_text().find("usage: kestrav"), std::string::npos);
}

TEST(Startup, SetupFailureLeavesACrashReport) {
  TempDir root;
  fs::path data = root.path() / "data" / "com.kestrav.app";
  fs::create_directories(data);
  // Junk in place of the program's own database ends the start, whereas a junk database of an
  // earlier installation is only reported and passed over.
  std::ofstream(data / "kestrav.db") << std::string(8192, 'x');

  // Taken on both sides of the run, so that the time in the report's file name can be checked
  // without knowing it exactly.
  auto before = std::chrono::system_clock::now();
  ProgramOptions o;
  o.wait_ready = false;
  Program p(o, root.path());
  EXPECT_EQ(p.wait_exit(60), 101);
  auto after = std::chrono::system_clock::now();

  // The ending newline is part of the message: the report goes on with its Location line right
  // after it.
  const std::string expected_message =
      "Failed to setup app: error encountered during setup hook: 数据库错误: file is not a database\n";
  std::string log = read_file(data / "logs" / "crash.log");
  EXPECT_TRUE(log.starts_with("=== CRASH REPORT ===\nTime:     unix+")) << log;
  EXPECT_NE(log.find("\nThread:   main\nMessage:  panicked at src/lib.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(":\n" + expected_message + "Location: src/lib.cpp:"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\n\n"));
  // The whole report, as written to the file, is on standard error as well.
  EXPECT_NE(p.stderr_text().find(log), std::string::npos);
  EXPECT_EQ(p.stderr_text().find(kRuleEngineLine), std::string::npos);  // no exit hook after a crash

  // Cuts to whole seconds, the unit of the file names, so a crash within the same second as the
  // start of the test still passes the lower bound.
  auto secs = [](auto t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); };
  int per_crash = 0;
  for (const auto& e : fs::directory_iterator(data / "logs")) {
    std::string name = e.path().filename().string();
    // Passes over crash.log itself, which has no underscore after "crash".
    if (!name.starts_with("crash_")) continue;
    ++per_crash;
    // Takes off the 6 characters of "crash_" and the 4 of ".log": a name of 20 characters, such as
    // crash_1700000000.log, leaves the 10 digits in the middle.
    long long stamp = std::stoll(name.substr(6, name.size() - 10));
    EXPECT_GE(stamp, secs(before));
    EXPECT_LE(stamp, secs(after));
    // The file of this one crash and the common log have the same text, since the data folder had
    // no report before.
    EXPECT_EQ(read_file(e.path()), log);
  }
  EXPECT_EQ(per_crash, 1);
}

TEST(Startup, StoredHotkeyThatIsBlankOrNoAccelerator) {
  struct Case {
    const char* stored;
    std::string printed;  // "" for nothing with "[global_hotkey]"
  };
  // A blank value prints nothing, not even the failed grab that the default hotkey causes without
  // a display, so it does not fall back to the default. A value that cannot be parsed is reported
  // once and no registration is tried either.
  for (const auto& c :
       {Case{"   ", ""}, Case{"Ctrl+Nope+", "[global_hotkey] parse 'Ctrl+Nope+' failed: unknown modifier `Nope`\n"}}) {
    SCOPED_TRACE(c.stored);
    TempDir root;
    {
      // The first run is there to create the database with its preferences table; the stored value
      // can only be written after it has ended.
      Program first({}, root.path());
      ASSERT_TRUE(first.ready());
      ASSERT_EQ(first.terminate(), 0);
      // The value goes into the SQL text as it is, so a case must not contain a single quote.
      Sqlite(first.data_dir() / "kestrav.db")
          .exec(std::string("INSERT OR REPLACE INTO preferences (key, value) VALUES ('global_hotkey', '") + c.stored +
                "')");
    }
    Program p({}, root.path());
    ASSERT_TRUE(p.ready()) << p.stderr_text();
    std::string err = p.stderr_text();
    if (c.printed.empty()) {
      EXPECT_EQ(err.find("[global_hotkey]"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(c.printed), std::string::npos) << err;
      EXPECT_EQ(err.find("[global_hotkey] register"), std::string::npos) << err;
    }
    EXPECT_EQ(p.terminate(), 0);
  }
}

TEST(Startup, OpenLogDirStartsTheFileManagerOnTheFolder) {
  TempDir root;
  fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  fs::path record = root.path() / "opened.txt";
  {
    // Stands in for the system's opener and records its arguments, one to a line. It writes to a
    // .tmp name and renames it, so the record exists only once it is complete and the wait below
    // cannot read half of it. The stream is closed by the end of this block, because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp' && mv '" << record.string()
           << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ProgramOptions o;
  const char* path = std::getenv("PATH");
  // The folder comes first so that the script is found before any real opener. The rest of the
  // path stays, since the script itself needs mv.
  o.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  Program p(o, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();

  fs::path logs = p.data_dir() / "logs";
  fs::remove_all(logs);  // deleted while the program runs: opened again
  auto r = p.call("open_log_dir");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(fs::is_directory(logs));
  // The call can return before the script has run, so the record is awaited for up to 500 times 10
  // ms, about 5 seconds. If it never comes, the comparison below fails on an empty string.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An exact match: a second argument to the opener would add another line.
  EXPECT_EQ(read_file(record), logs.string() + "\n");
  EXPECT_EQ(p.terminate(), 0);
}

// ---- In-process pieces ------------------------------------------------------------------

TEST(SingleInstance, HandsOverToTheRunningCopy) {
  TempDir dir;
  fs::path socket = dir.path() / "com.kestrav.app.sock";
  // Carries the hand-over from the callback to the test. A promise can be set only once, so this
  // setup allows for a single hand-over.
  std::promise<platform::HandOver> received;
  auto first = platform::acquire_single_instance(socket, {}, [&](platform::HandOver h) { received.set_value(h); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::SingleInstanceGuard>>(*first));

  // An empty argument and one outside ASCII are included because both have to arrive unchanged and
  // in their places.
  platform::HandOver mine{{"kestrav", "--flag", "", "日本"}, "/some/folder"};
  // No callback is needed here: this caller gives its arguments away and never receives any.
  auto second = platform::acquire_single_instance(socket, mine, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<platform::HandedOver>(*second));
  auto fut = received.get_future();
  // The bounded wait turns a hand-over that got lost into a failure after 5 seconds; asking for
  // the value at once would hang the test.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto got = fut.get();
  EXPECT_EQ(got.args, mine.args);
  EXPECT_EQ(got.cwd, mine.cwd);

  first->emplace<platform::HandedOver>();  // the guard goes: socket removed
  EXPECT_FALSE(fs::exists(socket));
}

TEST(SingleInstance, ReplacesAStaleSocketFile) {
  TempDir dir;
  fs::path socket = dir.path() / "app.sock";
  {
    // A socket file nobody listens on, as a copy that crashed leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to fit into sun_path, 108 bytes on Linux with the ending null, so the temporary
    // folder must have a short name.
    std::strcpy(addr.sun_path, socket.c_str());
    // Binding creates the file and closing the descriptor does not remove it. As listen is never
    // called, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto r = platform::acquire_single_instance(socket, {}, nullptr);
  ASSERT_TRUE(r) << r.error();
  // Holding the guard means that this caller became the running copy and did not take the leftover
  // file for a live one.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<platform::SingleInstanceGuard>>(*r));
}

TEST(SingleInstance, RefusesAHandOverFromAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // The other user has to be able to pass through the folder to reach the socket at all.
  fs::permissions(dir.path(), fs::perms::all);
  fs::path socket = dir.path() / "app.sock";
  // Atomic because the callback may run on a thread other than the one that reads the count.
  std::atomic<int> calls{0};
  auto guard = platform::acquire_single_instance(socket, {}, [&](platform::HandOver) { ++calls; });
  ASSERT_TRUE(guard) << guard.error();
  fs::permissions(socket, fs::perms::all);  // reachable by anyone: only the peer check stands

  // The child leaves only through _exit, so it runs neither the destructors nor the exit handlers
  // it inherited; the guard among them would otherwise act on the parent's socket.
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the right to change the group is
    // lost. Statuses 2 and 3 stand for a test that could not be set up, 1 for a hand-over that was
    // answered.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    std::string msg = platform::encode_hand_over({{"x"}, "/"});
    // The running copy may close before all of it is sent: that is a refusal too.
    (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // Returns 0 when the other side closed and -1 when it reset the connection; both count as a
    // refusal, and only received bytes count as an answer.
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::_exit(n > 0 ? 1 : 0);  // 0: closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Leaves a callback that comes late the time to show up before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
}

TEST(SingleInstance, WireForm) {
  // The empty argument and the one with a space show that the encoding neither drops an argument
  // nor splits one.
  platform::HandOver h{{"a", "", "b c"}, "/w"};
  auto back = platform::decode_hand_over(platform::encode_hand_over(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_FALSE(platform::decode_hand_over("something else"));
  EXPECT_FALSE(platform::decode_hand_over("kestrav-handover-1\n/w"));  // cut short
  EXPECT_FALSE(platform::decode_hand_over("kestrav-handover-1\n"));
}

TEST(SecondInstance, FocusesThenRestoresTheMainWindow) {
  FakeApp app;
  on_second_instance(app, {"kestrav"}, "/");
  // The list is in the order of the calls: focus first, then unminimize.
  EXPECT_EQ(app.main_window()->calls(), (std::vector<std::string>{"set_focus", "unminimize"}));
  // From here the window's calls fail; there is nothing to compare, the hand-over just has to get
  // through without throwing.
  app.main_window()->fail_with("no");
  on_second_instance(app, {}, "");  // failures ignored
  // An app without a main window: the request ends quietly and no event is sent in its place.
  FakeApp windowless(false);
  on_second_instance(windowless, {}, "");
  EXPECT_TRUE(windowless.emitted().empty());
}

namespace {

std::mutex g_drop_mu;
// Collects the notes in the order in which things stop. It is not cleared anywhere, so the exact
// comparison in the exit hook's test relies on no other test adding to it.
std::vector<std::string> g_drops;

void note_drop(std::string what) {
  std::lock_guard l(g_drop_mu);
  g_drops.push_back(std::move(what));
}

// A watcher is stopped by destroying it, so the note is made in the destructor; the tasks below
// note the call to abort instead, and their destruction leaves no trace.
struct NoisyWatcher final : rule_engine::Watcher {
  explicit NoisyWatcher(std::string n) : name(std::move(n)) {}
  ~NoisyWatcher() override { note_drop("drop " + name); }
  std::string name;
};
struct NoisyTask final : rule_engine::TaskHandle {
  explicit NoisyTask(std::string n) : name(std::move(n)) {}
  void abort() override { note_drop("abort " + name); }
  std::string name;
};
struct NoisyTimer final : quick_launcher::TimerTask {
  void abort() override { note_drop("abort launcher"); }
};

// Fits any registry with a mutex mu and a map entries. An existing key keeps its old value, so the
// registries have to be free of these keys beforehand.
template <class R, class V>
void put(R& registry, const std::string& key, V value) {
  std::lock_guard l(registry.mu);
  registry.entries.emplace(key, std::move(value));
}

}  // namespace

TEST(ExitHook, EmptiesEveryRegistryInOrderAndSaysSo) {
  put(rule_engine::RULE_WATCHERS(), "r1", std::make_unique<NoisyWatcher>("rule watcher"));
  put(rule_engine::RULE_SCHEDULES(), "r1", std::make_unique<NoisyTask>("rule schedule"));
  put(rule_engine::INTERCEPT_WATCHERS(), "i1", std::make_unique<NoisyWatcher>("intercept watcher"));
  put(rule_engine::INTERCEPT_HASH_INDEX(), "abc", std::vector<rule_engine::IndexedPath>{{"/a", "i"}});
  // The test keeps its own share of the flag, so it can still be read after the registry has let
  // go of it.
  auto running = std::make_shared<std::atomic<bool>>(true);
  put(rule_engine::RULE_RUNNING_FLAGS(), "r1", running);
  put(rule_engine::RULE_STOP_FLAGS(), "r1", std::make_shared<std::atomic<bool>>(false));
  put(quick_launcher::LAUNCHER_SCHEDULES(), "l1", std::make_unique<NoisyTimer>());
  put(quick_launcher::LAUNCHER_IN_FLIGHT(), "l1", std::make_shared<std::atomic<bool>>(true));

  FakeApp app;
  ::testing::internal::CaptureStderr();
  on_exit_event(app);
  // Compares the whole output: the line appears once and nothing else is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kRuleEngineLine);

  // Only these four leave notes, so the order is checked for them; for the hash index and the
  // flags the checks below show just that they are empty.
  EXPECT_EQ(g_drops, (std::vector<std::string>{"drop rule watcher", "abort rule schedule", "drop intercept watcher",
                                               "abort launcher"}));
  EXPECT_TRUE(rule_engine::RULE_WATCHERS().entries.empty());
  EXPECT_TRUE(rule_engine::RULE_SCHEDULES().entries.empty());
  EXPECT_TRUE(rule_engine::INTERCEPT_WATCHERS().entries.empty());
  EXPECT_TRUE(rule_engine::INTERCEPT_HASH_INDEX().entries.empty());
  EXPECT_TRUE(rule_engine::RULE_RUNNING_FLAGS().entries.empty());
  EXPECT_TRUE(rule_engine::RULE_STOP_FLAGS().entries.empty());
  EXPECT_TRUE(quick_launcher::LAUNCHER_SCHEDULES().entries.empty());
  EXPECT_TRUE(quick_launcher::LAUNCHER_IN_FLIGHT().entries.empty());
  EXPECT_TRUE(running->load());  // a run in progress keeps its own flag
}

TEST(ContextThread, HasAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  // The variables are captured by reference and read right after the call, so it must not return
  // before the function has finished on the other thread.
  run_on_context_thread([&] {
    pthread_attr_t attr;
    // Fills in the attributes of the running thread and may allocate for them, hence the destroy
    // after use.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  // 8 shifted left by 20 is 8388608 bytes. A larger stack passes too, as the system may round the
  // size up.
  EXPECT_GE(stack, std::size_t{8} << 20);
  // 15 characters, the most Linux allows for a thread name besides the ending null; a longer name
  // could not be set.
  EXPECT_EQ(name, "kestrav-context");
}

TEST(WindowEffects, IconThenBothBackdropMessages) {
  FakeApp app;
  // Four bytes for each pixel of a 2 by 2 image, 16 in all.
  WindowIcon icon{std::vector<unsigned char>(4 * 2 * 2, 0xff), 2, 2};
  ::testing::internal::CaptureStderr();
  apply_window_effects(*app.main_window(), &icon);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Setting the icon is the only call that reaches the window: both backdrops are reported as
  // unavailable without touching it.
  EXPECT_EQ(app.main_window()->calls(), std::vector<std::string>{"set_icon 2x2"});
  // Compared as a whole, which also fixes the order: the second backdrop is tried after the first
  // has failed.
  EXPECT_EQ(err,
            "[window] Windows Mica 效果不可用（the Mica backdrop is not available on this system (it needs Windows "
            "11)），尝试 Acrylic 降级\n"
            "[window] Windows Acrylic 效果也不可用（已降级）: the Acrylic backdrop is not available on this system (it "
            "needs Windows 10 version 1809 or later)\n");
}
