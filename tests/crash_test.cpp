// The crash report (its text, its files, the panic path) and the log-folder commands.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "crash/crash_report.h"
#include "crash/log_dir.h"
#include "crash/panic.h"
#include "support/program.h"

using namespace kestrav;
namespace fs = std::filesystem;
using kestrav::testing::TempDir;

namespace {

// Gives the whole file as bytes. A file that can't be opened gives an empty string, so comparing
// the result with a non-empty report also fails when the file is missing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may stop being valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Two of these on the same variable in one scope unwind in reverse order, so the outer one puts
  // back the value from before the test.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set at all. That is kept apart from a variable set to an empty
  // value, which is restored as empty and not removed.
  std::optional<std::string> old_;
};

PanicInfo sample_info() {
  PanicInfo info;
  // The message holds a line break so that the tests see how a text of several lines appears in
  // the report.
  info.message = "index out of range\nsecond line";
  info.file = "src/modules/x.cpp";
  info.line = 12;
  info.column = 5;
  info.thread_name = "kestrav-worker";
  return info;
}

}  // namespace

TEST(CrashReport, TimeText) {
  struct Case {
    std::int64_t secs;
    const char* text;
  };
  // 86401 is one day of 86400 seconds plus 1 second. 1700000000 is 19675 days (1699920000) plus
  // 80000 seconds, which is 22:13:20. A time before 1970 is shown as second 0.
  for (const auto& c :
       {Case{0, "unix+0d 00:00:00 UTC"}, Case{86401, "unix+1d 00:00:01 UTC"}, Case{-5, "unix+0d 00:00:00 UTC"},
        Case{1700000000, "unix+19675d 22:13:20 UTC"}, Case{86399, "unix+0d 23:59:59 UTC"}}) {
    EXPECT_EQ(crash_time_text(c.secs), c.text) << c.secs;
  }
}

TEST(CrashReport, ReportLinesWithAndWithoutText) {
  PanicInfo info = sample_info();
  EXPECT_EQ(format_crash_report(info, 86401),
            "=== CRASH REPORT ===\n"
            "Time:     unix+1d 00:00:01 UTC\n"
            "Thread:   kestrav-worker\n"
            "Message:  panicked at src/modules/x.cpp:12:5:\nindex out of range\nsecond line\n"
            "Location: src/modules/x.cpp:12:5\n\n");
  // The message string is still filled in here. The flag alone must drop the text, and with it the
  // colon that ends the "panicked at" line.
  info.has_text = false;
  EXPECT_EQ(format_crash_report(info, 0),
            "=== CRASH REPORT ===\n"
            "Time:     unix+0d 00:00:00 UTC\n"
            "Thread:   kestrav-worker\n"
            "Message:  panicked at src/modules/x.cpp:12:5\n"
            "Location: src/modules/x.cpp:12:5\n\n");
}

TEST(CrashReport, HookAppendsToCrashLogAndWritesOneFilePerSecond) {
  TempDir dir;
  std::int64_t now = 86401;
  // The clock is passed in and reads `now` by reference, so assigning `now` later moves the time
  // of the same hook.
  PanicHook hook = crash_report_hook(dir.path(), [&] { return now; });
  PanicInfo first = sample_info();
  PanicInfo second = sample_info();
  second.message = "later";

  ::testing::internal::CaptureStderr();
  hook(first);
  hook(second);  // same second: shares the per-crash file
  std::string err = ::testing::internal::GetCapturedStderr();

  std::string a = format_crash_report(first, now), b = format_crash_report(second, now);
  // The error stream gets one more line break after each report than the files do.
  EXPECT_EQ(err, a + "\n" + b + "\n");
  EXPECT_EQ(read_file(dir.path() / "crash.log"), a + b);
  // crash.log is appended to and holds both reports, while the file named after the second is
  // rewritten and keeps just the later one.
  EXPECT_EQ(read_file(dir.path() / "crash_86401.log"), b);

  now = -100;  // a clock before 1970
  ::testing::internal::CaptureStderr();
  hook(first);
  (void)::testing::internal::GetCapturedStderr();
  // The clamp to 0 has to apply to the file name as well as to the time in the text.
  EXPECT_EQ(read_file(dir.path() / "crash_0.log"), format_crash_report(first, 0));
}

