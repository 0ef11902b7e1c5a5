// The Linux drive-health provider: the drive list from /sys/block, each drive's verdict and
// counters from smartctl's JSON report. Device names reach smartctl only as one argument of an
// argument vector, and only names of lower-case letters and digits taken from /sys/block.

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "json/read.h"
#include "modules/disk_guard/health.h"
#include "text/utf8.h"

namespace kestrav::disk_guard {
namespace fs = std::filesystem;
namespace {

// The ranges are spelled out so that the locale plays no part. "nvme0n1" passes; a name with a
// slash, dot or hyphen fails, so "/dev/" plus the name stays a single plain path.
bool is_plain_device_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// These are prefix tests, and "zram0" needs its own because it does not begin with "ram".
bool is_virtual_device(std::string_view name) {
  return name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram") || name.starts_with("dm-") ||
         name.starts_with("md");
}

// A one-line sysfs value, trimmed; "" when missing. '|' would split a protocol field.
std::string sysfs_value(const fs::path& file) {
  // A file that cannot be opened leaves the stream failed, so the read gives an empty text and no
  // exception.
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out(text::trim_white_space(text::lossy_utf8(text)));
  for (char& c : out) {
    // A line feed inside the value would end the DRIVE line early. Replacing one character by one
    // space keeps the rest as it was: "A|B" becomes "A B".
    if (c == '|' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Earlier names take precedence. A file of white space alone counts as missing, since the value is
// trimmed before the test.
std::string first_value(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = sysfs_value(dir / n);
    if (!v.empty()) return v;
  }
  return {};
}

// A whole number from a report, or -1.
long long number_at(const Json& report, std::initializer_list<const char*> keys) {
  const Json* v = &report;
  for (const char* k : keys) {
    // The key must be known to exist before the lookup below, because [] on a constant object
    // requires it. A missing step anywhere on the path gives -1.
    if (!v->is_object() || !v->contains(k)) return -1;
    v = &(*v)[k];
  }
  // The unsigned reading comes first so that a value above LLONG_MAX is clamped to it; a plain
  // cast would turn it negative, which callers take for unknown. The line after it handles
  // negative numbers.
  if (auto u = json::exact_integer<std::uint64_t>(*v))
    return static_cast<long long>(std::min<std::uint64_t>(*u, LLONG_MAX));
  return json::exact_integer<long long>(*v).value_or(-1);
}

// The raw value of an ATA attribute, or -1.
long long ata_attribute(const Json& report, int id) {
  if (!report.contains("ata_smart_attributes")) return -1;
  const Json& attrs = report["ata_smart_attributes"];
  if (!attrs.is_object() || !attrs.contains("table") || !attrs["table"].is_array()) return -1;
  for (const auto& row : attrs["table"]) {
    // The first row with the id decides, even when its raw value is missing and the result is -1.
    if (row.is_object() && row.contains("id") && row["id"] == id) return number_at(row, {"raw", "value"});
  }
  return -1;
}

}  // namespace

// A text that failed to parse arrives as a discarded value, which is no object, and ends as
// "Unknown". The texts returned must stay ones that status_of knows: "OK" becomes "good" and "Pred
// Fail" becomes "warning".
std::string drive_status_from_smartctl(const Json& report) {
  if (!report.is_object() || !report.contains("smart_status")) return "Unknown";
  const Json& s = report["smart_status"];
  if (!s.is_object() || !s.contains("passed") || !s["passed"].is_boolean()) return "Unknown";
  return s["passed"].get<bool>() ? "OK" : "Pred Fail";
}

// Each figure is looked up separately and is -1 when absent, so one report may fill a few fields
// and leave the others unknown. The order of the fields must match what read_counters expects.
std::string counter_lines_from_smartctl(const Json& report) {
  if (!report.is_object()) return "NODATA";
  long long hours = number_at(report, {"power_on_time", "hours"});
  long long temperature = number_at(report, {"temperature", "current"});
  long long wear = number_at(report, {"nvme_smart_health_information_log", "percentage_used"});
  // Read errors: the NVMe media errors, a SCSI drive's uncorrected read errors, or an ATA
  // drive's reported uncorrectable errors.
  long long read_errors = number_at(report, {"nvme_smart_health_information_log", "media_errors"});
  // The fallbacks run while the value is negative, so a reported 0 stands and is not replaced by
  // another source.
  if (read_errors < 0) read_errors = number_at(report, {"scsi_error_counter_log", "read", "total_uncorrected_errors"});
  if (read_errors < 0) read_errors = ata_attribute(report, 187);
  long long write_corrected = number_at(report, {"scsi_error_counter_log", "write", "total_errors_corrected"});
  long long write_total = number_at(report, {"scsi_error_counter_log", "write", "total_uncorrected_errors"});
  // Data written in units of 512 KB: NVMe data units (512,000 bytes), or an ATA drive's
  // written sectors.
  long long units = number_at(report, {"nvme_smart_health_information_log", "data_units_written"});
  if (units < 0) {
    long long lbas = ata_attribute(report, 241);
    // 1024 sectors of 512 bytes make one unit: 3,000,000 sectors give 2929 units, which
    // read_counters turns into 1 GB.
    if (lbas > 0) units = lbas / 1024;
  }

  // A 0 counts as a figure for the first four values but not for the units. The two write-error
  // counts take no part in the test, so they alone still give NODATA.
  if (hours < 0 && temperature < 0 && wear < 0 && read_errors < 0 && units <= 0) return "NODATA";
  std::string out =
      fmt::format("SMART|{}|{}|{}|{}|{}|{}\n", hours, temperature, wear, read_errors, write_corrected, write_total);
  // The tag names the kind of line, not the kind of drive: an ATA drive's written sectors go out
  // under it too.
  if (units > 0) out += fmt::format("NVME|{}\n", units);
  return out;
}

SystemHealthProvider::SystemHealthProvider(fs::path sys_block, Runner runner)
    : sys_block_(std::move(sys_block)), runner_(std::move(runner)) {
  // An empty std::function tests as false, and calling one would throw, so the real runner is
  // filled in here.
  if (!runner_) {
    runner_ = [](const std::vector<std::string>& argv) { return platform::run_captured(argv, kHealthRunLimit); };
  }
}

std::vector<std::string> SystemHealthProvider::drive_names() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error-code forms keep a missing or unreadable directory from throwing; the loop then ends
  // with the names gathered so far.
  for (fs::directory_iterator it(sys_block_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_plain_device_name(name) && !is_virtual_device(name)) names.push_back(std::move(name));
  }
  // Directory order is unspecified, and drives() and counters() list the names separately. Sorting
  // gives the same set of names the same indices in both. The order is by bytes: "sda", "sdaa",
  // "sdb".
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<platform::CapturedRun> SystemHealthProvider::smartctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"smartctl", "--json"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = runner_(argv);
  if (!ran) return std::nullopt;  // not installed
  return std::move(*ran);
}

std::expected<std::string, std::string> SystemHealthProvider::drives() {
  std::string out;
  auto names = drive_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path dir = sys_block_ / names[i];
    std::string model = first_value(dir, {"device/model", "device/name"});
    std::string serial = first_value(dir, {"device/serial", "serial"});
    // disk_type_of searches these texts for "removable", "solid" and "fixed", so the words must
    // stay. Removable is tested first and wins over a non-rotating queue; a missing rotational
    // file ends as a fixed disk.
    std::string media = sysfs_value(dir / "removable") == "1"          ? "Removable Media"
                        : sysfs_value(dir / "queue/rotational") == "0" ? "Solid state"
                                                                       : "Fixed hard disk media";
    std::string status = "Unknown";
    if (auto report = smartctl({"-H", "/dev/" + names[i]})) {
      // The last argument turns parse exceptions off, so broken output costs the verdict and not
      // the listing.
      status = drive_status_from_smartctl(Json::parse(report->output, nullptr, false));
    }
    std::uint64_t sectors = 0;
    try {
      // stoull throws on an empty or non-numeric text; the size then stays 0 and the drive is
      // still listed.
      sectors = std::stoull(sysfs_value(dir / "size"));
    } catch (const std::exception&) {
    }
    // The kernel gives the size in 512-byte sectors whatever the drive's own block size:
    // 1953525168 sectors are 1000204886016 bytes.
    out += fmt::format("DRIVE|{}|{}|{}|{}|{}|{}\n", i, model, serial, status, media, sectors * 512);
  }
  return out;
}

std::expected<std::string, std::string> SystemHealthProvider::counters(const std::string& index) {
  // The drive at exactly this index, or no data: never another drive's figures.
  auto names = drive_names();
  std::size_t i = 0;
  auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
  // The whole text must be a number within the list: "", "-1" and "1x" are refused, as is an index
  // equal to the number of drives.
  if (ec != std::errc() || end != index.data() + index.size() || i >= names.size()) return std::string("NODATA");
  auto report = smartctl({"-a", "/dev/" + names[i]});
  if (!report) return std::string("NODATA");
  if (report->timed_out) return std::string();  // no output, so no figures
  return counter_lines_from_smartctl(Json::parse(report->output, nullptr, false));
}

}  // namespace kestrav::disk_guard
