#include "platform/file_copy.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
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

}  // namespace

std::error_code make_error_code(CopyError error) { return {static_cast<int>(error), copy_category()}; }

bool same_content_state(const FileStat& a, const FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

std::expected<CopiedBytes, CopyFailure> copy_bytes(const File& source, const File& destination,
                                                   const CopyControl& control) {
  CopiedBytes run;
  auto before = stat_file(source);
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
