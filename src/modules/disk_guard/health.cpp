// The drive-health query over the provider's line protocol.

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "modules/disk_guard/health.h"
#include "modules/disk_guard/messages.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::disk_guard {
namespace {

// The lines of an output: split at line feeds, a carriage return before one dropped, white
// space trimmed at both ends.
std::vector<std::string> output_lines(std::string_view output) {
  std::vector<std::string> out;
  // The views below point into this local text, so it has to outlive the loop; the lines kept in
  // out are strings of their own.
  std::string text = text::lossy_utf8(output);
  std::string_view rest = text;
  // A closing line feed adds no empty line: "A\r\nB\n" gives "A" and "B". A blank line in the
  // middle stays as "", and an empty output gives no lines.
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(text::trim_white_space(line));
  }
  return out;
}

// The fields are views into the caller's line and end with it. Empty fields are kept, so n bars
// give n + 1 fields: "a||b" gives "a", "" and "b". An empty line gives one empty field, so f[0]
// exists for whatever line comes in.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t bar = line.find('|');
    out.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    line.remove_prefix(bar + 1);
  }
}

// A whole field as a signed 64-bit number (an optional sign, then digits only).
std::optional<std::int64_t> parse_i64(std::string_view field) {
  // from_chars takes a minus but no plus, so a leading plus is dropped first. The test of the next
  // character keeps "+-5" from being read as -5; a lone "+" stays and fails below.
  if (field.starts_with('+') && field.size() > 1 && field[1] != '-') field.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  // The end position must be the field's end, which refuses "12x"; a number too large for 64 bits
  // comes back as an error code.
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return v;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The order of the tests decides. NVMe goes first because such a drive also matches the
// solid-state words: the model "X NVMe SSD" with the media "Solid state" is "NVMe". The model's
// "ssd" likewise outranks the media, so an SSD behind removable media is "SSD", not "USB".
std::string disk_type_of(const std::string& model, const std::string& media) {
  std::string m = platform::unicode_lower(model);
  std::string t = platform::unicode_lower(media);
  if (contains(m, "nvme") || contains(m, "nvm express")) return "NVMe";
  if (contains(t, "solid") || contains(t, "ssd") || contains(m, "ssd") || contains(m, "solid")) return "SSD";
  if (contains(t, "fixed") || contains(t, "external")) return "HDD";
  if (contains(t, "removable")) return "USB";
  return "Unknown";
}

// The whole text must match once lower-cased: "Pred Fail" gives "warning", while an empty or
// unlisted text falls through to "unknown".
std::string status_of(const std::string& raw) {
  std::string s = platform::unicode_lower(raw);
  if (s == "ok") return "good";
  if (s == "degraded" || s == "stressed" || s == "pred fail") return "warning";
  if (s == "error" || s == "nonrecover" || s == "lost comm" || s == "no contact") return "critical";
  return "unknown";
}

// Identity, status and error stay as they are; the seven figures go back to absent.
void clear_counters(DiskHealth& h) {
  h.power_on_hours.reset();
  h.reallocated_sectors.reset();
  h.wear_leveling_pct.reset();
  h.temperature_celsius.reset();
  h.total_bytes_written_gb.reset();
  h.nand_writes_gb.reset();
  h.remaining_life_pct.reset();
}

// Fills the counters from the lines in their order, so a later line overrides an earlier one and
// lines with another tag are passed over. A figure of -1 fails its range test and leaves the field
// absent. NODATA also drops what earlier lines had set.
void read_counters(DiskHealth& h, std::string_view output) {
  for (const auto& line : output_lines(output)) {
    if (line == "NODATA") {
      clear_counters(h);
      return;
    }
    auto f = split_fields(line);
    if (line.starts_with("SMART|") && f.size() >= 7) {
      if (auto v = parse_i64(f[1]); v && *v >= 0) h.power_on_hours = static_cast<std::uint64_t>(*v);
      // The upper bound keeps the narrowing cast below exact.
      if (auto v = parse_i64(f[2]); v && *v >= 0 && *v <= std::numeric_limits<std::int32_t>::max()) {
        h.temperature_celsius = static_cast<std::int32_t>(*v);
      }
      // A wear of 3 gives 97 left. A wear above 100 would make the difference negative and wrap in
      // the unsigned byte, so it leaves both fields absent.
      if (auto v = parse_i64(f[3]); v && *v >= 0 && *v <= 100) {
        h.wear_leveling_pct = static_cast<std::uint8_t>(100 - *v);
        h.remaining_life_pct = h.wear_leveling_pct;
      }
      if (auto v = parse_i64(f[4]); v && *v >= 0) h.reallocated_sectors = static_cast<std::uint64_t>(*v);
    } else if (line.starts_with("NVME|") && f.size() >= 2) {
      if (auto v = parse_i64(f[1]); v && *v > 0) {
        // 2048 units of 512 KB make one GB, rounded down: 5000 units give 2. Fewer than 2048 give
        // 0, which differs from the absent value that a count of 0 leaves.
        h.total_bytes_written_gb = static_cast<std::uint64_t>(*v) / 2048;
        h.nand_writes_gb = h.total_bytes_written_gb;
      }
    }
  }
}

// Builds the single record that carries a failure of the whole query; its counters are left unset
// and so become null.
DiskHealth placeholder(std::string device_id, std::string error) {
  DiskHealth h;
  h.device_id = std::move(device_id);
  h.disk_type = "Unknown";
  h.status = "unknown";
  h.error = std::move(error);
  return h;
}

// Keeps a measured 0 apart from an unknown value, which becomes null.
template <class T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const DiskHealth& h) {
  Json j = Json::object();
  j["device_id"] = h.device_id;
  j["model"] = h.model;
  j["serial"] = h.serial;
  j["disk_type"] = h.disk_type;
  j["status"] = h.status;
  j["status_raw"] = h.status_raw;
  j["power_on_hours"] = optional_json(h.power_on_hours);
  j["reallocated_sectors"] = optional_json(h.reallocated_sectors);
  j["wear_leveling_pct"] = optional_json(h.wear_leveling_pct);
  j["temperature_celsius"] = optional_json(h.temperature_celsius);
  j["total_bytes_written_gb"] = optional_json(h.total_bytes_written_gb);
  j["nand_writes_gb"] = optional_json(h.nand_writes_gb);
  j["remaining_life_pct"] = optional_json(h.remaining_life_pct);
  j["error"] = optional_json(h.error);
  return j;
}

