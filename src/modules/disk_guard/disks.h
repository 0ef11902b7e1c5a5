#pragma once
// The disk view: the disks with their space figures, opening a disk's root folder in the file
// manager, and the live I/O monitor that sends each disk's throughput once a second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async_task/task_registry.h"
#include "dispatch/command.h"
#include "json/json.h"
#include "platform/disks.h"
#include "platform/process.h"
#include "shell/app.h"

namespace kestrav::disk_guard {

// One disk of diskguard_get_disk_info; fields in the order of its JSON keys.
struct DiskInfo {
  std::string mount_point;
  std::string name;  // the volume label
  std::string file_system;
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
  double usage_ratio = 0;
  bool is_removable = false;
};
DiskInfo disk_info_of(const platform::Disk& disk);
Json to_json(const DiskInfo& info);

// One disk in a "disk_io_event"; fields in the order of its JSON keys.
struct DiskIoRate {
  std::string mount_point;
  std::string name;
  std::uint64_t read_bytes_per_sec = 0;
  std::uint64_t write_bytes_per_sec = 0;
};
Json to_json(const DiskIoRate& rate);

// Mount point -> (bytes read, bytes written) of the previous sample.
using IoCounters = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

struct IoSample {
  std::vector<DiskIoRate> rates;
  IoCounters counters;
};

// The rates of one sample: each the difference to the previous sample's counter (0 for the
// first sample, a disk not seen before, or a counter that went backwards), not divided by the
// time that passed.
IoSample sample_disk_io(const std::vector<platform::Disk>& disks, const IoCounters& previous, bool first_sample);

// How the monitor samples; tests shorten the period and feed their own disks.
struct IoMonitorOptions {
  std::chrono::milliseconds period{1000};
  std::function<std::vector<platform::Disk>()> enumerate;  // empty: the machine's disks
};

// Starts the monitor under "disk_io_monitor" unless that id is registered (a stopping monitor
// included); the check and the registration are one step. True when a monitor was started. The
// monitor ends at its next tick after its token is cancelled and then removes its id, however
// it ends. `app` must outlive it.
bool start_io_monitor(const std::shared_ptr<TaskRegistry>& tasks, shell::App& app, IoMonitorOptions options = {});

// The exit event: monitors send no more events (they end with the process).
void close_io_monitor_events();

// Opens an existing folder in the file manager as a file:// address, through `spawner`.
Result open_disk_root(const std::string& mount_point, const platform::Spawner& spawner);

// "file://" and the absolute path, every byte but the unreserved ones and '/' percent-encoded.
std::string file_uri(const std::string& absolute_path);

// Commands.
Result diskguard_get_disk_info(dispatch::Call& call);
Result diskguard_open_disk_root(dispatch::Call& call);
Result diskguard_start_io_monitor(dispatch::Call& call);
Result diskguard_stop_io_monitor(dispatch::Call& call);

}  // namespace kestrav::disk_guard
