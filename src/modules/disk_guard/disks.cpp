// Disk information and opening a disk's root folder.

#include <fmt/format.h>

#include "modules/disk_guard/disks.h"
#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/file_ops.h"

namespace kestrav::disk_guard {

DiskInfo disk_info_of(const platform::Disk& disk) {
  DiskInfo info;
  info.mount_point = disk.mount_point;
  info.name = disk.label;
  info.file_system = disk.file_system;
  info.total_bytes = disk.total_bytes;
  info.available_bytes = disk.available_bytes;
  info.used_bytes = disk.used_bytes;
  // As df reckons it: of what is usable at all, the share in use; the blocks held back for root
  // count neither way.
  const double usable = static_cast<double>(disk.used_bytes) + static_cast<double>(disk.available_bytes);
  // With 60 used, 30 available and 10 held back, this is 60 / 90, about 0.67, not 0.60. A disk
  // that reports neither used nor available space gets 0 instead of a division by zero.
  info.usage_ratio = usable == 0 ? 0.0 : static_cast<double>(disk.used_bytes) / usable;
  info.is_removable = disk.removable;
  return info;
}

Json to_json(const DiskInfo& info) {
  Json j = Json::object();
  j["mount_point"] = info.mount_point;
  j["name"] = info.name;
  j["file_system"] = info.file_system;
  j["total_bytes"] = info.total_bytes;
  j["used_bytes"] = info.used_bytes;
  j["available_bytes"] = info.available_bytes;
  j["usage_ratio"] = info.usage_ratio;
  j["is_removable"] = info.is_removable;
  return j;
}

std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken as unsigned: a negative char would make the shift below index outside
  // kHex.
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result open_disk_root(const std::string& mount_point, const platform::Spawner& spawner) {
  // Only an existing folder goes to the file manager: a file would be opened by whatever
  // program its type names.
  auto st = platform::stat_path(mount_point, true);
  // The stat follows links, so a mount point reached through a link to a folder is accepted.
  if (!st || st->kind != platform::FileKind::directory) {
    return std::unexpected(fmt::format(msg::kOpenRootFailed, mount_point));
  }
  // The address is passed as one argument of its own, with spaces and other special bytes already
  // encoded.
  auto started = spawner({"xdg-open", file_uri(file_guard::to_long_path(mount_point).string())});
  // This failure carries the spawner's error in the message, where the one above carries the mount
  // point.
  if (!started) return std::unexpected(fmt::format(msg::kOpenRootFailed, started.error()));
  return Json(nullptr);
}

Result diskguard_get_disk_info(dispatch::Call& call) {
  // The listing runs inside the blocking call, and the lambda captures nothing, so it depends on
  // no state of this function.
  return call.blocking([]() -> Result {
    Json out = Json::array();
    for (const auto& disk : platform::list_disks(platform::DiskFigures::space))
      out.push_back(to_json(disk_info_of(disk)));
    return out;
  });
}

Result diskguard_open_disk_root(dispatch::Call& call) {
  auto mount_point = call.arg<std::string>("mountPoint");
  // A bad or absent argument ends the command with its own error before the disk is looked at.
  if (!mount_point) return std::unexpected(mount_point.error());
  return open_disk_root(*mount_point, platform::system_spawner());
}

}  // namespace kestrav::disk_guard