// The error path is for a run that could not be made; whatever else the result holds besides its
// output is not looked at here.
std::expected<std::string, std::string> ProgramHealthProvider::run(const std::vector<std::string>& argv) {
  auto ran = platform::run_captured(argv, limit_);
  if (!ran) return std::unexpected(ran.error());
  return std::move(ran->output);  // a run that timed out brings no output
}

std::expected<std::string, std::string> ProgramHealthProvider::drives() { return run({program_, "drives"}); }

std::expected<std::string, std::string> ProgramHealthProvider::counters(const std::string& index) {
  return run({program_, "counters", index});
}

// The answer holds at least one record: a listing that fails gives one with the id "unknown", and
// a listing without a usable drive line gives one with the id "0".
std::vector<DiskHealth> query_disk_health(HealthProvider& provider) {
  auto listing = provider.drives();
  if (!listing) return {placeholder("unknown", fmt::format(msg::kHealthStartFailed, listing.error()))};
  std::vector<DiskHealth> out;
  for (const auto& line : output_lines(*listing)) {
    if (!line.starts_with("DRIVE|")) continue;
    auto f = split_fields(line);
    // The count guards the reads up to f[5]; the size in f[6] must be present but is not used.
    if (f.size() < 7) continue;
    DiskHealth h;
    h.device_id = f[1];
    h.model = f[2];
    h.serial = f[3];
    h.status_raw = f[4];
    h.disk_type = disk_type_of(h.model, std::string(f[5]));
    h.status = status_of(h.status_raw);
    // The id from the drive line goes back to the provider as its index, so it must be passed on
    // unchanged.
    auto counters = provider.counters(h.device_id);
    if (!counters) {
      // The provider's own error text gives way to the fixed one, and the drive stays in the
      // answer with its identity and status.
      h.error = std::string(msg::kHealthCountersUnavailable);
    } else {
      read_counters(h, *counters);
    }
    out.push_back(std::move(h));
  }
  if (out.empty()) return {placeholder("0", std::string(msg::kHealthEmpty))};
  return out;
}

Result diskguard_get_disk_health(dispatch::Call& call) {
  return call.blocking([]() -> Result {
    std::vector<DiskHealth> records;
    const char* program = std::getenv("KESTRAV_HEALTH_PROVIDER");
    // An empty variable counts as unset and selects the system provider.
    if (program && *program) {
      ProgramHealthProvider provider(program);
      records = query_disk_health(provider);
    } else {
      SystemHealthProvider provider;
      records = query_disk_health(provider);
    }
    Json out = Json::array();
    for (const auto& h : records) out.push_back(to_json(h));
    return out;
  });
}

}  // namespace kestrav::disk_guard
