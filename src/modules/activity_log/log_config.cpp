/*
 * Rebuilds the log settings from preferences stored as text, one lookup per setting. A missing,
 * malformed or oversized number gives way to its default, so loading reports no failure.
 */
#include "modules/activity_log/log_config.h"

#include <limits>

#include "modules/activity_log/activity_log.h"
#include "modules/preferences/preferences.h"

namespace kestrav::activity_log {

std::optional<std::uint64_t> parse_stored_number(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value within max before the next multiplication, so the 8-bit
    // and 32-bit limits used here cannot overflow 64 bits.
    if (value > max) return std::nullopt;
  }
  return value;
}

namespace {

// The limit comes from T, so the narrowing cast loses nothing: for uint8_t, "255" is kept and
// "256" gives the fallback.
template <class T>
T stored_number(db::Connection& conn, std::string_view key, T fallback) {
  auto text = preferences::read_preference(conn, key);
  if (!text) return fallback;
  auto value = parse_stored_number(*text, std::numeric_limits<T>::max());
  return value ? static_cast<T>(*value) : fallback;
}

}  // namespace

LogConfig load_log_config(db::Connection& conn) {
  LogConfig config;
  auto enabled = preferences::read_preference(conn, preferences::kLogEnabled);
  // Only the exact text "0" turns logging off.
  config.enabled = !(enabled && *enabled == "0");
  config.retain_days = stored_number<std::uint32_t>(conn, preferences::kLogRetainDays, 30);
  config.max_size_mb = stored_number<std::uint32_t>(conn, preferences::kLogMaxSizeMb, 50);
  config.disk_usage_threshold_pct = stored_number<std::uint8_t>(conn, preferences::kLogDiskThresholdPct, 97);
  return config;
}

}  // namespace kestrav::activity_log
