// Copies from file systems that keep coarse times: a save in place within the step of the file's
// last change leaves device, inode, size and both times as they were, so the copy must take its
// first state only once that step has passed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/file_guard/file_guard.h"
#include "modules/file_organizer/move_task.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "support/file_fixtures.h"

namespace fs = std::filesystem;
namespace fg = kestrav::file_guard;
namespace org = kestrav::file_organizer;
namespace platform = kestrav::platform;
using kestrav::testing::AtPausePoint;
using kestrav::testing::Mount;
using kestrav::testing::read_file;
using kestrav::testing::ScratchDir;
using kestrav::testing::write_file;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// Waits until a new second has just begun, so that what follows happens within one second.
void at_the_start_of_a_second() {
  const auto now = std::chrono::system_clock::now();
  const auto next = std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1));
  std::this_thread::sleep_until(next + std::chrono::milliseconds(5));
}

// Another program's save in place made at once (no waiting for the clock): `head` over the
// file's start and `tail` over its end, the size kept and the old last-write time put back.
// Answers the file's bytes after the save.
std::string save_at_once(const fs::path& path, const std::string& head, const std::string& tail) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("cannot stat " + path.string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  const bool written = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                       ::pwrite(fd, tail.data(), tail.size(), before.st_size - static_cast<off_t>(tail.size())) ==
                           static_cast<ssize_t>(tail.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set times");
  return read_file(path);
}

std::optional<Mount> whole_seconds() { return Mount::ext2_whole_seconds(32); }
#define SKIP_WITHOUT(mount) \
  if (!(mount))             \
  GTEST_SKIP() << "cannot make and mount an ext2 image with 128-byte inodes here (needs root and mkfs.ext2)"

platform::File open_reading(const fs::path& path) {
  auto f = platform::open_for_reading(path);
  if (!f) throw std::runtime_error("cannot open " + path.string());
  return std::move(*f);
}

platform::File open_writing(const fs::path& path) {
  auto f = platform::open_for_overwrite(path);
  if (!f) throw std::runtime_error("cannot create " + path.string());
  return std::move(*f);
}

// A file of a few chunks, and the two ends a save writes over.
const std::string& body() {
  static const std::string bytes = kestrav::testing::pattern_bytes(3 * platform::kCopyChunk + 4096, 76);
  return bytes;
}
const std::string kHead(1 << 20, 'H'), kTail(1 << 20, 'T');

}  // namespace

TEST(CopyTimes, TheResolutionComesFromTheTimesAndTheFileSystem) {
  constexpr std::int64_t ext = 0xEF53, fat = 0x4d44, exfat = 0x2011BAB0, tmpfs = 0x01021994, xfs = 0x58465342;
  struct Case {
    const char* label;
    std::int64_t mtime_nsec, ctime_nsec, fs_type, resolution;
  };
  const std::vector<Case> cases = {
      {"ext2 with small inodes", 0, 0, ext, kSecond},
      {"ext4 with nanoseconds", 120, 345'678'901, ext, 1'000'000},
      {"ext4, a whole-second time set", 0, 345'678'901, ext, 1'000'000},
      {"FAT, its change time in hundredths", 0, 230'000'000, fat, 2 * kSecond},
      {"FAT, whole seconds", 0, 0, fat, 2 * kSecond},
      {"exFAT", 10'000'000, 20'000'000, exfat, 10'000'000},
      {"whole seconds elsewhere", 0, 0, xfs, 2 * kSecond},
      {"tmpfs", 5, 7, tmpfs, 1'000'000},
  };
  for (const auto& c : cases) {
    platform::FileStat st;
    st.mtime_nsec = c.mtime_nsec;
    st.ctime_nsec = c.ctime_nsec;
    EXPECT_EQ(platform::time_resolution_ns(st, c.fs_type), c.resolution) << c.label;
  }
}

// A file changed long ago is copied without a wait; one changed within the second of an ext2
// image with whole-second times waits until that second has passed, once: its second copy does
// not wait again.
TEST(CopyTimes, OnlyAFileChangedWithinTheStepWaits) {
  ScratchDir dir;
  const fs::path old_file = fs::path(KESTRAV_SOURCE_DIR) / "LICENSE";
  struct stat st {};
  ASSERT_EQ(::stat(old_file.c_str(), &st), 0);
  if (st.st_ctim.tv_sec + 5 > ::time(nullptr)) GTEST_SKIP() << old_file << " changed within the last seconds";
  {
    AtPausePoint waited(
        "copy-time-wait", [] {}, 0);
    auto in = open_reading(old_file);
    auto out = open_writing(dir / "license");
    ASSERT_TRUE(platform::copy_bytes(in, out));
    EXPECT_EQ(waited.passages(), 0);
    EXPECT_TRUE(read_file(dir / "license") == read_file(old_file));
  }

  auto mount = whole_seconds();
  SKIP_WITHOUT(mount);
  const fs::path src = mount->path() / "fresh.bin";
  at_the_start_of_a_second();
  write_file(src, body());
  AtPausePoint waited(
      "copy-time-wait", [] {}, 0);
  auto in = open_reading(src);
  auto out = open_writing(dir / "fresh.bin");
  auto copy = platform::copy_bytes(in, out);
  ASSERT_TRUE(copy);
  EXPECT_EQ(waited.passages(), 1);
  EXPECT_TRUE(read_file(dir / "fresh.bin") == body());
  // The state the copy holds was read once the second of the change had passed.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  EXPECT_GT(now.tv_sec, copy->source.ctime_sec);
  EXPECT_EQ(copy->source.ctime_nsec, 0);

  auto again = open_reading(src);
  auto second = open_writing(dir / "again.bin");
  ASSERT_TRUE(platform::copy_bytes(again, second));
  EXPECT_EQ(waited.passages(), 1);
}

