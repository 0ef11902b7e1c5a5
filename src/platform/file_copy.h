#pragma once
// The one copy of a file's bytes that every copy of the program goes through: the organizer
// across volumes and its undo, a rule's copy, a copy over an older file, the copy half of a move
// onto another file system (rules, intercepts, cold migration, duplicate moves).
//
// The copy reads from a descriptor the caller opened (through the folder it checked), and it
// holds its source to one version: the source's state is read from that descriptor before the
// first byte and again after the last (one statx each, per file, not per chunk), and a source
// that changed in between (another program saved it in place, truncated or grew it) fails the
// copy with CopyError::source_changed. The state compared is the file itself (device, inode),
// its size, its last-write time and its change time: a save that puts the old last-write time
// back still moves the change time, which no program can set. A move compares it once more right
// before its source goes (same_content_state).
//
// A file system keeps times only so finely (whole seconds on ext2/ext3 with small inodes, two
// seconds on FAT, 10 ms on exFAT, one clock tick of the kernel elsewhere), so a write within the
// same step as the file's last change leaves every time as it was. The first state is therefore
// taken only once the source's last change lies a whole step in the past (settled_state): a copy
// of a file changed that recently first waits for the step to pass. A file changed longer ago
// costs one read of the clock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>

#include "platform/durable_write.h"
#include "platform/file_ops.h"

namespace kestrav::platform {

// The bytes read and written at a time.
inline constexpr std::size_t kCopyChunk = 1024 * 1024;

enum class CopyError {
  source_changed = 1,  // "the file changed while it was copied"
};
std::error_code make_error_code(CopyError error);

// Whether two states of a file show the same content: the same file, size, last-write time and
// change time.
bool same_content_state(const FileStat& a, const FileStat& b);

// How finely the file system keeps the times of the file of `state`, in nanoseconds: two writes
// whose times differ by less may carry the same time. `fs_type` is the file system's type
// (statfs' f_type). Whole seconds where the file system is known to keep them (ext2/3/4 with
// times of whole seconds), two seconds where both times' nanoseconds are zero on any other one
// and on FAT, 10 ms on exFAT, else 1 ms (finer than the kernel's clock tick, which the times are
// taken from).
std::int64_t time_resolution_ns(const FileStat& state, std::int64_t fs_type);

// The state of `source` (an open descriptor) that a read of its bytes is held to. Where its last
// change (change time, or a last-write time that is not ahead of the clock) lies within its file
// system's time resolution of now, now read on the clock the kernel stamps times with
// (CLOCK_REALTIME_COARSE), a later write could leave the state as it is: the state is read again
// once that span has passed, so that any write after it shows. The pause point
// "copy-time-wait" comes before each such wait. The wait is bounded (twice the resolution, at
// most twice): a file still changing after that is CopyError::source_changed. `stopped` is asked
// while it waits; true ends it with operation_canceled. A time further ahead of the clock than
// the wait (the clock was set back, or another computer wrote it) is not waited for.
SysResult<FileStat> settled_state(const File& source, const std::function<bool()>& stopped = {});

struct CopyControl {
  // Asked after each read that brought bytes, before they are written, and while the copy waits
  // for its source's last change to lie in the past (settled_state): true ends the copy with
  // operation_canceled (a copy that has every byte runs to its end).
  std::function<bool()> stopped;
  // Called after each chunk written, with the bytes written so far.
  std::function<void(std::uint64_t copied)> after_chunk;
};

// Which side a failed copy failed on, for the callers' texts: a read (source_changed and
// operation_canceled count as the source's) or a write.
enum class CopySide { source, destination };
struct CopyFailure {
  CopySide side = CopySide::source;
  std::error_code error;
};

struct CopiedBytes {
  std::uint64_t bytes = 0;
  // The source's state from its descriptor, the same before the first byte and after the last
  // (read once its last change lay in the past: a later comparison with it tells any write since).
  FileStat source;
};

// Copies `source` (open for reading, at its start) into `destination` (open for writing) to the
// end of the source. Its first state is settled_state's. The pause point "copy-after-first-chunk"
// follows the first chunk written.
std::expected<CopiedBytes, CopyFailure> copy_bytes(const File& source, const File& destination,
                                                   const CopyControl& control = {});

// The same into a fresh temporary of a durable writer (made by the caller once the source is
// open), which is handed back with the bytes: nothing is flushed or named yet, and on failure the
// temporary goes with the writer.
struct TemporaryCopy {
  DurableFile file;
  std::uint64_t bytes = 0;
  FileStat source;
};
std::expected<TemporaryCopy, CopyFailure> copy_to_temporary(const File& source, DurableFile into,
                                                            const CopyControl& control = {});

}  // namespace kestrav::platform

template <>
struct std::is_error_code_enum<kestrav::platform::CopyError> : std::true_type {};
