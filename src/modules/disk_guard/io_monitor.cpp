// The disk I/O monitor: a timer task on the runtime that samples the disks' byte counters once a
// period on the blocking pool and sends the differences as "disk_io_event". Its registry entry
// goes with the task object, so the id is removed however the task ends.

#include <mutex>
#include <optional>

#include "modules/disk_guard/disks.h"
#include "modules/disk_guard/messages.h"
#include "runtime/asio.h"
#include "runtime/runtime.h"

namespace kestrav::disk_guard {
namespace {

// Events go out only while the application handle lives: the monitor runs on until the process
// ends, past the exit event that takes the handle away.
struct EventGate {
  std::mutex mu;
  bool closed = false;
};
EventGate& event_gate() {
  static EventGate gate;
  return gate;
}

class IoMonitor : public std::enable_shared_from_this<IoMonitor> {
 public:
  IoMonitor(std::shared_ptr<TaskRegistry> tasks, CancelToken token, shell::App& app, IoMonitorOptions options)
      : guard_(std::move(tasks), std::string(msg::kIoMonitorTask), std::move(token)),
        app_(app),
        options_(std::move(options)),
        timer_(runtime::Runtime::get().timers()) {}

  // The first tick completes at once; later ones keep the schedule, so late ticks follow one
  // another until it has caught up.
  void start() {
    next_ = std::chrono::steady_clock::now();
    arm();
  }

 private:
  void arm() {
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (!ec) self->tick();
    });
  }

  void tick() {
    if (guard_.token().is_cancelled()) return;  // the last reference goes: the id is removed
    auto self = shared_from_this();
    bool queued = runtime::Runtime::get().blocking().submit([self] {
      std::optional<IoSample> sample;
      try {
        auto disks = self->options_.enumerate ? self->options_.enumerate()
                                              : platform::list_disks(platform::DiskFigures::counters);
        sample = sample_disk_io(disks, self->previous_, self->first_);
      } catch (...) {
        // A failed sample costs one event; the map and the flag stay as they are.
      }
      self->after_sample(std::move(sample));
    });
    if (!queued) after_sample(std::nullopt);
  }

  void after_sample(std::optional<IoSample> sample) {
    if (guard_.token().is_cancelled()) return;  // stopped while sampling: nothing more is sent
    if (sample) {
      previous_ = std::move(sample->counters);
      if (!first_) {
        Json payload = Json::array();
        for (const auto& r : sample->rates) payload.push_back(to_json(r));
        auto& gate = event_gate();
        std::lock_guard lock(gate.mu);
        try {
          if (!gate.closed) app_.emit(msg::kDiskIoEvent, payload);
        } catch (...) {
          // Emission failures are ignored.
        }
      }
      first_ = false;
    }
    next_ += options_.period;
    arm();
  }

  TaskGuard guard_;
  shell::App& app_;
  IoMonitorOptions options_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point next_;
  // Touched by one step of the chain at a time: the timer callback, then the sample job.
  IoCounters previous_;
  bool first_ = true;
};

}  // namespace

Json to_json(const DiskIoRate& rate) {
  Json j = Json::object();
  j["mount_point"] = rate.mount_point;
  j["name"] = rate.name;
  j["read_bytes_per_sec"] = rate.read_bytes_per_sec;
  j["write_bytes_per_sec"] = rate.write_bytes_per_sec;
  return j;
}

IoSample sample_disk_io(const std::vector<platform::Disk>& disks, const IoCounters& previous, bool first_sample) {
  IoSample out;
  for (const auto& disk : disks) {
    DiskIoRate rate{disk.mount_point, disk.label, 0, 0};
    if (!first_sample && !previous.empty()) {
      if (auto it = previous.find(disk.mount_point); it != previous.end()) {
        rate.read_bytes_per_sec = disk.read_bytes >= it->second.first ? disk.read_bytes - it->second.first : 0;
        rate.write_bytes_per_sec = disk.written_bytes >= it->second.second ? disk.written_bytes - it->second.second : 0;
      }
    }
    out.counters[disk.mount_point] = {disk.read_bytes, disk.written_bytes};
    out.rates.push_back(std::move(rate));
  }
  return out;
}

bool start_io_monitor(const std::shared_ptr<TaskRegistry>& tasks, shell::App& app, IoMonitorOptions options) {
  auto token = tasks->register_if_absent(std::string(msg::kIoMonitorTask));
  if (!token) return false;
  auto monitor = std::make_shared<IoMonitor>(tasks, std::move(*token), app, std::move(options));
  monitor->start();
  return true;
}

void close_io_monitor_events() {
  auto& gate = event_gate();
  std::lock_guard lock(gate.mu);
  gate.closed = true;
}

Result diskguard_start_io_monitor(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  start_io_monitor((*state)->tasks, call.app());
  return Json(nullptr);
}

Result diskguard_stop_io_monitor(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  (*state)->tasks->cancel(std::string(msg::kIoMonitorTask));
  return Json(nullptr);
}

}  // namespace kestrav::disk_guard