// A stop asked while the copy waits ends the wait at once, as a cancelled copy ends.
TEST(CopyTimes, AStopEndsTheWait) {
  auto mount = whole_seconds();
  SKIP_WITHOUT(mount);
  ScratchDir dir;
  const fs::path src = mount->path() / "fresh.bin";
  at_the_start_of_a_second();
  write_file(src, body());
  bool stop = false;
  std::chrono::steady_clock::time_point waiting;
  AtPausePoint waited("copy-time-wait", [&] {
    waiting = std::chrono::steady_clock::now();
    stop = true;
  });
  platform::CopyControl control;
  control.stopped = [&] { return stop; };
  auto in = open_reading(src);
  auto out = open_writing(dir / "fresh.bin");
  auto copy = platform::copy_bytes(in, out, control);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_EQ(waited.passages(), 1);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().side, platform::CopySide::source);
  EXPECT_EQ(copy.error().error, std::errc::operation_canceled);
  // The wait had most of a second to go.
  EXPECT_LT(ended - waiting, std::chrono::milliseconds(300));
  EXPECT_EQ(fs::file_size(dir / "fresh.bin"), 0u);
  EXPECT_TRUE(read_file(src) == body());
}

// The copy itself: a save in place within the second of the file's last change, made after the
// copy's first chunk, fails the copy; one made before the copy reads its first state (while it
// waits) gives a copy of that save's bytes, whole.
TEST(CopyTimes, ASaveWithinTheSecondOfTheLastChangeIsTold) {
  auto mount = whole_seconds();
  SKIP_WITHOUT(mount);
  ScratchDir dir;
  const fs::path src = mount->path() / "db.bin";
  for (const char* step : {"copy-after-first-chunk", "copy-time-wait"}) {
    SCOPED_TRACE(step);
    at_the_start_of_a_second();
    write_file(src, body());
    std::string newest;
    AtPausePoint save(step, [&] { newest = save_at_once(src, kHead, kTail); });
    auto in = open_reading(src);
    auto out = open_writing(dir / "db.bin");
    auto copy = platform::copy_bytes(in, out);
    ASSERT_EQ(save.passages(), 1);
    ASSERT_TRUE(newest != body());
    EXPECT_TRUE(read_file(src) == newest);
    if (std::string(step) == "copy-after-first-chunk") {
      ASSERT_FALSE(copy);
      EXPECT_EQ(copy.error().error, platform::CopyError::source_changed);
    } else {
      ASSERT_TRUE(copy);
      EXPECT_TRUE(read_file(dir / "db.bin") == newest);
    }
  }
}

// Through the organizer's move across volumes and the guarded move and copy that rules make,
// from the ext2 image onto the disk: refused with the changed-while-copied text and the source
// kept as the save left it, or (a save before the copy's first state) the save's bytes whole at
// the destination. Never a mix, never a source removed under a mixed copy.
TEST(CopyTimes, OrganizeAndRuleMovesFromWholeSecondTimes) {
  auto mount = whole_seconds();
  SKIP_WITHOUT(mount);
  ScratchDir dir;
  const fs::path src = mount->path() / "disk.img";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fg::GuardOptions options;
  options.stable.timeout = std::chrono::milliseconds(5000);
  options.stable.interval = std::chrono::milliseconds(2);
  auto text_of = [](const auto& r) { return r ? std::string() : r.error(); };
  struct Case {
    std::string label;
    std::function<std::string()> run;
    std::string refused;  // the answer to a save after the first chunk
    bool moves;
  };
  const std::vector<Case> cases = {
      {"organize",
       [&] {
         return text_of(org::copy_move_file({out / "disk.img", false, {}, std::nullopt}, src.string(), src.string(),
                                            body().size(), 1'600'000'000));
       },
       "COPY_VERIFY_FAILED: " + src.string() + " changed while it was copied", true},
      {"rule move", [&] { return text_of(fg::safe_move(src, out, true, options)); },
       "COPY_VERIFY_FAILED: source modified during copy: " + src.string(), true},
      {"rule copy", [&] { return text_of(fg::safe_copy(src, out, options)); },
       "COPY_VERIFY_FAILED: source modified during copy: " + src.string(), false},
  };
  for (const auto& c : cases) {
    for (const char* step : {"copy-after-first-chunk", "copy-time-wait"}) {
      SCOPED_TRACE(c.label + ", saved at " + step);
      fs::remove(out / "disk.img");
      at_the_start_of_a_second();
      write_file(src, body());
      std::string newest;
      AtPausePoint save(step, [&] { newest = save_at_once(src, kHead, kTail); });
      const std::string error = c.run();
      ASSERT_EQ(save.passages(), 1);
      ASSERT_TRUE(newest != body());
      if (std::string(step) == "copy-after-first-chunk") {
        EXPECT_EQ(error, c.refused);
        EXPECT_TRUE(read_file(src) == newest);
        EXPECT_TRUE(fs::is_empty(out));
      } else {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(read_file(out / "disk.img") == newest);
        EXPECT_EQ(fs::exists(src), !c.moves);
        if (!c.moves) {
          EXPECT_TRUE(read_file(src) == newest);
        }
      }
    }
  }
}
