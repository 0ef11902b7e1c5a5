/*
 * Answers from a single statx call, which follows links, and returns errno as the error when it
 * fails.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace kestrav::platform {

std::expected<FileTimes, std::error_code> file_times(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  FileTimes t;
  t.is_folder = S_ISDIR(sx.stx_mode);
  t.is_file = S_ISREG(sx.stx_mode);
  t.size = sx.stx_size;
  t.modified = sx.stx_mtime.tv_sec;
  t.accessed = sx.stx_atime.tv_sec;
  // The kernel sets this bit only when it filled in a birth time.
  if (sx.stx_mask & STATX_BTIME) t.created = sx.stx_btime.tv_sec;
  return t;
}

}  // namespace kestrav::platform
