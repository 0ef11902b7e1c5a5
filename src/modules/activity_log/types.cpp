/*
 * Converts the log's settings and rows to JSON objects, assigning the keys in the order the fields
 * are declared.
 */
#include "modules/activity_log/types.h"

namespace kestrav::activity_log {

Json LogConfig::to_json() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  out["retain_days"] = retain_days;
  out["max_size_mb"] = max_size_mb;
  out["disk_usage_threshold_pct"] = disk_usage_threshold_pct;
  return out;
}

Json LogEntry::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["timestamp"] = timestamp;
  out["module"] = module;
  out["action"] = action;
  // An absent detail becomes null, so the key is still present and differs from an empty text.
  out["detail"] = detail ? Json(*detail) : Json(nullptr);
  out["success"] = success;
  out["error_msg"] = error_msg ? Json(*error_msg) : Json(nullptr);
  return out;
}

}  // namespace kestrav::activity_log
