#include "platform/volumes.h"

#include <sys/statvfs.h>

namespace kestrav::platform {

std::optional<VolumeSpace> volume_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  VolumeSpace out;
  out.total = static_cast<std::uint64_t>(st.f_blocks) * unit;
  out.free = static_cast<std::uint64_t>(st.f_bavail) * unit;
  if (out.free > out.total) out.free = out.total;
  return out;
}

}  // namespace kestrav::platform
