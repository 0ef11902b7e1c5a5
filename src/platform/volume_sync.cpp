/*
 * Flushes a file system through any folder on it, and duplicates descriptors; failures return the
 * errno code.
 */
#include "platform/volume_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrav::platform {

SysResult<void> sync_file_system(const File& folder) {
  // syncfs rejects an O_PATH descriptor, so the folder is reopened for reading through itself.
  File readable(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return std::unexpected(errno_code(errno));
  if (::syncfs(readable.fd()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

SysResult<File> duplicate(const File& file) {
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return File(fd);
}

}  // namespace kestrav::platform
