#include "platform/volumes.h"

#include <algorithm>

namespace kestrav::platform {

VolumeSpace space_of(const struct statvfs& st) {
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const auto blocks = static_cast<std::uint64_t>(st.f_blocks);
  // f_bfree counts the blocks held back for root too; f_bavail only what any writer may take.
  const auto unused = std::min(static_cast<std::uint64_t>(st.f_bfree), blocks);
  VolumeSpace out;
  out.total = blocks * unit;
  out.free = std::min(static_cast<std::uint64_t>(st.f_bavail), blocks) * unit;
  out.used = (blocks - unused) * unit;
  return out;
}

std::optional<VolumeSpace> volume_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return space_of(st);
}

}  // namespace kestrav::platform
