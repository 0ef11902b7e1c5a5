#pragma once
// Sizes of the volume that holds a given path.

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrav::platform {

// The figures as df gives them: on file systems that hold blocks back for root, used + free is
// less than total, and the reserve is neither.
struct VolumeSpace {
  std::uint64_t total = 0;  // bytes
  std::uint64_t free = 0;   // bytes an unprivileged writer can still use
  std::uint64_t used = 0;   // bytes in use: the blocks that are not free, reserved ones aside
};

// The size and free space of the volume holding `path` (a file or a folder), or nothing when
// the path cannot be examined.
std::optional<VolumeSpace> volume_space(const std::filesystem::path& path);

// The figures of one statvfs answer.
VolumeSpace space_of(const struct statvfs& st);

}  // namespace kestrav::platform
