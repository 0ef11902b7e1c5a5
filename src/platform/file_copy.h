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

struct CopyControl {
  // Asked after each read that brought bytes, before they are written: true ends the copy with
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
  // The source's state from its descriptor, the same before the first byte and after the last.
  FileStat source;
};

// Copies `source` (open for reading, at its start) into `destination` (open for writing) to the
// end of the source. The pause point "copy-after-first-chunk" follows the first chunk written.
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
