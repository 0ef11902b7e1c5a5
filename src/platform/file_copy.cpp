#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_point.h"

namespace kestrav::platform {

namespace {

class CopyErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "copy"; }
  std::string message(int value) const override {
    switch (static_cast<CopyError>(value)) {
      case CopyError::source_changed:
        return "the file changed while it was copied";
    }
    return "the copy failed";
  }
};

const CopyErrorCategory& copy_category() {
  static const CopyErrorCategory category;
  return category;
}

CopyFailure source_failure(std::error_code ec) { return CopyFailure{CopySide::source, ec}; }

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMillisecond = 1'000'000;
// The coarsest times a file system keeps (FAT's two seconds).
constexpr std::int64_t kCoarsestResolution = 2 * kSecond;
// Beyond twice the resolution, how far ahead of the clock a time may be and still be waited for
// (a time stamped from the kernel's finer clock is ahead of the coarse one by up to a tick).
constexpr std::int64_t kAheadSlack = 50 * kMillisecond;
// The waits for one copy's first state: the second covers a write that came during the first.
constexpr int kWaitRounds = 2;
// How often a wait asks whether it was stopped.
constexpr std::int64_t kWaitStep = 20 * kMillisecond;

// The file system types with times of their own steps (statfs' f_type).
constexpr std::int64_t kExtMagic = 0xEF53;        // ext2, ext3, ext4
constexpr std::int64_t kFatMagic = 0x4d44;        // msdos, vfat
constexpr std::int64_t kExfatMagic = 0x2011BAB0;  // exfat

// A time in nanoseconds since 1970, held far from overflow (a last-write time can be set to any
// second).
std::int64_t nanoseconds_of(std::int64_t sec, std::int64_t nsec) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / kSecond / 2;
  return std::clamp(sec, -kFar, kFar) * kSecond + nsec;
}

// Now on the clock the kernel takes file times from.
std::int64_t coarse_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return nanoseconds_of(ts.tv_sec, ts.tv_nsec);
}

// Until when a write could still carry the state's times (its last change, read at `now`, plus
// the resolution), or nothing when its last change lies that far in the past already, or so far
// ahead of the clock that it is no change this clock stamped.
std::optional<std::int64_t> writes_look_alike_until(const FileStat& state, std::int64_t now, std::int64_t resolution) {
  std::optional<std::int64_t> until;
  for (std::int64_t stamp :
       {nanoseconds_of(state.ctime_sec, state.ctime_nsec), nanoseconds_of(state.mtime_sec, state.mtime_nsec)}) {
    const std::int64_t end = stamp + resolution;
    if (end <= now || end - now > 2 * resolution + kAheadSlack) continue;
    until = std::max(until.value_or(end), end);
  }
  return until;
}

// Waits until the coarse clock reaches `until`; operation_canceled when `stopped` says so.
SysResult<void> wait_for_clock(std::int64_t until, const std::function<bool()>& stopped) {
  for (;;) {
    if (stopped && stopped()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    const std::int64_t now = coarse_now();
    if (now >= until) return {};
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::clamp(until - now, kMillisecond, kWaitStep)));
  }
}

}  // namespace

std::int64_t time_resolution_ns(const FileStat& state, std::int64_t fs_type) {
  if (fs_type == kFatMagic) return 2 * kSecond;
  // No file system that keeps nanoseconds gives both times a whole second but by a one in a
  // billion chance (the change time cannot be set).
  if (state.mtime_nsec == 0 && state.ctime_nsec == 0) return fs_type == kExtMagic ? kSecond : kCoarsestResolution;
  if (fs_type == kExfatMagic) return 10 * kMillisecond;
  return kMillisecond;
}

SysResult<FileStat> settled_state(const File& source, const std::function<bool()>& stopped) {
  std::optional<std::int64_t> resolution;
  for (int round = 0;; ++round) {
    // The clock is read before the state: a write after the state was read is stamped no earlier.
    const std::int64_t now = coarse_now();
    auto state = stat_file(source);
    if (!state) return state;
    // Changed longer ago than any file system's step: the common case, without another call.
    if (!writes_look_alike_until(*state, now, kCoarsestResolution)) return state;
    if (!resolution) {
      struct statfs fs {};
      // A file system that does not say is taken to be the coarsest.
      resolution = ::fstatfs(source.fd(), &fs) == 0 ? time_resolution_ns(*state, static_cast<std::int64_t>(fs.f_type))
                                                    : kCoarsestResolution;
    }
    auto until = writes_look_alike_until(*state, now, *resolution);
    if (!until) return state;
    if (round == kWaitRounds) return std::unexpected(make_error_code(CopyError::source_changed));
    pause_point("copy-time-wait");
    if (auto waited = wait_for_clock(*until, stopped); !waited) return std::unexpected(waited.error());
  }
}

std::error_code make_error_code(CopyError error) { return {static_cast<int>(error), copy_category()}; }

bool same_content_state(const FileStat& a, const FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

std::expected<CopiedBytes, CopyFailure> copy_bytes(const File& source, const File& destination,
                                                   const CopyControl& control) {
  CopiedBytes run;
  auto before = settled_state(source, control.stopped);
  if (!before) return std::unexpected(source_failure(before.error()));
  run.source = *before;
  // The whole file is read once, front to back.
  (void)::posix_fadvise(source.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::byte> buffer(kCopyChunk);
  for (;;) {
    auto n = read_some(source, buffer);
    if (!n) return std::unexpected(source_failure(n.error()));
    if (*n == 0) break;
    if (control.stopped && control.stopped()) {
      return std::unexpected(source_failure(std::make_error_code(std::errc::operation_canceled)));
    }
    if (auto w = write_all(destination, std::span<const std::byte>(buffer.data(), *n)); !w) {
      return std::unexpected(CopyFailure{CopySide::destination, w.error()});
    }
    const bool first = run.bytes == 0;
    run.bytes += *n;
    if (control.after_chunk) control.after_chunk(run.bytes);
    if (first) pause_point("copy-after-first-chunk");
  }
  // Every byte came from the one version the copy began with.
  auto after = stat_file(source);
  if (!after) return std::unexpected(source_failure(after.error()));
  if (!same_content_state(*before, *after)) {
    return std::unexpected(source_failure(make_error_code(CopyError::source_changed)));
  }
  return run;
}

std::expected<TemporaryCopy, CopyFailure> copy_to_temporary(const File& source, DurableFile into,
                                                            const CopyControl& control) {
  auto run = copy_bytes(source, into.file(), control);
  if (!run) return std::unexpected(run.error());  // the temporary goes with `into`
  return TemporaryCopy{std::move(into), run->bytes, run->source};
}

}  // namespace kestrav::platform