TEST(CrashReport, HookWithoutLogsFolderWritesOnlyTheErrorStream) {
  TempDir dir;
  fs::path missing = dir.path() / "logs";
  PanicHook hook = crash_report_hook(missing, [] { return std::int64_t{5}; });
  ::testing::internal::CaptureStderr();
  hook(sample_info());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("=== CRASH REPORT ==="), std::string::npos);
  // The hook must not create the folder; a missing one means the report goes to the error stream
  // alone.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(CrashReport, ThreadLabels) {
  EXPECT_EQ(current_thread_label(), "main");
  std::string unnamed, named;
  // On Linux a new thread starts with its creator's name, so this thread does have a system name.
  // The label must still say "unknown" until the thread is given a name of its own.
  std::thread([&] { unnamed = current_thread_label(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "kestrav-scan");
    named = current_thread_label();
  }).join();
  EXPECT_EQ(unnamed, "unknown");
  EXPECT_EQ(named, "kestrav-scan");
}

TEST(CrashReport, SourcePathsAreRelativeToTheTree) {
  // The tree's root as the compiler spells it: absolute, or relative when a compiler cache
  // rewrites the paths it is given.
  std::string_view self = __FILE__;
  // Cuts the known tail off this file's own path: "/k/tests/crash_test.cpp" leaves "/k/", and a
  // relative spelling leaves an empty root.
  std::string root(self.substr(0, self.size() - std::string_view("tests/crash_test.cpp").size()));
  EXPECT_EQ(source_relative_path(root + "src/lib.cpp"), "src/lib.cpp");
  // A path outside the tree comes back unchanged.
  EXPECT_EQ(source_relative_path("/usr/include/c++/12/bits/x.h"), "/usr/include/c++/12/bits/x.h");
}

// Death tests run their statement in a fresh copy of the test program, which makes its own
// fixture: the folder for the crash files is handed to it through the environment.
class CrashDeath : public ::testing::Test {
 protected:
  static constexpr const char* kDirVariable = "KESTRAV_CRASH_TEST_DIR";
  void SetUp() override {
    // Has to be set before the test body reaches EXPECT_EXIT, which is why it is done in SetUp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Found set in the child process, which then writes into the parent's folder. The parent can
    // read the crash files after the child has ended.
    if (const char* inherited = std::getenv(kDirVariable)) {
      logs_ = inherited;
    } else {
      own_ = std::make_unique<TempDir>();
      logs_ = own_->path();
      ::setenv(kDirVariable, logs_.c_str(), 1);
    }
  }
  void TearDown() override {
    // The process that made the folder also clears the variable. Left set, it would make the next
    // test's SetUp take a deleted folder for an inherited one.
    if (own_) ::unsetenv(kDirVariable);
  }
  // Null in the child, so the child does not delete the folder that its parent still has to read.
  std::unique_ptr<TempDir> own_;
  fs::path logs_;
};

TEST_F(CrashDeath, PanicRunsTheHookThenEndsTheProcess) {
  const fs::path logs = logs_;
  // The hook is set inside the statement, so it exists in the child alone and this process keeps
  // its own state. The pattern is matched against the child's error stream.
  EXPECT_EXIT(
      {
        set_panic_hook(crash_report_hook(logs));
        panic("the thing broke");
      },
      ::testing::ExitedWithCode(kPanicExitCode),
      "Thread:   main\nMessage:  panicked at tests/crash_test.cpp:[0-9]+:[0-9]+:\nthe thing broke\n");
  std::string log = read_file(logs / "crash.log");
  EXPECT_NE(log.find("Message:  panicked at tests/crash_test.cpp:"), std::string::npos) << log;
  // The child used the real clock, so the name of the per-crash file isn't known here and the
  // folder is searched for it. "crash.log" does not match because the prefix ends in an
  // underscore. After a single panic both files must hold the same text.
  bool per_crash = false;
  for (const auto& e : fs::directory_iterator(logs)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("crash_") && name.ends_with(".log")) per_crash = read_file(e.path()) == log;
  }
  EXPECT_TRUE(per_crash);
}

