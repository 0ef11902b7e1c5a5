#pragma once
// Records of the activity log.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace kestrav::activity_log {

// The log settings, kept as four preferences. JSON keys in field order.
struct LogConfig {
  bool enabled = true;
  std::uint32_t retain_days = 30;              // 0: no age limit
  std::uint32_t max_size_mb = 50;              // 0: no size limit
  std::uint8_t disk_usage_threshold_pct = 97;  // rows are written only below this used share

  Json to_json() const;
};

// The filters of `log_query`; every field optional.
struct LogQueryRequest {
  std::optional<std::string> module;
  std::optional<bool> success;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  std::optional<std::string> search;
  // Inclusive bounds on `timestamp` (Unix seconds); absent or null: no bound.
  std::optional<std::int64_t> ts_from;
  std::optional<std::int64_t> ts_to;
};

// One row of the log as `log_query` answers it.
struct LogEntry {
  std::int64_t id = 0;
  std::int64_t timestamp = 0;
  std::string module;
  std::string action;
  std::optional<std::string> detail;
  bool success = true;
  std::optional<std::string> error_msg;

  Json to_json() const;
};

}  // namespace kestrav::activity_log
