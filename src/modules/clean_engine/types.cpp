/*
 * Reads the clean commands' JSON requests into records and writes their results as JSON. In the
 * readers one json::Record takes the fields in turn, and its finish gives the outcome. The totals
 * of the scan answers are taken from the lists themselves, so the two agree.
 */
#include "modules/clean_engine/types.h"

namespace kestrav::clean_engine {

json::Read<CleanScanRequest> read_clean_scan_request(const Json& value) {
  json::Record r(value, "CleanScanRequest", 3);
  CleanScanRequest out;
  out.path = r.get<std::string>("path");
  // A request without this key and the next excludes nothing and scans sub-folders too.
  out.exclude_paths = r.get_or<std::vector<std::string>>("exclude_paths", {});
  out.recursive = r.get_or<bool>("recursive", true);
  return r.finish(std::move(out));
}

json::Read<CleanExecuteRequest> read_clean_execute_request(const Json& value) {
  json::Record r(value, "CleanExecuteRequest", 2);
  CleanExecuteRequest out;
  out.files = r.get<std::vector<std::string>>("files");
  out.task_id = r.get<std::string>("task_id");
  return r.finish(std::move(out));
}

Json to_json(const CleanScanResult& result) {
  Json out = Json::object();
  file_guard::write_files(out, result.files);
  out["total_count"] = static_cast<std::uint64_t>(result.files.size());
  return out;
}

Json to_json(const CleanExecuteResult& result) {
  Json out = Json::object();
  out["deleted"] = result.deleted;
  out["errors"] = result.errors;
  // After run_deletions a failure's text stands twice in the answer: in "errors", and with its
  // path in "failed".
  write_row_outcome(out, result.rows);
  return out;
}

Json to_json(const EmptyDirScanResult& result) {
  Json dirs = Json::array();
  for (const auto& d : result.dirs) {
    Json one = Json::object();
    one["path"] = d.path;
    one["name"] = d.name;
    one["recursive_empty"] = d.recursive_empty;
    dirs.push_back(std::move(one));
  }
  Json out = Json::object();
  out["dirs"] = std::move(dirs);
  out["total_count"] = static_cast<std::uint64_t>(result.dirs.size());
  return out;
}

}  // namespace kestrav::clean_engine
