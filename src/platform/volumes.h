#pragma once
// Sizes of the volume that holds a given path.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrav::platform {

struct VolumeSpace {
  std::uint64_t total = 0;  // bytes
  std::uint64_t free = 0;   // bytes an unprivileged writer can still use
};

// The size and free space of the volume holding `path` (a file or a folder), or nothing when
// the path cannot be examined.
std::optional<VolumeSpace> volume_space(const std::filesystem::path& path);

}  // namespace kestrav::platform
