#pragma once
// Small calls the platform's descriptor-based files share (not for the modules).

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_ops.h"

namespace kestrav::platform::detail {

// openat(2), retried when a signal interrupts it.
inline int openat_retry(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A path made absolute against the current folder, "." and ".." folded by their text, without
// a trailing separator.
inline std::filesystem::path absolute_folded(const std::filesystem::path& path) {
  std::filesystem::path full = path;
  if (!full.is_absolute()) {
    auto cwd = current_folder();
    full = (cwd ? *cwd : std::filesystem::path("/")) / full;
  }
  full = full.lexically_normal();
  if (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  return full;
}

// Makes the entries of a folder durable; fsync(2) needs a descriptor opened for reading, which an
// O_PATH one is not.
inline SysResult<void> sync_folder_of(const File& folder) {
  File dir(openat_retry(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno_code(errno));
  return sync_file(dir);
}

}  // namespace kestrav::platform::detail
