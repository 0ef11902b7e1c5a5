#pragma once
// The records of smart delete: the similar-file scan's request and groups, the
// delta commands' requests and results, and the deletion's request and result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/file_guard/seen_record.h"
#include "modules/file_guard/types.h"

namespace kestrav::smart_delete {

struct SimilarScanRequest {
  std::string path;
  double threshold = 0;
  bool recursive = true;
};

struct SimilarFile {
  file_guard::FileInfo info;
  double similarity_score = 0;
  std::optional<std::string> delta_path;  // always null in scan results
  file_guard::SeenItem seen;              // what the scan saw of the file (the key "seen", last)
};

struct SimilarGroup {
  file_guard::FileInfo base_file;
  std::vector<SimilarFile> similar_files;
  double similarity = 0;
  file_guard::SeenItem base_seen;  // what the scan saw of the base file (the key "base_seen", last)
};

struct DeltaStoreRequest {
  std::string base_path;
  std::string similar_path;
  std::string delta_dir;
};

struct DeltaStoreResult {
  std::string delta_path;
  std::uint64_t original_size = 0;
  std::uint64_t delta_size = 0;
};

struct DeltaRestoreRequest {
  std::string base_path;
  std::string delta_path;
  std::string output_path;
};

struct DeltaInfo {
  std::string delta_path;
  std::string original_name;
  std::uint64_t delta_size = 0;
  std::int64_t created_at = 0;
  std::string base_path;
};

// What a scan's row saw of a file to delete and of its group's base file:
// {"seen": <the file's>, "base_path": <the base's path>, "base_seen": <the base's>}, each key
// optional. The file goes only while it is the one seen and the base is still there, unchanged.
struct SeenRow {
  file_guard::SeenItem seen;
  std::optional<std::string> base_path;
  file_guard::SeenItem base_seen;
};

struct SmartDeleteRequest {
  std::vector<std::string> files;
  std::string task_id;
  bool use_trash = true;  // read and not consulted
  // Optional ("seen"): one row (or null) per file, in the order of `files`; without it a file
  // is deleted as its path finds it (never through a link).
  std::vector<SeenRow> seen;
};

struct SmartDeleteResult {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<std::string> errors;
};

json::Read<SimilarScanRequest> read_similar_scan_request(const Json& value);
json::Read<DeltaStoreRequest> read_delta_store_request(const Json& value);
json::Read<DeltaRestoreRequest> read_delta_restore_request(const Json& value);
json::Read<SmartDeleteRequest> read_smart_delete_request(const Json& value);

// {"groups": [...]}
Json groups_json(const std::vector<SimilarGroup>& groups);
Json to_json(const DeltaStoreResult& result);
Json to_json(const std::vector<DeltaInfo>& deltas);
Json to_json(const SmartDeleteResult& result);

}  // namespace kestrav::smart_delete