TEST_F(CrashDeath, UncaughtExceptionOnAnUnnamedThreadIsAPanic) {
  const fs::path logs = logs_;
  // The exception leaves the thread's function, which makes the runtime call std::terminate. The
  // installed handler turns that into a panic, so the process exits while `join` is still waiting.
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_hook(crash_report_hook(logs));
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(kPanicExitCode), "Thread:   unknown\nMessage:  panicked at .*uncaught exception: boom");
  EXPECT_NE(read_file(logs / "crash.log").find("uncaught exception: boom"), std::string::npos);
}

TEST_F(CrashDeath, PanicWithoutTextAndWithoutHook) {
  // The closing `$` checks that nothing follows the location line: no colon, no message and no
  // report.
  EXPECT_EXIT(panic_without_text(), ::testing::ExitedWithCode(kPanicExitCode),
              "thread 'main' panicked at tests/crash_test.cpp:[0-9]+:[0-9]+\n$");
}

TEST(LogDir, WithoutTheVariable) {
  ScopedEnv env(log_dir::kLogDirVariable, nullptr);
  EXPECT_EQ(log_dir::log_dir_path(), Json(""));
  bool spawned = false;
  // Takes the place of the program launch and records whether it was reached; without a folder the
  // command must fail before that.
  auto r = log_dir::open_log_dir_with([&](const std::vector<std::string>&) -> std::expected<void, std::string> {
    spawned = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "");
  EXPECT_FALSE(spawned);

  // The byte 0xff cannot occur in UTF-8, and a value that is not valid text counts as no folder at
  // all.
  ScopedEnv bad(log_dir::kLogDirVariable, "/tmp/\xff");
  EXPECT_EQ(log_dir::log_dir_path(), Json(""));
  EXPECT_EQ(log_dir::open_log_dir_with([](const auto&) -> std::expected<void, std::string> { return {}; }).error(), "");
}

TEST(LogDir, OpensTheFolderCreatingItWhenMissing) {
  TempDir dir;
  // Two levels are missing, so the command has to create the parents too.
  fs::path logs = dir.path() / "data" / "logs";
  ScopedEnv env(log_dir::kLogDirVariable, logs.c_str());
  EXPECT_EQ(log_dir::log_dir_path(), Json(logs.string()));

  std::vector<std::vector<std::string>> started;
  auto recorder = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
    started.push_back(argv);
    return {};
  };
  auto r = log_dir::open_log_dir_with(recorder);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_TRUE(fs::is_directory(logs));
  ASSERT_EQ(started.size(), 1u);
  // The folder is passed as an argument of its own and not as part of a shell line, so its
  // characters need no quoting.
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", logs.string()}));

  // The folder exists by now, so the launch is what fails, and its text is carried into the
  // answer.
  auto failed = log_dir::open_log_dir_with(
      [](const auto&) -> std::expected<void, std::string> { return std::unexpected("No such file (os error 2)"); });
  EXPECT_EQ(failed.error(), ": No such file (os error 2)");
}

TEST(LogDir, FolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file as the parent makes the creation fail with ENOTDIR, number 20 on Linux,
  // whatever rights the user running the test has.
  std::ofstream(dir.path() / "file") << "x";
  fs::path logs = dir.path() / "file" / "logs";
  ScopedEnv env(log_dir::kLogDirVariable, logs.c_str());
  auto r = log_dir::open_log_dir_with([](const auto&) -> std::expected<void, std::string> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ": Not a directory (os error 20)");
}
