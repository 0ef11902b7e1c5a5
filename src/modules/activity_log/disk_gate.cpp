/*
 * Turns a volume's space reading into the number the log writer compares with its threshold. An
 * unreadable or zero-size volume gives 0, which holds back rows only when the threshold itself is
 * 0.
 */
#include "modules/activity_log/disk_gate.h"

#include <algorithm>

namespace kestrav::activity_log {

unsigned used_share_pct(const platform::VolumeSpace& volume) {
  if (volume.total == 0) return 0;
  // Without the clamp, a free figure above the total would wrap the unsigned subtraction.
  std::uint64_t free = std::min(volume.free, volume.total);
  // Exact integer arithmetic: a volume used to exactly 99 % reads 99, never 98.
  unsigned __int128 used = volume.total - free;
  auto pct = static_cast<std::uint64_t>(used * 100 / volume.total);
  return static_cast<unsigned>(std::min<std::uint64_t>(pct, 255));
}

unsigned gate_value(const std::optional<platform::VolumeSpace>& volume) {
  return volume ? used_share_pct(*volume) : 0;
}

unsigned gate_value_for_database(const std::filesystem::path& db_path) {
  std::filesystem::path folder = db_path.parent_path();
  // A bare file name has no parent part, so the current directory is measured.
  if (folder.empty()) folder = ".";
  return gate_value(platform::volume_space(folder));
}

}  // namespace kestrav::activity_log
