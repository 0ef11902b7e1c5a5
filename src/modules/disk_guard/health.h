#pragma once
// Drive health: every physical drive with its identity, type, status and reliability counters.
//
// The figures come from a provider that speaks a small line protocol:
//   drives          lines "DRIVE|idx|model|serial|status|media type|size", one per drive;
//   counters IDX    lines "SMART|power-on hours|temperature|wear|read errors|write errors
//                   corrected|write errors total" (-1 for an unknown value), "NVME|data units
//                   written" (units of 512 KB), or "NODATA".
// On Linux the provider reads /sys/block and asks smartctl; the program named by
// KESTRAV_HEALTH_PROVIDER replaces it when set (run as "PROG drives" and "PROG counters IDX").
// Failures become data in the records, never a failed command.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/command.h"
#include "json/json.h"
#include "platform/process.h"

namespace kestrav::disk_guard {

// Fields in the order of its JSON keys; absent values are JSON null.
struct DiskHealth {
  std::string device_id;
  std::string model;
  std::string serial;
  std::string disk_type;  // "NVMe", "SSD", "HDD", "USB", "Unknown"
  std::string status;     // "good", "warning", "critical", "unknown"
  std::string status_raw;
  std::optional<std::uint64_t> power_on_hours;
  std::optional<std::uint64_t> reallocated_sectors;  // the drive's read-error total
  std::optional<std::uint8_t> wear_leveling_pct;     // 100 - wear, as remaining_life_pct
  std::optional<std::int32_t> temperature_celsius;
  std::optional<std::uint64_t> total_bytes_written_gb;
  std::optional<std::uint64_t> nand_writes_gb;
  std::optional<std::uint8_t> remaining_life_pct;
  std::optional<std::string> error;
};
Json to_json(const DiskHealth& health);

// Each provider run's limit: a run still going after it is killed and counts as no output.
inline constexpr std::chrono::milliseconds kHealthRunLimit{15'000};

class HealthProvider {
 public:
  virtual ~HealthProvider() = default;
  // The output of a run, or the text of a provider that could not be started.
  virtual std::expected<std::string, std::string> drives() = 0;
  virtual std::expected<std::string, std::string> counters(const std::string& index) = 0;
};

// Runs one program as "PROG drives" and "PROG counters IDX".
class ProgramHealthProvider final : public HealthProvider {
 public:
  explicit ProgramHealthProvider(std::string program, std::chrono::milliseconds limit = kHealthRunLimit)
      : program_(std::move(program)), limit_(limit) {}
  std::expected<std::string, std::string> drives() override;
  std::expected<std::string, std::string> counters(const std::string& index) override;

 private:
  std::expected<std::string, std::string> run(const std::vector<std::string>& argv);
  std::string program_;
  std::chrono::milliseconds limit_;
};

// The Linux provider: drives from /sys/block (loop, ram, zram, dm- and md devices left out; only
// names of lower-case letters and digits; idx = position in name order), status and counters
// from smartctl. Without smartctl, or without the right to ask a drive, counters are "NODATA".
class SystemHealthProvider final : public HealthProvider {
 public:
  using Runner = std::function<std::expected<platform::CapturedRun, std::string>(const std::vector<std::string>&)>;
  // `runner` runs smartctl (empty: the real one, with the run limit).
  explicit SystemHealthProvider(std::filesystem::path sys_block = "/sys/block", Runner runner = {});
  std::expected<std::string, std::string> drives() override;
  std::expected<std::string, std::string> counters(const std::string& index) override;

  // The drive names, in index order.
  std::vector<std::string> drive_names() const;

 private:
  // smartctl --json with the arguments; nothing when it cannot be started.
  std::optional<platform::CapturedRun> smartctl(const std::vector<std::string>& args);
  std::filesystem::path sys_block_;
  Runner runner_;
};

// smartctl's JSON report of one drive as counter lines ("NODATA" when it carries no figures),
// and its health verdict as a drive status ("OK", "Pred Fail", "Unknown").
std::string counter_lines_from_smartctl(const Json& report);
std::string drive_status_from_smartctl(const Json& report);

// The whole query: the drive list, then each drive's counters, one run after another.
std::vector<DiskHealth> query_disk_health(HealthProvider& provider);

// Command.
Result diskguard_get_disk_health(dispatch::Call& call);

}  // namespace kestrav::disk_guard
