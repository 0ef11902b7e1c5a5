/*
 * Runs the file guard module against real files in scratch folders, so that the results checked
 * are the ones the kernel gives: locks, links, full disks, frozen folders and moves between file
 * systems. Most tests build a small tree, call one guarded operation, then compare the exact
 * failure text, the bytes left at source and target, and the folder listing, where a forgotten
 * temporary would show. Waiting and copying are steered through the options, whose sleep, cancel
 * and after-chunk hooks let a test act in the middle of an operation. The protected list is shared
 * by the whole process, so tests that fill it have to empty it again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/seen_record.h"
#include "modules/file_guard/types.h"
#include "platform/durable_write.h"
#include "support/file_fixtures.h"

namespace fg = kestrav::file_guard;
namespace fs = std::filesystem;
using kestrav::testing::FrozenFolder;
using kestrav::testing::GrowingFile;
using kestrav::testing::HeldOpen;
using kestrav::testing::Mount;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Polls a few milliseconds apart, so that a stable file passes in about 10 ms.
fg::GuardOptions fast() {
  // Only the stability wait is tuned; the other options keep their defaults. A test that needs a
  // hook, a cancel token or a shorter deadline sets it on the copy it gets from here. The 5 s
  // timeout leaves room for a slow machine, since a quiet file needs just two pauses of 2 ms.
  fg::GuardOptions o;
  o.stable.timeout = std::chrono::milliseconds(5000);
  o.stable.interval = std::chrono::milliseconds(2);
  return o;
}

// Describes a link itself and not what it points to, which the move tests need when they inspect
// the item that arrived. A failed lstat is recorded as a test failure but does not stop the
// caller, which then reads the zeroed structure, so expect further mismatches after the first one.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Sorted because a directory iterator gives entries in no fixed order, and callers compare
// listings from before and after an operation. It lists one level, hidden names included, so a
// leftover temporary shows up. A folder that does not exist makes the iterator throw, which fails
// the test: callers also rely on that to know the folder was created.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// /dev/shm, when it is a file system other than the one holding the temporary folder.
bool have_second_volume() {
  // The folder test comes first, so the later probes are not run on a machine without /dev/shm.
  // The device comparison matters where the temporary folder is itself on that tmpfs: a plain
  // rename would then succeed and the copy-then-delete path would not be reached.
  const fs::path shm = "/dev/shm";
  return fs::is_directory(shm) && kestrav::testing::is_tmpfs(shm) &&
         kestrav::testing::device_of(shm) != kestrav::testing::device_of(fs::temp_directory_path());
}

}  // namespace

// ---- names and paths -------------------------------------------------------------------------

TEST(FileGuardPaths, LongFormIsTheAbsolutePathWithNothingResolved) {
  // Path equality compares component by component without touching the disk, so
  // "/data/../x/./a.txt" equals itself but not "/x/a.txt". The first check would therefore fail if
  // dots were folded, and the third if the case were changed. A relative path is just joined to
  // the current folder.
  EXPECT_EQ(fg::to_long_path("/data/../x/./a.txt"), fs::path("/data/../x/./a.txt"));
  EXPECT_EQ(fg::to_long_path("a.txt"), fs::current_path() / "a.txt");
  EXPECT_EQ(fg::to_long_path("../Up/B.TXT"), fs::current_path() / "../Up/B.TXT");
}

// Each row gives a name and the whole text expected for it. A name that breaks several rules would
// report one of them, so the rows pin the order within a rule as well as the wording, which
// callers see unchanged.
TEST(FileGuardNames, ValidateFileNameFollowsTheWindowsRulesInOrder) {
  const std::string n255(255, 'a');
  const std::string n256(256, 'b');
  // 1 byte, then 200 two-byte characters: byte 32 falls inside a character and is cut back.
  std::string wide = "a";
  // Makes 401 bytes but just 201 characters. Being refused shows that the limit of 255 counts
  // bytes. Of the 32 bytes quoted in the text, "a" and fifteen whole characters fit, 31 bytes in
  // all, which is why the expected text takes substr(1, 30).
  for (int i = 0; i < 200; ++i) wide += "é";
  struct Case {
    std::string name;
    std::string error;  // empty: valid
  };
  // Forbidden characters are looked for in the order of the rule's own list and not of the name:
  // "a*b<c" reports '<' although '*' stands first. Reserved names compare without case on the part
  // before the first dot, so "lpt9.tar.gz" is refused for "lpt9", while the stem of "CON .txt"
  // keeps its space and passes. COM0, LPT0 and COM10 are ordinary names, and byte 0x7f does not
  // count as a control character.
  const std::vector<Case> cases = {
      {"", "INVALID_FILENAME: "},
      {n255, ""},
      {n256, "FILENAME_TOO_LONG:  255 : " + std::string(32, 'b')},
      {wide, "FILENAME_TOO_LONG:  255 : a" + std::string(wide.substr(1, 30))},
      {"a*b<c", "INVALID_CHAR_IN_FILENAME: 文件名含非法字符 '<': a*b<c"},
      {"say \"hi\"", "INVALID_CHAR_IN_FILENAME: 文件名含非法字符 '\"': say \"hi\""},
      {"a:b|c", "INVALID_CHAR_IN_FILENAME: 文件名含非法字符 ':': a:b|c"},
      {"back\\slash", "INVALID_CHAR_IN_FILENAME: 文件名含非法字符 '\\': back\\slash"},
      {"tab\there", "INVALID_CHAR_IN_FILENAME: 文件名含控制字符: tab\there"},
      {"del\x7f", ""},
      {"name.", "INVALID_FILENAME: Windows 文件名不能以空格或点结尾: name."},
      {"name ", "INVALID_FILENAME: Windows 文件名不能以空格或点结尾: name "},
      {"con", "RESERVED_FILENAME: Windows 保留文件名: con"},
      {"Con.txt", "RESERVED_FILENAME: Windows 保留文件名: Con.txt"},
      {"lpt9.tar.gz", "RESERVED_FILENAME: Windows 保留文件名: lpt9.tar.gz"},
      {"COM1.txt", "RESERVED_FILENAME: Windows 保留文件名: COM1.txt"},
      {"nul", "RESERVED_FILENAME: Windows 保留文件名: nul"},
      {"CON .txt", ""},
      {"CONSOLE", ""},
      {"COM10", ""},
      {"COM0", ""},
      {"LPT0.txt", ""},
      {"报告 2024.pdf", ""},
  };
  for (const auto& c : cases) {
    auto r = fg::validate_file_name(c.name);
    if (c.error.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // asked of a result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The number goes before the last extension: "archive.tar.gz" becomes "archive.tar_1.gz". A
// leading dot starts an extension too when no other dot follows, so ".env" has an empty stem and
// turns into "_1.env", while ".a.b" has the stem ".a" and turns into ".a_1.b". Counting starts at
// 1 and stops at the first gap.
TEST(FileGuardNames, UniqueDestinationAnswersTheFirstFreeNameWithoutClaimingIt) {
  ScratchDir dir;
  struct Case {
    std::string source;
    std::vector<std::string> taken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt"}, "a_1.txt"},
      {"a.txt", {"a.txt", "a_1.txt", "a_2.txt"}, "a_3.txt"},
      {".env", {".env"}, "_1.env"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar_1.gz"},
      {"README", {"README"}, "README_1"},
      {".a.b", {".a.b"}, ".a_1.b"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh folder for each row, t0, t1 and so on, keeps the names taken in one row from
    // shifting the number expected in the next.
    const fs::path target = dir / ("t" + std::to_string(n++));
    fs::create_directory(target);
    for (const auto& t : c.taken) write_file(target / t, "taken");
    // No "src" folder exists. The source is used just for its last component, so the answer
    // depends on that name and on what the target folder holds.
    auto r = fg::unique_destination(dir / "src" / c.source, target);
    ASSERT_TRUE(r.has_value()) << c.source << ": " << r.error();
    EXPECT_EQ(*r, target / c.expected);
    EXPECT_FALSE(fs::exists(*r)) << "a name was claimed by an empty file";
    for (const auto& t : c.taken) EXPECT_EQ(read_file(target / t), "taken") << "a taken name was replaced";
  }
}

// Covers the ways in which no name can be answered: the path has no usable last component, the
// component breaks the naming rules, or the numbers run out. The root and a path ending in ".."
// both count as having no name.
TEST(FileGuardNames, UniqueDestinationFailures) {
  ScratchDir dir;
  auto no_name = fg::unique_destination("/", dir.path());
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error(), "INVALID_PATH: 无法获取文件名: /");
  auto dots = fg::unique_destination("some/dir/..", dir.path());
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error(), "INVALID_PATH: 无法获取文件名: some/dir/..");
  auto reserved = fg::unique_destination(dir / "aux.log", dir.path());
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), "RESERVED_FILENAME: Windows 保留文件名: aux.log");
  // Every name of the rule taken.
  const fs::path full = dir / "full";
  fs::create_directory(full);
  write_file(full / "a.txt", "");
  // Takes "a.txt" above and then a_1 up to the last number allowed, leaving no candidate. The
  // failure names the folder and not the file, since it is the folder that is crowded.
  for (int n = 1; n <= fg::kMaxNumberedNames; ++n) write_file(full / ("a_" + std::to_string(n) + ".txt"), "");
  auto conflict = fg::unique_destination(dir / "a.txt", full);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "DEST_CONFLICT: 目标目录中存在过多同名文件: " + full.string());
}

// Eight threads write ten files each under the same wanted name. Every commit has to end on a name
// of its own, so the 80 results are same.txt and same_1.txt to same_79.txt without a gap. A check
// of a free name followed by a separate write would let two threads pick the same one.
TEST(FileGuardNames, ConcurrentWritersNeverShareAName) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  std::vector<std::thread> threads;
  // One slot for each thread, made before the first thread starts and not resized afterwards. Each
  // thread appends to its own slot, so no lock is needed, and the main thread reads them after
  // joining.
  std::vector<std::vector<fs::path>> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto names = fg::free_names(dir / "src" / "same.txt", dir / "out");
        // Failures inside the thread are skipped and not asserted here; each one leaves a result
        // out, so the count of 80 below catches it.
        if (!names) continue;
        auto file = kestrav::platform::DurableFile::create(names->first());
        if (!file) continue;
        const std::string content = "content";
        if (!file->write(std::as_bytes(std::span(content.data(), content.size())))) continue;
        // The name picked earlier may have gone to another thread by now. The commit is therefore
        // given the source of further names, and what it returns is the name it really took, which
        // can differ from names->first().
        if (auto r = file->commit_new(names->source())) got[t].push_back(*r);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<fs::path> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // The set drops equal paths, so 80 means that no two commits reported the same name. The folder
  // count further down is a separate check: it shows that nothing besides the 80 results is left
  // there.
  EXPECT_EQ(all.size(), 80u);
  EXPECT_TRUE(all.contains(dir / "out" / "same.txt"));
  EXPECT_TRUE(all.contains(dir / "out" / "same_79.txt"));
  for (const auto& p : all) EXPECT_EQ(read_file(p), "content") << p;
  EXPECT_EQ(names_in(dir / "out").size(), 80u) << "a temporary was left";
}

// ---- lock test and stability ------------------------------------------------------------------

TEST(FileGuardLock, AnotherDescriptorMakesAFileLocked) {
  ScratchDir dir;
  const fs::path file = dir / "f.bin";
  write_file(file, "data");
  EXPECT_TRUE(fg::is_file_unlocked(file));
  {
    // A descriptor opened just for reading is enough to make the file count as locked. The braces
    // end the holder's life before the next check, and the later EXPECT_TRUE shows that the answer
    // follows the descriptor and leaves nothing behind on the file.
    HeldOpen reader(file, O_RDONLY);
    EXPECT_FALSE(fg::is_file_unlocked(file));
  }
  {
    HeldOpen writer(file, O_WRONLY);
    EXPECT_FALSE(fg::is_file_unlocked(file));
  }
  EXPECT_TRUE(fg::is_file_unlocked(file));
  // For a folder, a missing path and a pipe the answer is also false. False thus means "not shown
  // to be free" and not "somebody has it open", which is why deleting a folder through
  // safe_remove_file reports FILE_IN_USE.
  EXPECT_FALSE(fg::is_file_unlocked(dir.path()));
  EXPECT_FALSE(fg::is_file_unlocked(dir / "missing"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(fg::is_file_unlocked(dir / "pipe"));  // answered without blocking on the pipe
}

TEST(FileGuardLock, OpeningAFileWhileItIsProbedIsHarmless) {
  // Opening a file breaks the probe's short lease, which signals the prober's process.
  ScratchDir dir;
  const fs::path file = dir / "shared.bin";
  write_file(file, "data");
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  // The answers are thrown away because either one can be right while the other thread opens and
  // closes the file. What counts is that the process lives through the loop: the default action of
  // the signal sent for a broken lease is to end the process.
  for (int i = 0; i < 20000; ++i) (void)fg::is_file_unlocked(file);
  stop = true;
  opener.join();
  // Checked after the join, when no other descriptor can be open, so here there is just one right
  // answer.
  EXPECT_TRUE(fg::is_file_unlocked(file));
}

// The first poll has nothing to compare with, and two more must find the file unchanged, which
// gives two pauses. The policy is left at its defaults, so the hook also pins the default interval
// of 500 ms.
TEST(FileGuardStable, UntouchedFileNeedsTwoStablePolls) {
  ScratchDir dir;
  const fs::path file = dir / "f.txt";
  write_file(file, "abc");
  int sleeps = 0;
  fg::StablePolicy p;
  // Replaces the real pause, so the test takes no second of waiting. It counts the calls instead.
  p.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(500));
    ++sleeps;
  };
  EXPECT_TRUE(fg::wait_until_stable(file, p).has_value());
  EXPECT_EQ(sleeps, 2);  // three polls
}

// The file gets four more bytes in every pause, so each poll sees a new size and the run of quiet
// polls cannot build up. The wait then ends by its deadline, with the text for a changing size and
// not the one for a lock.
TEST(FileGuardStable, GrowingFileTimesOutAsStillWriting) {
  ScratchDir dir;
  const fs::path file = dir / "growing.log";
  write_file(file, "x");
  fg::StablePolicy p;
  p.timeout = std::chrono::milliseconds(60);
  p.sleep = [&](std::chrono::milliseconds) {
    std::ofstream(file, std::ios::app) << "more";
    // A short real sleep lets the clock reach the 60 ms deadline after some thirty rounds at most,
    // instead of appending as fast as the machine can. The deadline is measured in real time even
    // when the sleep hook is replaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  auto r = fg::wait_until_stable(file, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FILE_STILL_WRITING: file size still changing after 0.06s: " + file.string());
}

// The size stays the same all along, so the quiet polls are reached and the lock test alone keeps
// the wait from succeeding. Which condition failed decides the text: FILE_IN_USE here,
// FILE_STILL_WRITING for a growing file. The timeout is printed in seconds without trailing zeros,
// 1000 ms as "1s" and 60 ms as "0.06s".
TEST(FileGuardStable, HeldOpenFileTimesOutAsInUse) {
  ScratchDir dir;
  const fs::path file = dir / "held.db";
  write_file(file, "x");
  HeldOpen other(file, O_RDWR);
  fg::StablePolicy p;
  p.timeout = std::chrono::milliseconds(1000);
  p.interval = std::chrono::milliseconds(5);
  auto r = fg::wait_until_stable(file, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FILE_IN_USE: file is locked by another process, timed out after 1s: " + file.string());
}

// A link succeeds without a single pause, even when it points to nothing, since it is moved or
// deleted as a link and its target's content does not matter. A path that is missing at the first
// poll fails without a pause as well, which the same failing hook proves.
TEST(FileGuardStable, LinksReturnAtOnceAndVanishedFilesStopAtOnce) {
  ScratchDir dir;
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fg::StablePolicy p;
  p.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "a link must not be polled"; };
  EXPECT_TRUE(fg::wait_until_stable(dir / "dangling", p).has_value());

  auto missing = fg::wait_until_stable(dir / "missing.txt", p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FILE_NOT_FOUND: " + (dir / "missing.txt").string());

  const fs::path file = dir / "goes.txt";
  write_file(file, "x");
  fg::StablePolicy removing;
  int sleeps = 0;
  // Takes the file away during the first pause, so the second poll is the one that finds it gone.
  // One pause in total shows that the wait does not run on to its deadline for a file that cannot
  // come back.
  removing.sleep = [&](std::chrono::milliseconds) {
    ++sleeps;
    fs::remove(file);
  };
  auto vanished = fg::wait_until_stable(file, removing);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "FILE_NOT_FOUND: " + file.string());
  EXPECT_EQ(sleeps, 1);
}

// Five quiet files waited for one after another would need two pauses each, ten in all. A watch
// polls the files still to come during the pauses of the current one, so later files arrive with
// quiet polls already counted. The running total in sleeps is the measure: it may grow only where
// a file really has to start over.
TEST(FileGuardStableWatch, WaitsPollTheFilesThatComeNextAndEachKeepsItsOwnTest) {
  ScratchDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(dir / ("f" + std::to_string(i) + ".txt"));
    write_file(files.back(), "abc");
  }
  const fs::path held = dir / "held.db";
  write_file(held, "x");
  int sleeps = 0;
  fg::StablePolicy p;
  p.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(500));
    ++sleeps;
  };
  fg::StableWatch watch(p);
  // The files are added in the order in which their turns come, and a held file is among them, so
  // that polling along also meets one that is not ready. It must not slow the others or fail their
  // waits.
  for (const auto& f : files) watch.add(f);
  watch.add(held);
  // A policy that leads wait_until_stable through the watch. Code that already takes a policy can
  // so profit from the shared polls without knowing of the watch.
  const fg::StablePolicy through = watch.policy();

  // The first wait takes its three polls; the files after it are polled along.
  EXPECT_TRUE(fg::wait_until_stable(files[0], through).has_value());
  EXPECT_EQ(sleeps, 2);
  // Their third poll is their own: no pause.
  EXPECT_TRUE(fg::wait_until_stable(files[1], through).has_value());
  EXPECT_EQ(sleeps, 2);
  // A file written to after its quiet polls starts its test over.
  std::ofstream(files[2], std::ios::app) << "more";
  EXPECT_TRUE(fg::wait_until_stable(files[2], through).has_value());
  // The append spoils the two polls counted so far. The turn's first poll becomes the new starting
  // point and two pauses follow, which takes the total from 2 to 4.
  EXPECT_EQ(sleeps, 4);
  // One that vanished before its turn stops its wait as a single wait does.
  fs::remove(files[3]);
  // The result has two layers. The outer one is empty when the watch does not hold the path, and
  // the inner one is the outcome of the wait, so both have to be tested before the error is read.
  auto gone = watch.wait(files[3]);
  ASSERT_TRUE(gone.has_value());
  ASSERT_FALSE(*gone);
  EXPECT_EQ(gone->error(), "FILE_NOT_FOUND: " + files[3].string());
  EXPECT_TRUE(fg::wait_until_stable(files[4], through).has_value());
  EXPECT_EQ(sleeps, 4);
  // A path the watch does not hold waits on its own.
  const fs::path other = dir / "other.txt";
  write_file(other, "o");
  EXPECT_FALSE(watch.wait(other).has_value());
  EXPECT_TRUE(fg::wait_until_stable(other, through).has_value());
  // The file was not added, so nothing was polled ahead for it and it pays its own two pauses,
  // from 4 to 6.
  EXPECT_EQ(sleeps, 6);

  // The deadline starts with the file's own wait, and the texts are the single wait's.
  fg::StablePolicy short_wait;
  short_wait.timeout = std::chrono::milliseconds(200);
  short_wait.interval = std::chrono::milliseconds(5);
  fg::StableWatch busy(short_wait);
  busy.add(held);
  HeldOpen holder(held, O_RDWR);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than the timeout
  const auto started = std::chrono::steady_clock::now();
  auto r = fg::wait_until_stable(held, busy.policy());
  // A deadline counted from add() would have passed during the 300 ms sleep and the wait would end
  // at once. Lasting at least the full 200 ms shows that the time starts with the wait itself.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FILE_IN_USE: file is locked by another process, timed out after 0.2s: " + held.string());
}

// A cancellation ends a wait within a poll, alone or through a watch, before or during the wait;
// the real pause (half a second) is cut short. The wait's deadline is the default 30 s.
TEST(FileGuardStable, ACancelledWaitEndsAtOnceAndLeavesTheFile) {
  ScratchDir dir;
  const fs::path file = dir / "download.part";
  write_file(dir / "quiet.txt", "q");
  std::atomic<bool> stop{false};
  // Held by pointer so that the writing can be ended before the test does: the last wait below
  // needs the file to be quiet, while the four cancelled waits need it to change.
  auto download = std::make_unique<GrowingFile>(file);
  struct Case {
    const char* label;
    bool watched;
    bool before;  // cancelled before the wait starts
  };
  for (const auto& c : {Case{"alone", false, false}, Case{"watched", true, false}, Case{"cancelled first", false, true},
                        Case{"watched, cancelled first", true, true}}) {
    SCOPED_TRACE(c.label);
    // The flag is shared by all rows and still true from the one before, so it is set anew each
    // time. For the rows cancelled first it is true before the wait takes its first poll.
    stop = c.before;
    fg::StablePolicy p;
    p.cancelled = [&] { return stop.load(); };
    fg::StableWatch watch(p);
    watch.add(file);
    watch.add(dir / "quiet.txt");  // polled along while the file waits
    const fg::StablePolicy used = c.watched ? watch.policy() : p;
    std::thread stopper;
    if (!c.before) {
      stopper = std::thread([&] {
        // With the default pause of 500 ms the flag changes about 200 ms into the second pause.
        // The growing file cannot have settled by then, so the cancellation is the thing that ends
        // the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop = true;
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto r = fg::wait_until_stable(file, used);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the assertions, because a failed ASSERT leaves the function and destroying a
    // thread that is still joinable ends the whole process. In the rows cancelled first no thread
    // was started and there is nothing to join.
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "WAIT_CANCELLED: stopped while waiting for the file to become stable: " + file.string());
    // Callers tell a stop from a failure through is_stopped. A timeout must not count as one,
    // which the check after the loop covers.
    EXPECT_TRUE(fg::is_stopped(r.error()));
    // Far below the 30 s deadline, even on a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  download.reset();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fg::is_stopped("FILE_STILL_WRITING: file size still changing after 30s: x"));

  // A token that never fires leaves the wait as it was.
  fg::StablePolicy quiet;
  quiet.cancelled = [] { return false; };
  quiet.interval = std::chrono::milliseconds(2);
  EXPECT_TRUE(fg::wait_until_stable(file, quiet).has_value());
}

// ---- folders ----------------------------------------------------------------------------------

TEST(FileGuardFolders, EnsureDirCreatesChainsAndRefusesFiles) {
  // Creating is repeatable: a folder that is already there is a success, whether it was made by
  // this call or is a parent from an earlier one.
  ScratchDir dir;
  EXPECT_TRUE(fg::ensure_dir(dir / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(fg::ensure_dir(dir / "a").has_value());

  write_file(dir / "file", "x");
  // A file standing at the wanted path and a file standing higher up give the same reason, error
  // 20. The text names the path that was asked for and not the part that is in the way.
  auto on_file = fg::ensure_dir(dir / "file");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), "MKDIR_FAILED: " + (dir / "file").string() + " (Not a directory (os error 20))");
  auto below_file = fg::ensure_dir(dir / "file" / "sub");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(),
            "MKDIR_FAILED: " + (dir / "file" / "sub").string() + " (Not a directory (os error 20))");

  fs::create_directory(dir / "frozen");
  // Makes the folder refuse new entries for as long as the object lives. ok() tells whether that
  // could be arranged on this machine; without it the refusal below would prove nothing. Lack of
  // permission has a code of its own and carries no system error text.
  FrozenFolder frozen(dir / "frozen");
  ASSERT_TRUE(frozen.ok());
  auto denied = fg::ensure_dir(dir / "frozen" / "new");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "PERMISSION_DENIED_MKDIR: " + (dir / "frozen" / "new").string());
}

// ---- copies -----------------------------------------------------------------------------------

TEST(FileGuardCopy, CopiesEveryChunkAndEmptyFiles) {
  ScratchDir dir;
  // Two full buffers and a rest of 12345 bytes take three rounds, so a loop that stops after the
  // first chunk, or drops or pads the short last one, would change the bytes or the count
  // returned.
  const std::string big = kestrav::testing::pattern_bytes(2 * fg::kCopyBufferSize + 12345, 7);
  write_file(dir / "big", big);
  auto n = fg::copy_in_chunks(dir / "big", dir / "big.copy");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(read_file(dir / "big.copy"), big);

  write_file(dir / "empty", "");
  // No chunk is read at all here, yet the destination must still be created, with a count of 0
  // that is a success and not a failure.
  auto zero = fg::copy_in_chunks(dir / "empty", dir / "empty.copy");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  EXPECT_EQ(fs::file_size(dir / "empty.copy"), 0u);
}

TEST(FileGuardCopy, OpenFailuresNameTheirPath) {
  ScratchDir dir;
  auto missing = fg::copy_in_chunks(dir / "missing", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "OPEN_FAILED: " + (dir / "missing").string() + " (No such file or directory (os error 2))");
  auto folder = fg::copy_in_chunks(dir.path(), dir / "out");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "OPEN_FAILED: " + dir.path().string() + " (Is a directory (os error 21))");

  // A link put in place of the destination is not followed: its target stays as it was.
  write_file(dir / "src", "new content");
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "dest");
  auto linked = fg::copy_in_chunks(dir / "src", dir / "dest");
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error(), StartsWith("CREATE_FAILED: " + (dir / "dest").string() + " ("));
  // Error 40 is what Linux answers when an open that must not follow links meets one as the last
  // component. The check leaves out the wording in front of the number. The victim's content is
  // the real point: opening through the link would have emptied it.
  EXPECT_THAT(linked.error(), HasSubstr("(os error 40)"));
  EXPECT_EQ(read_file(dir / "victim"), "precious");
}

// A stop set during a copy (a large file's copy to a folder, over a file, or the copy half of a
// move onto another file system) ends it before the next chunk: the source, a file it was to
// replace and the target folder are as they were, and the text says the task stopped.
TEST(FileGuardCopy, AStopEndsTheCopyBetweenChunksAndChangesNothing) {
  // Mounting needs rights the test may not have. The result is then empty and the two cases on the
  // ordinary disk still run; the move is added further down when there is a second file system.
  auto other = Mount::tmpfs("64m");
  ScratchDir dir, out;
  // Four chunks, three full ones and a rest of 1000 bytes. With the stop set after the first,
  // three are still to come, so a chunk count of 1 shows that the flag is looked at between chunks
  // and not just at the end.
  const std::string body = kestrav::testing::pattern_bytes(3 * fg::kCopyBufferSize + 1000, 7);
  write_file(dir / "film.mkv", body);
  write_file(out / "older.mkv", "older");
  struct Case {
    std::string label;
    std::function<fg::Outcome<fs::path>(const fg::GuardOptions&)> run;
    fs::path folder;
  };
  std::vector<Case> cases = {
      {"copy", [&](const fg::GuardOptions& o) { return fg::safe_copy(dir / "film.mkv", out.path(), o); }, out.path()},
      {"copy over",
       [&](const fg::GuardOptions& o) { return fg::safe_copy_over(dir / "film.mkv", out / "older.mkv", false, o); },
       out.path()},
  };
  if (other) {
    cases.push_back({"move across volumes",
                     [&](const fg::GuardOptions& o) { return fg::safe_move(dir / "film.mkv", other->path(), false, o); },
                     other->path()});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = names_in(c.folder);
    bool stop = false;
    int chunks = 0;
    fg::GuardOptions o = fast();
    o.stable.cancelled = [&] { return stop; };
    // The same flag serves the stability wait and the copy. Setting it from this hook, and not
    // before the call, lets the wait finish first, so that COPY_CANCELLED is reported and not
    // WAIT_CANCELLED.
    o.after_chunk = [&](std::uint64_t) {
      ++chunks;
      stop = true;
    };
    auto r = c.run(o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "COPY_CANCELLED: stopped during the copy, nothing was changed: " + (dir / "film.mkv").string());
    EXPECT_TRUE(fg::is_stopped(r.error()));
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(read_file(dir / "film.mkv"), body);
    EXPECT_EQ(read_file(out / "older.mkv"), "older");
    // Compared with the listing taken before the run and not with a fixed one, because two of the
    // cases share a folder that already holds a file.
    EXPECT_EQ(names_in(c.folder), before);  // no copy, no temporary
  }
  EXPECT_FALSE(fg::is_stopped("COPY_FAILED: x"));
}

// 512 KiB cannot fit on a 64 KiB file system, so the write fails partway through. The same
// shortage is met by the plain chunk copy, the guarded copy and the move, and each must clear away
// what it had written.
TEST(FileGuardCopy, FullDestinationFailsAndKeepsTheSource) {
  auto small = Mount::tmpfs("64k");
  if (!small) GTEST_SKIP() << "needs root to mount a small tmpfs";
  ScratchDir dir;
  const std::string content = kestrav::testing::pattern_bytes(512 * 1024, 3);
  write_file(dir / "report.pdf", content);

  auto chunks = fg::copy_in_chunks(dir / "report.pdf", small->path() / "direct");
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error(),
            "WRITE_FAILED: " + (small->path() / "direct").string() + " (No space left on device (os error 28))");
  // The partial file is removed although the caller chose its name. Left behind, it would look
  // like a finished copy and keep its space on the full disk.
  EXPECT_FALSE(fs::exists(small->path() / "direct"));

  auto copy = fg::safe_copy(dir / "report.pdf", small->path() / "in", fast());
  ASSERT_FALSE(copy);
  // The text names the place where the copy was meant to end up, not a temporary. The folder "in"
  // was created on the way and stays, empty.
  EXPECT_THAT(copy.error(), StartsWith("WRITE_FAILED: " + (small->path() / "in" / "report.pdf").string()));
  EXPECT_TRUE(names_in(small->path() / "in").empty());

  auto move = fg::safe_move(dir / "report.pdf", small->path() / "in", true, fast());
  ASSERT_FALSE(move);
  EXPECT_THAT(move.error(), StartsWith("WRITE_FAILED: "));
  EXPECT_TRUE(names_in(small->path() / "in").empty());
  // The move deletes its source after a complete copy, so a failed write has to leave it whole.
  EXPECT_EQ(read_file(dir / "report.pdf"), content);
}

// Missing folders of the target are created, and a second copy of the same file does not replace
// the first but takes the next number.
TEST(FileGuardCopy, SafeCopyTakesAFreeNameAndKeepsTheSource) {
  ScratchDir dir;
  write_file(dir / "a.txt", "alpha");
  auto first = fg::safe_copy(dir / "a.txt", dir / "out" / "deep", fast());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "out" / "deep" / "a.txt");
  auto second = fg::safe_copy(dir / "a.txt", dir / "out" / "deep", fast());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir / "out" / "deep" / "a_1.txt");
  EXPECT_EQ(read_file(*first), "alpha");
  EXPECT_EQ(read_file(*second), "alpha");
  EXPECT_EQ(read_file(dir / "a.txt"), "alpha");
}

// ---- moves ------------------------------------------------------------------------------------

TEST(FileGuardMove, RenameOnOneVolumeKeepsTimestampsAndCreatesTheTarget) {
  ScratchDir dir;
  fs::create_directory(dir / "y");
  write_file(dir / "f.txt", "body");
  // The arguments are modification time, access time and nanoseconds. The two times differ, so
  // mixing them up would be noticed. The move below is not asked to carry times over, yet they
  // survive, because a rename keeps the same file and changes just its name.
  kestrav::testing::set_times(dir / "f.txt", 1'000'000'000, 1'100'000'000, 123);
  auto r = fg::safe_move(dir / "f.txt", dir / "y" / "new" / "deeper", false, fast());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir / "y" / "new" / "deeper" / "f.txt");
  EXPECT_FALSE(fs::exists(dir / "f.txt"));
  // Read before anything opens the moved file, since reading its content could change the access
  // time checked below.
  struct stat st = lstat_of(*r);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123);
  EXPECT_EQ(st.st_atim.tv_sec, 1'100'000'000);
}

// The existing file keeps both its name and its content; the arriving one is the one that gets the
// number.
TEST(FileGuardMove, NameClashTakesANumberedName) {
  ScratchDir dir;
  fs::create_directory(dir / "to");
  write_file(dir / "to" / "doc.md", "existing");
  write_file(dir / "doc.md", "moving");
  auto r = fg::safe_move(dir / "doc.md", dir / "to", false, fast());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir / "to" / "doc_1.md");
  EXPECT_EQ(read_file(dir / "to" / "doc.md"), "existing");
  EXPECT_EQ(read_file(dir / "to" / "doc_1.md"), "moving");
}

TEST(FileGuardMove, TargetInsideTheSourceAndUnresolvablePathsAreRefused) {
  ScratchDir dir;
  fs::create_directory(dir / "x");
  write_file(dir / "x" / "f.txt", "keep");
  // The refusal shows resolved paths, and the temporary folder may itself lie behind a link, so
  // the expected text has to start from the canonical form too.
  const fs::path canon = fs::canonical(dir / "x" / "f.txt");
  // "sub" does not exist. The target is resolved as far as it exists, here up to the file itself,
  // and the rest is added, which gives a path below the source. The source path as its own target
  // is refused for the same reason.
  auto inside = fg::safe_move(dir / "x" / "f.txt", dir / "x" / "f.txt" / "sub", false, fast());
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "TARGET_IS_SUBPATH: 目标目录是源路径的子目录，禁止操作: " + canon.string() + " -> " +
                                (canon / "sub").string());
  auto itself = fg::safe_move(dir / "x" / "f.txt", dir / "x" / "f.txt", false, fast());
  ASSERT_FALSE(itself);
  EXPECT_THAT(itself.error(), StartsWith("TARGET_IS_SUBPATH: "));
  EXPECT_EQ(read_file(dir / "x" / "f.txt"), "keep");

  // The source is resolved before the stability wait, so a missing one is reported as a path that
  // cannot be resolved and not as FILE_NOT_FOUND.
  auto missing = fg::safe_move(dir / "nope.txt", dir / "out", false, fast());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "PATH_CANONICALIZE_FAILED: 无法规范化源路径 " + (dir / "nope.txt").string() +
                                 " (No such file or directory (os error 2))");

  // A relative target is climbed part by part until something exists. When even its first part
  // does not, the climb ends without an ancestor; the current folder is not taken as one.
  auto no_ancestor = fg::safe_move(dir / "x" / "f.txt", "no-such-first-part-9f3/deeper", false, fast());
  ASSERT_FALSE(no_ancestor);
  EXPECT_EQ(no_ancestor.error(), "PATH_CANONICALIZE_FAILED: 目标目录无有效祖先 no-such-first-part-9f3/deeper");
  EXPECT_EQ(read_file(dir / "x" / "f.txt"), "keep");
}

// The link arrives with the same stored path and the file it points to stays where it was.
// Following the link would have moved the target's content under the link's name.
TEST(FileGuardMove, SymlinkIsMovedAsALink) {
  ScratchDir dir;
  write_file(dir / "target.txt", "t");
  fs::create_symlink(dir / "target.txt", dir / "link");
  fs::create_directory(dir / "to");
  auto r = fg::safe_move(dir / "link", dir / "to", false, fast());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_symlink(dir / "to" / "link"));
  EXPECT_EQ(fs::read_symlink(dir / "to" / "link"), dir / "target.txt");
  EXPECT_EQ(read_file(dir / "target.txt"), "t");
}

// Gives each test two scratch folders on different file systems, where a rename between them fails
// and a move has to copy and then delete. Skipping in SetUp keeps the test body from running, so
// the bodies may use other_ without checking that it holds a value.
class FileGuardCrossVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_second_volume()) GTEST_SKIP() << "no second file system (/dev/shm) on this machine";
    other_.emplace("/dev/shm");
  }
  // Optional because the folder can be made only once the second file system is known to be there.
  std::optional<ScratchDir> other_;
  ScratchDir disk_;
};

TEST_F(FileGuardCrossVolume, CopyThenDeleteCarriesTimestampsAndPermissionsWhenAsked) {
  const fs::path src = other_->path() / "photo.jpg";
  // One full buffer and 99 bytes more, so that the copy needs a second, short chunk.
  const std::string body = kestrav::testing::pattern_bytes(fg::kCopyBufferSize + 99, 11);
  write_file(src, body);
  ::chmod(src.c_str(), 0640);
  kestrav::testing::set_times(src, 1'500'000'000, 1'500'000'100, 777);
  auto r = fg::safe_move(src, disk_ / "archive", true, fast());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, disk_ / "archive" / "photo.jpg");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(*r), body);
  struct stat st = lstat_of(*r);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 777);
  // The mask drops the file type bits that st_mode also holds, leaving the permission bits set by
  // chmod.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Without the setting the copy has the times of the copy.
  const fs::path src2 = disk_ / "notes.txt";
  write_file(src2, "n");
  kestrav::testing::set_times(src2, 1'500'000'000, 1'500'000'000);
  auto r2 = fg::safe_move(src2, other_->path() / "to", false, fast());
  ASSERT_TRUE(r2) << r2.error();
  // The source was dated 1,500,000,000, so a time past 1,600,000,000 can come only from the moment
  // of the copy.
  EXPECT_GT(lstat_of(*r2).st_mtim.tv_sec, 1'600'000'000);
  EXPECT_FALSE(fs::exists(src2));
}

TEST_F(FileGuardCrossVolume, HeldOpenSourceIsNotMoved) {
  const fs::path src = other_->path() / "busy.db";
  write_file(src, "busy");
  HeldOpen other(src, O_RDWR);
  fg::GuardOptions o = fast();
  // Short, because the file stays open for the whole test and the wait has to run into its
  // deadline.
  o.stable.timeout = std::chrono::milliseconds(50);
  // The stability wait itself sees the lock first.
  auto r = fg::safe_move(src, disk_ / "to", false, o);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("FILE_IN_USE: file is locked by another process, timed out after "));
  EXPECT_EQ(read_file(src), "busy");

  // A link is not waited for; once its rename fails, the lock test on what it points to stops the
  // copy, and the claimed name is given back.
  const fs::path link = other_->path() / "busy.lnk";
  fs::create_symlink(src, link);
  auto via_link = fg::safe_move(link, disk_ / "to", false, o);
  ASSERT_FALSE(via_link);
  // The text names the link, the path the caller gave, although the file behind it is the one held
  // open. Its ending differs from that of a timed-out wait, which tells the two lock checks apart.
  EXPECT_EQ(via_link.error(), "FILE_IN_USE: file is locked by another process, cannot move: " + link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(names_in(disk_ / "to").empty());
}

TEST_F(FileGuardCrossVolume, SourceThatCannotBeDeletedKeepsNoCopy) {
  fs::create_directory(disk_ / "locked");
  const fs::path src = disk_ / "locked" / "keep.bin";
  write_file(src, "payload");
  // Nothing can be taken out of the frozen folder, so the copy succeeds and then the delete fails.
  // The move has to take its copy back: otherwise the file would stand in both places after a move
  // reported as failed.
  FrozenFolder frozen(disk_ / "locked");
  ASSERT_TRUE(frozen.ok());
  auto r = fg::safe_move(src, other_->path() / "to", false, fast());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PERMISSION_DENIED_DELETE_SRC: " + src.string());
  EXPECT_TRUE(names_in(other_->path() / "to").empty());
  EXPECT_EQ(read_file(src), "payload");
}

// The source's folder becomes a link to an outside folder while the move waits for the file to
// settle: the copy would read the outside file through the path, so it is dropped, and neither
// file is touched.
TEST_F(FileGuardCrossVolume, SourceFolderSwappedForALinkIsNeitherCopiedNorDeleted) {
  fs::create_directories(disk_ / "sub");
  fs::create_directories(disk_ / "outside");
  // Both files are eight bytes long, so a comparison of sizes would not notice the exchange; what
  // differs is which file the path leads to.
  write_file(disk_ / "sub" / "f.bin", "scanned!");
  write_file(disk_ / "outside" / "f.bin", "outside!");
  fg::GuardOptions o = fast();
  bool swapped = false;
  o.stable.sleep = [&](std::chrono::milliseconds) {
    // The hook runs in every pause, but the swap may happen just once: a second rename would try
    // to put the new link over the folder moved aside and throw. Returning without sleeping also
    // keeps the wait short.
    if (swapped) return;
    fs::rename(disk_ / "sub", disk_ / "sub.away");
    fs::create_directory_symlink(disk_ / "outside", disk_ / "sub");
    swapped = true;
  };
  auto r = fg::safe_move(disk_ / "sub" / "f.bin", other_->path() / "to", false, o);
  // Checked first, so that the test cannot pass on a run in which the wait took no pause and
  // nothing was exchanged.
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PATH_CHANGED: the path changed since the scan, nothing was touched: " +
                           (disk_ / "sub" / "f.bin").string() + " (the item is not the one that was scanned)");
  EXPECT_TRUE(names_in(other_->path() / "to").empty());
  EXPECT_EQ(read_file(disk_ / "outside" / "f.bin"), "outside!");
  EXPECT_EQ(read_file(disk_ / "sub.away" / "f.bin"), "scanned!");

  // Swapped before the move starts: refused at once, naming the reason.
  auto again = fg::safe_move(disk_ / "sub" / "f.bin", other_->path() / "to", false, fast());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "PATH_CHANGED: the path changed since the scan, nothing was touched: " +
                               (disk_ / "sub" / "f.bin").string() + " (a folder on the path is a symbolic link: " +
                               (disk_ / "sub").string() + ")");
  EXPECT_EQ(read_file(disk_ / "outside" / "f.bin"), "outside!");
}

// The source changes right after the first chunk, in three ways that need different evidence: more
// bytes, a new time with the same size, and another file under the same name. All three end with
// the same text, the source kept and no copy.
TEST_F(FileGuardCrossVolume, SourceChangedDuringTheCopyIsKeptAndTheCopyDropped) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string error;  // before the path
  };
  const std::vector<Case> cases = {
      // The copy reads what was appended: the file is not the one the copy began with.
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "late line"; },
       "COPY_VERIFY_FAILED: source modified during copy: "},
      {"same size, new bytes",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(0);
         f << "Z";
         // Closed before the time is set. The buffered byte is written at the latest on closing,
         // and a write after set_times would replace the chosen time with the present one.
         f.close();
         kestrav::testing::set_times(p, 1'700'000'123, 1'700'000'123);
       },
       "COPY_VERIFY_FAILED: source modified during copy: "},
      {"replaced",
       [](const fs::path& p) {
         write_file(p.string() + ".new", "other");
         fs::rename(p.string() + ".new", p);
       },
       "COPY_VERIFY_FAILED: source modified during copy: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = other_->path() / "live.log";
    write_file(src, "first line\n");
    kestrav::testing::set_times(src, 1'600'000'000, 1'600'000'000);
    fg::GuardOptions o = fast();
    bool changed = false;
    o.after_chunk = [&](std::uint64_t) {
      // The change is made after the first chunk and not again. In the growing case the added
      // bytes make further chunks, and without the exchange each of them would append more.
      if (!std::exchange(changed, true)) c.change(src);
    };
    auto r = fg::safe_move(src, disk_ / c.what, true, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error + src.string());
    EXPECT_TRUE(fs::exists(src));
    EXPECT_TRUE(names_in(disk_ / c.what).empty());
    // The next row writes its source anew instead of rewriting a file left in the state of the
    // last one.
    fs::remove(src);
  }
}

// Another program saves the file in place (a database, a VM disk) after the copy's first chunk:
// a copy into a folder, a copy over an older file, a move onto another file system and a copy in
// chunks all leave no copy under any name and no temporary, the older file stays, and the source
// holds that program's bytes. A save that puts the old last-write time back is told by the
// change time.
TEST_F(FileGuardCrossVolume, ASaveInPlaceDuringACopyLeavesNoCopy) {
  const fs::path src = disk_ / "db.sqlite";
  const fs::path out = disk_ / "out";
  fs::create_directories(out);
  const std::string body = kestrav::testing::pattern_bytes(3 * fg::kCopyBufferSize + 4096, 21);
  // The save is large enough to leave marks in the content that a comparison of bytes cannot miss.
  // A copy that read on after it would hold bytes from before and after the save, a state the file
  // itself was never in.
  const std::string head(1 << 20, 'H'), tail(1 << 20, 'T');
  // Each answers the failure text, or "" when it succeeded.
  auto text_of = [](const auto& r) { return r ? std::string() : r.error(); };
  struct Case {
    std::string label;
    std::function<std::string()> run;
    fs::path folder;
  };
  const std::vector<Case> cases = {
      {"copy", [&] { return text_of(fg::safe_copy(src, out, fast())); }, out},
      {"copy over", [&] { return text_of(fg::safe_copy_over(src, out / "older.sqlite", true, fast())); }, out},
      {"move across volumes", [&] { return text_of(fg::safe_move(src, other_->path() / "moved", true, fast())); },
       other_->path() / "moved"},
      {"copy in chunks", [&] { return text_of(fg::copy_in_chunks(src, out / "direct.sqlite")); }, out},
  };
  // Made ahead of the loop, since the listing before the run would throw for a folder that does
  // not exist yet.
  fs::create_directories(other_->path() / "moved");
  for (bool keep_time : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (keep_time ? ", old time put back" : ""));
      write_file(src, body);
      // A fixed old time in every round. With keep_time the save puts it back, so size and
      // modification time both match what they were before the copy, and the change time is what
      // remains to give the save away.
      kestrav::testing::set_times(src, 1'600'000'000, 1'600'000'000);
      write_file(out / "older.sqlite", "older");
      const auto before = names_in(c.folder);
      std::string newest;
      // The action runs when the copy passes the named point, for as long as this object lives. It
      // is set up after the files are reset and goes at the end of the round, so it meets the run
      // and nothing else.
      kestrav::testing::AtPausePoint save(
          "copy-after-first-chunk", [&] { newest = kestrav::testing::save_in_place(src, head, tail, keep_time); });
      const std::string error = c.run();
      // An ASSERT, because with no passage the save did not happen and the checks below would say
      // nothing about it.
      ASSERT_EQ(save.passages(), 1);
      EXPECT_EQ(error, "COPY_VERIFY_FAILED: source modified during copy: " + src.string());
      EXPECT_TRUE(fg::changed_while_copied(error));
      EXPECT_NE(newest, body);
      EXPECT_EQ(read_file(src), newest);
      EXPECT_EQ(names_in(c.folder), before);
      EXPECT_EQ(read_file(out / "older.sqlite"), "older");
    }
  }
  // The text begins with the same code but tells of a size mismatch. changed_while_copied must go
  // by more than the code, since it marks a source that was busy.
  EXPECT_FALSE(fg::changed_while_copied("COPY_VERIFY_FAILED: 大小不匹配 src=1 copied=2: x"));

  // Quiet again, each copies the newest bytes.
  const std::string newest = read_file(src);
  ASSERT_TRUE(fg::safe_copy(src, out, fast()));
  // Arrives under the plain name, which is still free because none of the failed rounds left a
  // copy behind.
  EXPECT_EQ(read_file(out / "db.sqlite"), newest);
  ASSERT_TRUE(fg::safe_move(src, other_->path() / "moved", true, fast()));
  EXPECT_EQ(read_file(other_->path() / "moved" / "db.sqlite"), newest);
}

// Once the move's copy stands under its name, right before its source goes, another program saves
// the source in place (putting its old last-write time back or not): the source stays whole with
// that program's bytes and the copy goes again, so a rule may try once more. When that program
// wrote to the fresh copy as well, the copy stays too and the answer says where (a rule does not
// try again then).
TEST_F(FileGuardCrossVolume, ASaveInPlaceRightBeforeTheSourceGoesKeepsTheSource) {
  const fs::path src = disk_ / "db.sqlite";
  const fs::path to = other_->path() / "moved";
  const fs::path copy = to / "db.sqlite";
  const std::string body = kestrav::testing::pattern_bytes(2 * fg::kCopyBufferSize + 17, 22);
  const std::string head(4096, 'H'), tail(4096, 'T');
  struct Case {
    std::string label;
    bool keep_time;
    bool copy_written;
  };
  for (const Case& c : std::vector<Case>{{"saved", false, false},
                                         {"saved, old time put back", true, false},
                                         {"saved, and the copy written too", false, true}}) {
    SCOPED_TRACE(c.label);
    // Starts every round without a target folder, so the copy gets the unnumbered name that the
    // path above expects.
    fs::remove_all(to);
    write_file(src, body);
    std::string newest, copy_now;
    kestrav::testing::AtPausePoint save("move-before-source-removed", [&] {
      // Proves the moment: the complete copy already has its final name while the source still
      // exists. The assertion sits in a lambda, so its failure leaves the lambda and not the test.
      ASSERT_EQ(read_file(copy), body);
      newest = kestrav::testing::save_in_place(src, head, tail, c.keep_time);
      // Head and tail are exchanged for the copy, so its bytes differ from those of the saved
      // source and the checks below cannot confuse the two.
      if (c.copy_written) copy_now = kestrav::testing::save_in_place(copy, tail, head);
    });
    auto r = fg::safe_move(src, to, false, fast());
    ASSERT_EQ(save.passages(), 1);
    ASSERT_FALSE(r);
    const std::string changed = "COPY_VERIFY_FAILED: source modified during copy: " + src.string();
    if (c.copy_written) {
      EXPECT_EQ(r.error(), changed + "; both stand: the copy is at " + copy.string());
      // The text starts exactly like the one that allows another try, and only the added ending
      // differs. Trying again would make a second copy beside the one that already stands.
      EXPECT_FALSE(fg::changed_while_copied(r.error()));
      EXPECT_EQ(names_in(to), std::vector<std::string>{"db.sqlite"});
      EXPECT_EQ(read_file(copy), copy_now);
    } else {
      EXPECT_EQ(r.error(), changed);
      EXPECT_TRUE(fg::changed_while_copied(r.error()));
      EXPECT_TRUE(names_in(to).empty());
    }
    EXPECT_EQ(read_file(src), newest);
    // The source's own folder holds just the source, so nothing set aside during the move was left
    // there.
    EXPECT_EQ(names_in(disk_.path()), std::vector<std::string>{"db.sqlite"});
  }
  // Not saved: the source goes.
  fs::remove_all(to);
  // An action that does nothing. The move goes through with it in place, which shows that the
  // failures above come from the saves and not from stopping at this point.
  kestrav::testing::AtPausePoint nothing("move-before-source-removed", [] {});
  ASSERT_TRUE(fg::safe_move(src, to, false, fast()));
  EXPECT_EQ(nothing.passages(), 1);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(names_in(to), std::vector<std::string>{"db.sqlite"});
}

TEST_F(FileGuardCrossVolume, FullVolumeAsTargetKeepsTheSource) {
  auto small = Mount::tmpfs("32k");
  if (!small) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // The source lies on one mounted file system and the target on another, much smaller one. The
  // 300 KiB do not fit into 32 KiB, and the failed copy may cost neither the source nor leave a
  // part of itself.
  const fs::path src = other_->path() / "video.mp4";
  const std::string body = kestrav::testing::pattern_bytes(300 * 1024, 5);
  write_file(src, body);
  auto r = fg::safe_move(src, small->path(), true, fast());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("WRITE_FAILED: " + (small->path() / "video.mp4").string()));
  EXPECT_EQ(read_file(src), body);
  EXPECT_TRUE(names_in(small->path()).empty());
}

// ---- permanent delete -------------------------------------------------------------------------

TEST(FileGuardRemove, DeletesFilesAndLinksButNothingHeldOpen) {
  ScratchDir dir;
  // Here a missing file is an error. safe_delete treats the same case as done, so the two cannot
  // be exchanged without looking at the caller.
  auto missing = fg::safe_remove_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "FILE_NOT_FOUND: " + (dir / "missing").string());

  write_file(dir / "busy", "b");
  {
    HeldOpen other(dir / "busy", O_RDONLY);
    // An open for reading is enough to refuse the delete, although Linux itself would allow the
    // name to be removed. The braces end the hold, and the same call then succeeds.
    auto busy = fg::safe_remove_file(dir / "busy");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(),
              "FILE_IN_USE: file is locked by another process, cannot delete: " + (dir / "busy").string());
    EXPECT_TRUE(fs::exists(dir / "busy"));

    // A link is deleted without the lock test, and its target stays.
    fs::create_symlink(dir / "busy", dir / "link");
    EXPECT_TRUE(fg::safe_remove_file(dir / "link").has_value());
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "busy"));
  }
  EXPECT_TRUE(fg::safe_remove_file(dir / "busy").has_value());
  EXPECT_FALSE(fs::exists(dir / "busy"));

  // The lock test answers false for a folder, and the delete passes that on as "in use". The
  // folder stays.
  fs::create_directory(dir / "folder");
  auto folder = fg::safe_remove_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "FILE_IN_USE: file is locked by another process, cannot delete: " + (dir / "folder").string());

  write_file(dir / "readonly", "r");
  ::chmod((dir / "readonly").c_str(), 0444);
  // Removing a name needs write permission on the folder, not on the file, so mode 0444 does not
  // stand in the way. The frozen folder below is the opposite case.
  EXPECT_TRUE(fg::safe_remove_file(dir / "readonly").has_value());

  fs::create_directory(dir / "frozen");
  write_file(dir / "frozen" / "f", "f");
  FrozenFolder frozen(dir / "frozen");
  ASSERT_TRUE(frozen.ok());
  auto denied = fg::safe_remove_file(dir / "frozen" / "f");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "PERMISSION_DENIED_DELETE: " + (dir / "frozen" / "f").string());
}

// ---- protected paths --------------------------------------------------------------------------

TEST(FileGuardProtected, NormalizedKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Users\\A\\", "c:/users/a"},
      {"C:/Users/A///", "c:/users/a"},
      {"C:\\", "c:"},
      {"/", ""},
      {"/Home/Ünïcode/ÆØÅ/", "/home/ünïcode/æøå"},
      {"/ΟΔΟΣ/ΣΑΣ", "/οδος/σας"},
      {"/DATA/İSTANBUL", "/data/i\xcc\x87stanbul"},
      {"\\\\?\\C:\\Data", "//?/c:/data"},
      {"/a/./../B", "/a/./../b"},
      {"/bad\xff/X", "/bad\xff/x"},
  };
  for (const auto& [in, key] : cases) EXPECT_EQ(fg::normalize_protected_path(in), key) << in;
}

// An entry covers exactly its own path. Neither a file inside "C:\Data" nor the root above it is
// protected, while case, the kind of slash and a trailing one make no difference.
TEST(FileGuardProtected, LookupMatchesTheExactPathInAnySpelling) {
  fg::replace_protected_paths({fg::normalize_protected_path("C:\\Data"), fg::normalize_protected_path("/srv/Share")});
  EXPECT_TRUE(fg::is_protected("C:\\Data"));
  EXPECT_TRUE(fg::is_protected("c:/data"));
  EXPECT_TRUE(fg::is_protected("C:\\DATA\\"));
  EXPECT_FALSE(fg::is_protected("C:\\Data\\report.txt"));
  EXPECT_FALSE(fg::is_protected("C:\\"));
  EXPECT_TRUE(fg::is_protected(fs::path("/SRV/share/")));
  EXPECT_FALSE(fg::is_protected("/srv"));

  // Insert and remove tell whether the list changed, so the second call of each kind answers false
  // without being a failure.
  EXPECT_TRUE(fg::insert_protected_path("/x"));
  EXPECT_FALSE(fg::insert_protected_path("/x"));
  EXPECT_TRUE(fg::is_protected("/X"));
  EXPECT_TRUE(fg::remove_protected_path("/x"));
  EXPECT_FALSE(fg::remove_protected_path("/x"));
  EXPECT_FALSE(fg::is_protected("/X"));

  fg::replace_protected_paths({"/only"});
  EXPECT_FALSE(fg::is_protected("c:/data"));
  EXPECT_EQ(fg::PROTECTED_PATHS().size(), 1u);
  // Empties the list for the tests that run after this one in the same process.
  fg::replace_protected_paths({});
}

// The form is computed from the path's text and the links among its folders. The last name is kept
// as it stands, so a link stays distinct from its target, and parts that do not exist are carried
// over behind the deepest folder that does.
TEST(FileGuardProtected, CanonicalFormFoldsDotsAndResolvesTheParentOnly) {
  ScratchDir dir;
  // The temporary folder may be reached through a link. Starting from its real path keeps that
  // link out of the expected values.
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "F");
  fs::create_directory_symlink(real / "F", real / "L");
  write_file(real / "F" / "target.txt", "t");
  fs::create_symlink(real / "F" / "target.txt", real / "F" / "ln");
  // In the second row "sub" does not exist and still folds away with the ".." behind it, together
  // with the doubled and the trailing slash. Case is left alone here; lower-casing belongs to the
  // key.
  const std::pair<std::string, std::string> cases[] = {
      {(real / "F/./keep.txt").string(), (real / "F/keep.txt").string()},
      {(real / "F//sub/../keep.txt/").string(), (real / "F/keep.txt").string()},
      {(real / "L/keep.txt").string(), (real / "F/keep.txt").string()},  // a linked parent is resolved
      {(real / "L").string(), (real / "L").string()},                    // the final name is not followed
      {(real / "F/ln").string(), (real / "F/ln").string()},
      {(real / "L/missing/deeper/x").string(), (real / "F/missing/deeper/x").string()},  // as far as it exists
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fg::canonical_protected_form(in), out) << in;
}

TEST(FileGuardProtected, AnySpellingOfTheSameItemIsProtected) {
  ScratchDir dir;
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "F");
  fs::create_directory_symlink(real / "F", real / "L");
  write_file(real / "F" / "keep.txt", "k");
  write_file(real / "F" / "target.txt", "t");
  fs::create_symlink(real / "F" / "target.txt", real / "F" / "ln");

  // Entries as a user may type them; each must cover the plain path, and the plain entry must
  // cover each spelling.
  for (const std::string spelling : {"F/./keep.txt", "L/keep.txt", "F/sub/../KEEP.TXT"}) {
    // The entry keeps the typed spelling and its canonical form, and a lookup has to match by
    // either. Both directions are tried because the odd spelling can come from the list or from
    // the path about to be deleted.
    fg::replace_protected_entries({fg::protected_entry_for((real / spelling).string())});
    EXPECT_TRUE(fg::is_protected(real / "F" / "keep.txt")) << spelling;
    fg::replace_protected_entries({fg::protected_entry_for((real / "F" / "keep.txt").string())});
    EXPECT_TRUE(fg::is_protected(real / spelling)) << spelling;
  }
  // A link is judged as itself: protecting the target does not protect a link to it.
  fg::replace_protected_entries({fg::protected_entry_for((real / "F" / "target.txt").string())});
  EXPECT_FALSE(fg::is_protected(real / "F" / "ln"));
  EXPECT_FALSE(fg::is_protected(real / "F" / "keep.txt"));

  // Two entries sharing a canonical key: removing one leaves the other's protection.
  fg::replace_protected_entries({});
  // The typed spellings give two different keys, so both inserts succeed although they lead to the
  // same file. Removal goes by the typed key and takes one entry; the canonical key must stay in
  // force while the other still needs it. After the second removal the list is empty again.
  ASSERT_TRUE(fg::insert_protected_entry(fg::protected_entry_for((real / "F/./keep.txt").string())));
  ASSERT_TRUE(fg::insert_protected_entry(fg::protected_entry_for((real / "L/keep.txt").string())));
  EXPECT_TRUE(fg::remove_protected_path(fg::normalize_protected_path((real / "L/keep.txt").string())));
  EXPECT_TRUE(fg::is_protected(real / "F" / "keep.txt"));
  EXPECT_TRUE(fg::remove_protected_path(fg::normalize_protected_path((real / "F/./keep.txt").string())));
  EXPECT_FALSE(fg::is_protected(real / "F" / "keep.txt"));
  EXPECT_FALSE(fg::is_protected(real / "F/./keep.txt"));
}

// ---- guarded delete ---------------------------------------------------------------------------

class FileGuardDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trash of this test: a home trash inside its scratch folder.
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv that follows may invalidate the pointer getenv returned.
    if (old) saved_ = old;
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  // Restores the variable for the tests that follow, telling one that was unset from one that was
  // set to an empty value, and clears the shared list even when the test body stopped at a failed
  // assertion.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    fg::replace_protected_paths({});
  }
  ScratchDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(FileGuardDelete, ProtectedPathIsRefusedEvenWhenMissing) {
  write_file(dir_ / "Keep.txt", "k");
  // The entry differs from the file in case and ends with a slash, so the refusal below also shows
  // that lookups go through the normalized key.
  fg::replace_protected_paths({fg::normalize_protected_path((dir_ / "KEEP.TXT").string() + "/")});
  for (bool to_trash : {true, false}) {
    auto r = fg::safe_delete(dir_ / "Keep.txt", to_trash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (dir_ / "Keep.txt").string());
  }
  EXPECT_TRUE(fs::exists(dir_ / "Keep.txt"));
  fg::replace_protected_paths({fg::normalize_protected_path((dir_ / "gone").string())});
  // Without the entry this call would succeed, since a missing item counts as deleted. The refusal
  // shows that protection is looked up before the item is.
  auto gone = fg::safe_delete(dir_ / "gone", false);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), StartsWith("PROTECTED_FILE: "));
}

TEST_F(FileGuardDelete, ProtectionCannotBeSidesteppedThroughALinkedFolder) {
  const fs::path real = fs::canonical(dir_.path());
  fs::create_directories(real / "F");
  fs::create_directory_symlink(real / "F", real / "L");
  write_file(real / "F" / "keep.txt", "k");
  fg::replace_protected_entries({fg::protected_entry_for((real / "F" / "keep.txt").string())});
  for (const fs::path& via : {real / "L" / "keep.txt", real / "F" / "." / "keep.txt"}) {
    auto r = fg::safe_delete(via, false);
    ASSERT_FALSE(r) << via;
    // The text repeats the path the caller used, not the folder it resolves to or the entry that
    // matched.
    EXPECT_EQ(r.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + via.string());
  }
  EXPECT_TRUE(fs::exists(real / "F" / "keep.txt"));
}

// Where a file's content is about to be overwritten, a protected file is recognised by what it
// is: a second name of it is refused, a file that merely shares the spelling's folder is not.
TEST_F(FileGuardDelete, ProtectedContentIsRecognisedUnderAnotherName) {
  const fs::path real = fs::canonical(dir_.path());
  fs::create_directories(real / "Keep");
  fs::create_directories(real / "Other");
  write_file(real / "Keep" / "Tax.txt", "tax");
  // A second name of the same file: same device and inode, and a write through either name changes
  // the content of both.
  fs::create_hard_link(real / "Keep" / "Tax.txt", real / "Other" / "copy.txt");
  write_file(real / "Other" / "own.txt", "own");
  // Stored lower-cased, the key alone would not reach the file on a case-sensitive disk: the
  // spelling it was given with does.
  fg::replace_protected_entries({fg::protected_entry_for((real / "Keep" / "Tax.txt").string())});
  // Records which files the entries stand for at this moment. Being non-empty shows that the entry
  // was found on disk.
  const auto ids = fg::ProtectedIdentities::now();
  EXPECT_FALSE(ids.empty());
  struct Case {
    fs::path path;
    bool refused;
  };
  for (const Case& c : {Case{real / "Other" / "copy.txt", true}, Case{real / "Keep" / "Tax.txt", true},
                        Case{real / "Other" / "own.txt", false}}) {
    auto st = kestrav::platform::stat_path(c.path, false);
    ASSERT_TRUE(st) << c.path;
    auto r = fg::refuse_protected_content(c.path, *st, ids);
    EXPECT_EQ(!r, c.refused) << c.path;
    // The same verdict is expected from the call that takes just the path. The first form works
    // from a stat and a snapshot already at hand, so many paths can be judged without looking up
    // the entries each time.
    EXPECT_EQ(!fg::refuse_protected_target(c.path), c.refused) << c.path;
    if (!r) {
      EXPECT_EQ(r.error(), "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + c.path.string());
    }
  }
  // Deleting the second name leaves the content with the protected one: not refused by identity.
  EXPECT_TRUE(fg::refuse_protected(real / "Other" / "copy.txt"));
}

// The guarded layer's own removers refuse a protected file too: the permanent delete, and a copy
// that would replace it.
TEST_F(FileGuardDelete, RemoversBelowTheGuardedDeleteRefuseProtectedFiles) {
  // Both files are read back at the end: a refused replacement must leave the new file in place as
  // well as the protected one.
  write_file(dir_ / "keep.txt", "keep");
  write_file(dir_ / "new.txt", "new");
  fg::replace_protected_entries({fg::protected_entry_for((dir_ / "keep.txt").string())});
  const std::string refused = "PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " + (dir_ / "keep.txt").string();
  auto removed = fg::safe_remove_file(dir_ / "keep.txt");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), refused);
  auto over = fg::safe_copy_over(dir_ / "new.txt", dir_ / "keep.txt", false);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), refused);
  EXPECT_EQ(read_file(dir_ / "keep.txt"), "keep");
  EXPECT_EQ(read_file(dir_ / "new.txt"), "new");
}

TEST_F(FileGuardDelete, MissingItemCountsAsDeletedButAnUnreadableOneDoesNot) {
  EXPECT_TRUE(fg::safe_delete(dir_ / "never-existed", true).has_value());
  EXPECT_TRUE(fg::safe_delete(dir_ / "never-existed", false).has_value());
  // Nothing had to be moved, so the trash folder was not even created.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "Trash"));

  // A name of 300 bytes is longer than the file system accepts, so the lookup fails without
  // telling whether such an item exists. Only a clear "not there" counts as deleted. The code of
  // the failure depends on the mode, DELETE_FAILED or TRASH_CANNOT_ACCESS.
  const fs::path too_long = dir_ / std::string(300, 'n');
  auto permanent = fg::safe_delete(too_long, false);
  ASSERT_FALSE(permanent);
  EXPECT_EQ(permanent.error(), "DELETE_FAILED: " + too_long.string() + " (File name too long (os error 36))");
  auto trash = fg::safe_delete(too_long, true);
  ASSERT_FALSE(trash);
  EXPECT_EQ(trash.error(), "TRASH_CANNOT_ACCESS: " + too_long.string() + " (File name too long (os error 36))");
}

// Whatever is neither a regular file nor a folder gets the same refusal, so the pipe is reported
// with the text for links too. Neither mode touches the link or what lies behind it.
TEST_F(FileGuardDelete, LinksAreRefusedInBothModes) {
  write_file(dir_ / "target", "t");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "folder-link");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  for (const char* name : {"link", "folder-link", "pipe"}) {
    for (bool to_trash : {true, false}) {
      auto r = fg::safe_delete(dir_ / name, to_trash);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(),
                "SYMLINK_REFUSED: refusing to delete symlink, handle it manually: " + (dir_ / name).string());
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "folder-link"));
  EXPECT_EQ(read_file(dir_ / "target"), "t");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

// The guarded delete passes on the text of the remover below it, and the same call succeeds once
// the other descriptor is closed.
TEST_F(FileGuardDelete, PermanentDeleteGoesThroughTheLockTest) {
  write_file(dir_ / "open.txt", "o");
  {
    HeldOpen other(dir_ / "open.txt", O_RDONLY);
    auto r = fg::safe_delete(dir_ / "open.txt", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "FILE_IN_USE: file is locked by another process, cannot delete: " + (dir_ / "open.txt").string());
    EXPECT_TRUE(fs::exists(dir_ / "open.txt"));
  }
  EXPECT_TRUE(fg::safe_delete(dir_ / "open.txt", false).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "open.txt"));
}

TEST_F(FileGuardDelete, FolderGoesToTheTrashWithItsContent) {
  fs::create_directories(dir_ / "work" / "project" / "src");
  write_file(dir_ / "work" / "project" / "src" / "main.c", "int main;");
  write_file(dir_ / "work" / "project" / "README", "r");
  // A relative path is taken from the current folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_ / "work");
  auto r = fg::safe_delete("project", true);
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dir_ / "work" / "project"));
  const fs::path trash = dir_ / "data" / "Trash";
  // The data folder did not exist and was created on the way, open to its owner and nobody else.
  EXPECT_EQ(fs::status(dir_ / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(trash / "files" / "project" / "src" / "main.c"), "int main;");
  const std::string info = read_file(trash / "info" / "project.trashinfo");
  // The record keeps the absolute place of origin, with the parent folder resolved, although the
  // call was given just "project". Without it the item could not be put back.
  EXPECT_THAT(info, HasSubstr("Path=" + fs::canonical(dir_ / "work").string() + "/project\n"));
}

// ---- scan records -----------------------------------------------------------------------------

TEST(FileGuardScanRecord, ExtensionRules) {
  // The text after the last dot, lower-cased by the Unicode rules. A dot at the very start does
  // not count, so ".gitignore" has no extension while ".env.LOCAL" has "local". "name." has an
  // extension that is empty, which is not the same as having none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Photo.JPEG", "jpeg"},  {"Makefile", std::nullopt}, {".gitignore", std::nullopt}, {"archive.tar.gz", "gz"},
      {"name.", ""},           {"..", std::nullopt},       {"报告.PDF", "pdf"},          {"Ünï.ÄΣB", "äσb"},
      {".env.LOCAL", "local"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(fg::extension_of(name), ext) << name;
}

TEST(FileGuardScanRecord, BuiltFromAFileWithTimesRoundedDownAndNeverNegative) {
  ScratchDir dir;
  const fs::path old_file = dir / "Old.TXT";
  write_file(old_file, "12345");
  // The arguments are modification and access time in seconds, both before 1970. The record holds
  // no negative times, so both come out as 0 and not as huge unsigned numbers.
  kestrav::testing::set_times(old_file, -86'400, -10);  // 1969-12-31
  auto old_info = fg::file_info_for(old_file);
  ASSERT_TRUE(old_info);
  EXPECT_EQ(old_info->path, old_file.string());
  EXPECT_EQ(old_info->name, "Old.TXT");
  EXPECT_EQ(old_info->size, 5u);
  EXPECT_EQ(old_info->extension, "txt");
  EXPECT_EQ(old_info->modified, 0);
  EXPECT_EQ(old_info->accessed, 0);

  const fs::path early = dir / "early";
  write_file(early, "");
  // The fraction is dropped and not rounded: 1.9 s gives 1.
  kestrav::testing::set_times(early, 1, 2, 900'000'000);  // 1970-01-01 00:00:01.9
  auto early_info = fg::file_info_for(early);
  ASSERT_TRUE(early_info);
  EXPECT_EQ(early_info->modified, 1);
  EXPECT_EQ(early_info->accessed, 2);
  EXPECT_EQ(early_info->extension, std::nullopt);

  // A byte that is not valid UTF-8 is replaced by the three-byte replacement character, since the
  // record has to travel as JSON text. The path in the record then no longer opens the file. The
  // extension is unaffected.
  auto bad = fg::make_file_info("/data/bad\xff.Bin", 1, 0, 0, 0, 0);
  EXPECT_EQ(bad.path, "/data/bad\xEF\xBF\xBD.Bin");
  EXPECT_EQ(bad.name, "bad\xEF\xBF\xBD.Bin");
  EXPECT_EQ(bad.extension, "bin");
  EXPECT_FALSE(fg::file_info_for(dir / "missing"));
}

TEST(FileGuardScanRecord, JsonFormKeepsItsKeysInOrder) {
  fg::FileInfo a{"/d/Photo.JPEG", "Photo.JPEG", 10, "jpeg", 100, 200};
  fg::FileInfo b{"/d/Makefile", "Makefile", 0, std::nullopt, 1, 2};
  // The largest 64-bit unsigned value. Going through a signed or a floating-point number would
  // change its digits in the output.
  fg::FileInfo c{"/d/x.y", "x.y", 18'446'744'073'709'551'615u, "y", 0, 0};
  kestrav::Json result = kestrav::Json::object();
  // Set before the files are written, which shows that write_files adds its key after those
  // already there. An absent extension is written as null, and an empty list still gives the
  // "files" key.
  result["count"] = 3;
  fg::write_files(result, {a, b, c});
  EXPECT_EQ(
      result.dump(),
      R"({"count":3,"files":[)"
      R"({"path":"/d/Photo.JPEG","name":"Photo.JPEG","size":10,"extension":"jpeg","modified":100,"accessed":200},)"
      R"({"path":"/d/Makefile","name":"Makefile","size":0,"extension":null,"modified":1,"accessed":2},)"
      R"({"path":"/d/x.y","name":"x.y","size":18446744073709551615,"extension":"y","modified":0,"accessed":0}]})");
  kestrav::Json empty = kestrav::Json::object();
  fg::write_files(empty, {});
  EXPECT_EQ(empty.dump(), R"({"files":[]})");
}

TEST(FileGuardScanRecord, ReadBackFromTheFrontEnd) {
  auto full = fg::read_file_info(
      kestrav::Json::parse(R"({"path":"/p/a.b","name":"a.b","size":3,"extension":"b","modified":5,"accessed":6})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(fg::to_json(*full).dump(),
            R"({"path":"/p/a.b","name":"a.b","size":3,"extension":"b","modified":5,"accessed":6})");
  // The extension may be left out or be null, with the same result. A missing size is refused by
  // name, and a negative one is refused instead of wrapping round to a large unsigned value.
  auto no_ext =
      fg::read_file_info(kestrav::Json::parse(R"({"path":"p","name":"p","size":0,"modified":0,"accessed":0})"));
  ASSERT_TRUE(no_ext);
  EXPECT_EQ(no_ext->extension, std::nullopt);
  auto null_ext = fg::read_file_info(
      kestrav::Json::parse(R"({"path":"p","name":"p","size":0,"extension":null,"modified":0,"accessed":0})"));
  ASSERT_TRUE(null_ext);
  EXPECT_EQ(null_ext->extension, std::nullopt);

  auto missing = fg::read_file_info(kestrav::Json::parse(R"({"path":"p","name":"p","modified":0,"accessed":0})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `size`");
  auto negative =
      fg::read_file_info(kestrav::Json::parse(R"({"path":"p","name":"p","size":-1,"modified":0,"accessed":0})"));
  ASSERT_FALSE(negative);
  EXPECT_THAT(negative.error(), HasSubstr("-1"));
  auto not_object = fg::read_file_info(kestrav::Json::parse("[]"));
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), "invalid type: sequence, expected struct FileInfo");
}

TEST(FileGuardScanRecord, DisplayPathDropsTheLongPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\\\?\\C:\\data\\a.txt", "C:\\data\\a.txt"},
      {"\\\\?\\UNC\\server\\share\\a.txt", "\\\\server\\share\\a.txt"},
      {"\\\\?\\unc\\server", "unc\\server"},
      {"\\\\?\\", ""},
      {"C:\\data", "C:\\data"},
      {"\\\\.\\C:", "\\\\.\\C:"},
      {"/home/user/a.txt", "/home/user/a.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fg::to_display_path(in), out) << in;
}

// What a scan row saw goes to the page and comes back unchanged; a record that cannot be applied
// to its own path is refused rather than applied to another one.
TEST(SeenRecord, RoundTripsAndRefusesWhatItCannotApply) {
  const fg::SeenItem file = fg::seen_regular(2049, 1311, 5000, 1'700'000'000, 12);
  const fg::SeenItem folder = fg::seen_folder(2049, 1312);
  EXPECT_EQ(fg::seen_json(file).dump(),
            R"({"kind":"file","dev":2049,"ino":1311,"size":5000,"mtime":1700000000,"mtime_nsec":12})");
  // A folder's record has no size and no time, so adding a file to it does not make it a changed
  // item.
  EXPECT_EQ(fg::seen_json(folder).dump(), R"({"kind":"folder","dev":2049,"ino":1312})");
  // The third item is empty. It stands for a row without a record and has to come back empty, not
  // as an error.
  for (const auto& seen : {file, folder, fg::SeenItem{}}) {
    auto back = fg::read_seen(fg::seen_json(seen));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(fg::seen_json(*back), fg::seen_json(seen));
    EXPECT_EQ(back->kind, seen.kind);
  }
  EXPECT_FALSE(fg::read_seen(kestrav::Json(nullptr))->kind.has_value());

  struct Case {
    kestrav::Json list;
    std::size_t count;
    std::string error;  // empty: read
  };
  // One list goes with one list of rows, so its length must match the count. A null in place of
  // the whole list stands for that many empty records, and a null inside it for a single one. An
  // unknown kind or a negative number fails the whole list.
  const std::vector<Case> cases = {
      {kestrav::Json(nullptr), 2, ""},
      {kestrav::Json::array({fg::seen_json(file), nullptr}), 2, ""},
      {kestrav::Json::array({fg::seen_json(file)}), 2, "invalid length 1, expected `seen` with 2 elements"},
      {kestrav::Json("x"), 1, "invalid type: string \"x\", expected a sequence"},
      {kestrav::Json::array({kestrav::Json{{"kind", "pipe"}}}), 1, "unknown variant `pipe`, expected `file` or `folder`"},
      {kestrav::Json::array({kestrav::Json{{"ino", -1}}}), 1, "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = fg::read_seen_list(c.list, c.count, "seen");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.list.dump() << ": " << r.error();
      EXPECT_EQ(r->size(), c.count);
    } else {
      ASSERT_FALSE(r) << c.list.dump();
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A move onto another file system killed after its copy took its name: the finish removes the
// source only when the name holds another file of the source's very bytes (more than one chunk
// of them here), and the source is still what the scan saw. Anything else stays where it is.
TEST(FinishInterruptedMove, RemovesTheSourceOnlyBesideItsOwnCopy) {
  const std::string body = kestrav::testing::pattern_bytes(3 * 1024 * 1024 + 17, 3);
  std::string last_byte_other = body;
  // Flips one bit of the last byte. Size and all earlier bytes agree, so a comparison that stops
  // before the final chunk would take this file for the copy.
  last_byte_other.back() = static_cast<char>(last_byte_other.back() ^ 1);
  // What stands under the target name when the finish begins. A second name of the source has
  // equal bytes but is no copy: the same file is met twice.
  enum class Under { copy, other_bytes, other_size, second_name, folder, nothing_at_source };
  struct Case {
    const char* name;
    Under under;
    bool seen_other_size;  // the scan saw another size: the source is not the file it listed
    bool finished;
    std::string error;  // a prefix; empty: none
  };
  const std::vector<Case> cases = {
      {"copy", Under::copy, false, true, ""},
      {"other bytes of the same size", Under::other_bytes, false, false, ""},
      {"another size", Under::other_size, false, false, ""},
      {"a second name of the source", Under::second_name, false, false, ""},
      {"a folder", Under::folder, false, false, ""},
      {"the source gone", Under::nothing_at_source, false, false, ""},
      {"the source changed since the scan", Under::copy, true, false, "PATH_CHANGED: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path source = dir.path() / "docs" / "report.bin";
    const fs::path archive = dir.path() / "archive";
    fs::create_directories(archive);
    fs::create_directories(source.parent_path());
    write_file(source, body);
    const fs::path under = archive / "report.bin";
    switch (c.under) {
      case Under::copy:
        write_file(under, body);
        break;
      case Under::other_bytes:
        write_file(under, last_byte_other);
        break;
      case Under::other_size:
        write_file(under, body + "x");
        break;
      case Under::second_name:
        fs::create_hard_link(source, under);
        break;
      case Under::folder:
        fs::create_directories(under);
        break;
      case Under::nothing_at_source:
        write_file(under, body);
        fs::remove(source);
        break;
    }
    // The finish works in a folder that is already open and takes the file's name separately, so
    // the target is given as this handle and a plain "report.bin".
    auto tree = kestrav::platform::TargetTree::open(archive, false);
    ASSERT_TRUE(tree);
    auto into = tree->folder(archive, false);
    ASSERT_TRUE(into);
    fg::GuardOptions options = fast();
    options.source_seen.kind = kestrav::platform::FileKind::regular;
    // Claims one byte more than the file has. The target is a true copy in that row, so the
    // refusal rests on the scan's record alone.
    if (c.seen_other_size) options.source_seen.size = body.size() + 1;
    auto r = fg::finish_interrupted_move(source, *into, "report.bin", options);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), StartsWith(c.error));
    } else {
      ASSERT_TRUE(r) << r.error();
      // There are three outcomes: an error, a success with the path of the finished move, and a
      // success that is empty, meaning that nothing here could be finished and nothing was
      // removed.
      EXPECT_EQ(r->has_value(), c.finished);
      if (c.finished) {
        EXPECT_EQ(**r, under);
      }
    }
    // The source is gone in two cases: the finish removed it, or the row itself did before the
    // call.
    EXPECT_EQ(fs::exists(source), !c.finished && c.under != Under::nothing_at_source);
    if (fs::exists(source)) {
      EXPECT_EQ(read_file(source), body);
    }
    if (c.under == Under::copy || c.under == Under::nothing_at_source) {
      EXPECT_EQ(read_file(under), body);
    }
    if (c.under == Under::other_bytes) {
      EXPECT_EQ(read_file(under), last_byte_other);
    }
  }
}

// The record of an item carries its birth time where the file system reports one; an item
// deleted and made again (on ext4 often under the very same inode) is another item then, and a
// record without a birth time compares as before.
TEST(SeenRecord, CarriesTheBirthTimeAndTellsAnItemMadeAgain) {
  namespace pf = kestrav::platform;
  const pf::BirthTime born{1'690'000'000, 5};
  const fg::SeenItem file = fg::seen_regular(2049, 1311, 5000, 1'700'000'000, 12, born);
  const fg::SeenItem folder = fg::seen_folder(2049, 1312, born);
  EXPECT_EQ(fg::seen_json(file).dump(),
            R"({"kind":"file","dev":2049,"ino":1311,"btime":1690000000,"btime_nsec":5,"size":5000,"mtime":1700000000,"mtime_nsec":12})");
  EXPECT_EQ(fg::seen_json(folder).dump(), R"({"kind":"folder","dev":2049,"ino":1312,"btime":1690000000,"btime_nsec":5})");
  for (const auto& seen : {file, folder}) {
    auto back = fg::read_seen(fg::seen_json(seen));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->btime, born);
  }
  // The two parts of a birth time belong together, so one without the other is refused, and so is
  // a nanosecond part of 1,000,000,000, which would be a full second.
  for (const char* bad : {R"({"btime":1})", R"({"btime_nsec":1})", R"({"btime":1,"btime_nsec":1000000000})"}) {
    EXPECT_FALSE(fg::read_seen(kestrav::Json::parse(bad))) << bad;
  }

  // Compared only where both sides have one.
  pf::FileStat now;
  now.kind = pf::FileKind::directory;
  now.dev = 2049;
  now.ino = 1312;
  // Device and inode match the record, and the birth times are one nanosecond apart, 5 against 6.
  // That alone makes it another item. An empty answer in the next two checks means no change was
  // found.
  now.btime = pf::BirthTime{1'690'000'000, 6};
  EXPECT_EQ(pf::compare_with_seen(folder, now, nullptr), pf::EntryChange::entry_changed);
  EXPECT_FALSE(pf::compare_with_seen(fg::seen_folder(2049, 1312), now, nullptr));
  now.btime.reset();
  EXPECT_FALSE(pf::compare_with_seen(folder, now, nullptr));

  // On the disk: the listing's record of a folder, the folder deleted and made again.
  ScratchDir dir;
  const fs::path junk = dir.path() / "build";
  fs::create_directories(junk);
  write_file(junk / "out.o", "old");
  auto listing = pf::list_folder(dir.path().string());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 1u);
  const fg::SeenItem seen = fg::seen_listed(listing->entries[0]);
  auto st = pf::stat_path(junk, false);
  ASSERT_TRUE(st);
  // Listing and stat have to agree, including on having no birth time at all; otherwise an
  // untouched item could seem to have been replaced.
  EXPECT_EQ(seen.btime, st->btime);
  EXPECT_EQ(fg::seen_stat(*st).btime, st->btime);
  fs::remove_all(junk);
  fs::create_directories(junk);
  write_file(junk / "deploy.sh", "new");
  auto again = pf::AnchoredEntry::open(junk);
  ASSERT_TRUE(again);
  auto checked = again->check(seen);
  // Where the file system reports no birth time, the outcome depends on whether the new folder
  // happened to get the old inode, so neither answer can be expected.
  if (seen.btime) {
    ASSERT_FALSE(checked) << "made again under inode " << pf::stat_path(junk, false)->ino << ", was " << *seen.ino;
    EXPECT_EQ(checked.error(), pf::EntryChange::entry_changed);
  }
}

// A protected item is known by its device, inode and birth time: a file made under its numbers
// after it was deleted is not it, and a stat without a birth time compares as before.
TEST(ProtectedIdentities, TellAFileMadeAgainUnderTheNumbers) {
  ScratchDir dir;
  const fs::path kept = dir.path() / "kept.txt";
  write_file(kept, "keep");
  fg::replace_protected_entries({fg::protected_entry_for(kept.string())});
  // Taken while the file exists. The checks below change a copy of its stat and do not delete
  // anything, because whether an inode is used again cannot be arranged.
  const auto ids = fg::ProtectedIdentities::now();
  auto st = kestrav::platform::stat_path(kept, false);
  ASSERT_TRUE(st);
  EXPECT_TRUE(ids.contains(*st));
  auto made_again = *st;
  // One second later than the real birth time, or simply 1 where the file system reports none.
  // Device and inode stay the same.
  made_again.btime = kestrav::platform::BirthTime{st->btime ? st->btime->sec + 1 : 1, 0};
  // With a known birth time the changed one must not match. Without one there is nothing to
  // compare on the recorded side, and the numbers alone decide, so the item still matches.
  EXPECT_EQ(ids.contains(made_again), !st->btime.has_value());
  made_again.btime.reset();
  EXPECT_TRUE(ids.contains(made_again));
  fg::replace_protected_paths({});
}
