/*
 * Builds the disk list by joining the mount table with what the kernel and udev publish under
 * /sys, /dev and /proc. Mounts are first reduced to one per block device, and the device number is
 * then the key for finding the label, the removable flag and the byte counters. Space figures are
 * looked up by mount point instead. Details that cannot be read leave their fields at the defaults
 * and do not drop the disk.
 */
#include "platform/disks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/volumes.h"
#include "text/utf8.h"

namespace kestrav::platform {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened gives an empty string, which the callers here take as no counters
// or not removable.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string device_dir(DeviceNumber dev) {
  return "/sys/dev/block/" + std::to_string(dev.first) + ":" + std::to_string(dev.second);
}

std::optional<DeviceNumber> block_device_at(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the links under /dev/disk/by-label resolve to the device node
  // they point at.
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return DeviceNumber{major(st.st_rdev), minor(st.st_rdev)};
}

// The source's device when it names a block device node. A source whose node is missing
// ("/dev/root" on some systems) still counts when the mount's own device number is a block
// device the kernel knows.
std::optional<DeviceNumber> block_device_of(const Mount& m) {
  if (!m.source.starts_with('/')) return std::nullopt;
  if (auto dev = block_device_at(m.source)) return dev;
  std::error_code ec;
  // Major number 0 belongs to file systems without a real block device, so such a mount is not
  // looked up.
  if (m.major != 0 && fs::exists(device_dir({m.major, m.minor}), ec)) return DeviceNumber{m.major, m.minor};
  return std::nullopt;
}

// The removable flag of the device, or of the whole disk when the device is a partition.
bool is_removable(DeviceNumber dev) {
  std::error_code ec;
  // Resolving the link gives the real device folder, in which a partition lies inside its disk:
  // .../sda/sda1 has a "partition" file, and its parent .../sda holds the removable flag.
  fs::path dir = fs::canonical(device_dir(dev), ec);
  if (ec) return false;
  if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
  return read_text(dir / "removable").starts_with('1');
}

// Device number -> label, from the links in /dev/disk/by-label.
std::map<DeviceNumber, std::string> labels() {
  std::map<DeviceNumber, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
    if (auto dev = block_device_at(it->path().string())) {
      // emplace keeps the label met first when two links lead to the same device.
      out.emplace(*dev, text::lossy_utf8(decode_label_name(it->path().filename().string())));
    }
  }
  return out;
}

}  // namespace

std::vector<DiskMount> select_disk_mounts(
    const std::vector<Mount>& table, const std::function<std::optional<DeviceNumber>(const Mount&)>& block_device) {
  std::vector<DiskMount> out;
  // Maps a device to its index in out, so a later mount of that device can be compared with the
  // one already chosen.
  std::map<DeviceNumber, std::size_t> seen;
  for (const auto& m : table) {
    auto dev = block_device(m);
    if (!dev) continue;
    auto [it, fresh] = seen.try_emplace(*dev, out.size());
    if (fresh) {
      out.push_back(DiskMount{m, *dev});
    } else if (out[it->second].mount.root != "/" && m.root == "/") {
      out[it->second].mount = m;  // the whole file system rather than a folder bound from it
    }
  }
  return out;
}

std::map<DeviceNumber, std::pair<std::uint64_t, std::uint64_t>> parse_disk_stats(std::string_view text) {
  std::map<DeviceNumber, std::pair<std::uint64_t, std::uint64_t>> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(start, nl - start));
    start = nl + 1;
    unsigned major = 0, minor = 0;
    char name[64];
    unsigned long long f4 = 0, f5 = 0, sectors_read = 0, f7 = 0, f8 = 0, f9 = 0, sectors_written = 0;
    // The width 63 leaves room for the terminator in name. A line that does not yield all ten
    // values is skipped, so a malformed line costs just its own device.
    if (std::sscanf(line.c_str(), " %u %u %63s %llu %llu %llu %llu %llu %llu %llu", &major, &minor, name, &f4, &f5,
                    &sectors_read, &f7, &f8, &f9, &sectors_written) != 10) {
      continue;
    }
    // These counters use 512-byte sectors whatever the hardware's sector size: 2048 sectors read
    // become 1048576 bytes.
    out[{major, minor}] = {sectors_read * 512ULL, sectors_written * 512ULL};
  }
  return out;
}

std::string decode_label_name(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An escape needs four characters: My\x20Disk gives "My Disk". A backslash without x and two
    // hex digits after it is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      // The loop's own increment skips the fourth character.
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::vector<Disk> list_disks(DiskFigures figures) {
  auto chosen = select_disk_mounts(mounts(), block_device_of);
  std::map<DeviceNumber, std::string> names = labels();
  std::map<DeviceNumber, std::pair<std::uint64_t, std::uint64_t>> stats;
  if (figures == DiskFigures::counters) stats = parse_disk_stats(read_text("/proc/diskstats"));
  std::vector<Disk> out;
  out.reserve(chosen.size());
  for (const auto& [m, dev] : chosen) {
    Disk d;
    d.mount_point = text::lossy_utf8(m.point.native());
    if (auto it = names.find(dev); it != names.end()) d.label = it->second;
    d.file_system = m.fs_type;
    d.removable = is_removable(dev);
    if (figures == DiskFigures::space) {
      // If the query fails the disk is still listed, with zero for its three space figures.
      if (auto space = volume_space(m.point)) {
        d.total_bytes = space->total;
        d.available_bytes = space->free;
        d.used_bytes = space->used;
      }
    } else if (auto it = stats.find(dev); it != stats.end()) {
      d.read_bytes = it->second.first;
      d.written_bytes = it->second.second;
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kestrav::platform
