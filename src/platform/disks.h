#pragma once
// The disks of the machine: each mounted block device once, with its space figures and its
// cumulative read and written bytes.
//
// A disk is a mount whose source is a block device (/proc/self/mountinfo); a device mounted
// twice (bind mounts, or the same file system at two places) counts once, at its first mount
// of the whole file system. Pseudo file systems (proc, tmpfs, overlay, ...) have no block
// device and never appear.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_ops.h"

namespace kestrav::platform {

struct Disk {
  std::string mount_point;  // as text, bytes that are not UTF-8 replaced
  std::string label;        // the file-system label from /dev/disk/by-label, or ""
  std::string file_system;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // what an unprivileged writer can still use
  std::uint64_t used_bytes = 0;       // in use (the blocks held back for root are not)
  bool removable = false;
  std::uint64_t read_bytes = 0;  // since the system started counting
  std::uint64_t written_bytes = 0;
};

enum class DiskFigures { space, counters };

// The disks in mount-table order, with space figures or with the byte counters.
std::vector<Disk> list_disks(DiskFigures figures);

// ---- The pieces, for tests ----------------------------------------------------------------------

using DeviceNumber = std::pair<std::uint32_t, std::uint32_t>;  // major, minor

// The mounts that are disks, each with its block device's number. `block_device` answers the
// device number of a mount whose source is a block device, and nothing for any other mount.
struct DiskMount {
  Mount mount;
  DeviceNumber device;
};
std::vector<DiskMount> select_disk_mounts(const std::vector<Mount>& table,
                                          const std::function<std::optional<DeviceNumber>(const Mount&)>& block_device);

// Sectors read (field 6) and written (field 10) per device in the /proc/diskstats format, as bytes.
std::map<DeviceNumber, std::pair<std::uint64_t, std::uint64_t>> parse_disk_stats(std::string_view text);

// A name in /dev/disk/by-label as udev writes it: "\x20" and the like stand for bytes.
std::string decode_label_name(std::string_view name);

}  // namespace kestrav::platform
