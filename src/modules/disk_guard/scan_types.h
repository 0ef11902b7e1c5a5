#pragma once
// Requests and answers of the duplicate scan, the duplicate deletion and the cold-file commands.

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/clean_engine/row_outcome.h"
#include "modules/file_guard/seen_record.h"
#include "modules/file_guard/types.h"

namespace kestrav::disk_guard {

struct DupScanRequest {
  std::string path;
  std::vector<std::string> paths;
  std::vector<std::string> exclude_dirs;
  std::vector<std::string> exclude_extensions;
  bool include_subdirs = true;
  std::string task_id;
};

struct DuplicateGroup {
  std::string hash;
  std::uint64_t size = 0;
  std::vector<file_guard::FileInfo> files;
};

struct DupScanResult {
  std::vector<DuplicateGroup> groups;
  std::uint64_t total_wasted = 0;
  bool cancelled = false;
};

struct DeleteDupRequest {
  std::vector<DuplicateGroup> groups;
  std::string task_id;
};

// One copy of a group deleted on its own: `group` as the scan listed it (kept file first), and the
// path of the member to delete, whose record in `group` is what the scan saw of it.
struct DeleteCopyRequest {
  DuplicateGroup group;
  std::string path;
  std::string task_id;
};

struct DeleteDupResult {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;
  std::vector<std::string> errors;
  clean_engine::RowOutcome rows;
};

struct ColdScanRequest {
  std::string path;
  std::uint64_t days_threshold = 0;
  std::vector<std::string> exclude_dirs;
  std::vector<std::string> exclude_extensions;
  bool include_subdirs = true;
};

struct ColdFile {
  file_guard::FileInfo info;
  std::uint64_t days_since_access = 0;
  // What the scan saw of the file, sent back with a migration so that a file saved since is
  // not moved as cold (the key "seen", after the keys above).
  file_guard::SeenItem seen;
};

struct ColdScanResult {
  std::vector<ColdFile> files;
  std::uint64_t total_size = 0;
};

struct MigrateRequest {
  std::vector<std::string> files;
  std::string archive_path;
  std::string task_id;
  // Optional ("seen"): what the scan's row saw of each file, in the order of `files`; an entry
  // of nothing recorded (and a request without the list) compares nothing.
  std::vector<file_guard::SeenItem> seen;
};

// A file the migration left where it was, and why.
struct SkippedFile {
  std::string path;  // as the request named it
  std::string reason;
};

struct MigrateResult {
  std::uint64_t migrated = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
  std::vector<SkippedFile> skipped_files;  // one per file counted in `skipped`, in that order
};

json::Read<DupScanRequest> read_dup_scan_request(const Json& v);
json::Read<DuplicateGroup> read_duplicate_group(const Json& v);
json::Read<DeleteDupRequest> read_delete_dup_request(const Json& v);
json::Read<DeleteCopyRequest> read_delete_copy_request(const Json& v);
json::Read<ColdScanRequest> read_cold_scan_request(const Json& v);
json::Read<MigrateRequest> read_migrate_request(const Json& v);

Json to_json(const DuplicateGroup& g);
Json to_json(const DupScanResult& r);
// The scan's answer as the bridge sends it: to_json's text, written at once (see json/raw.h).
Json scan_answer(const DupScanResult& r);
Json to_json(const DeleteDupResult& r);
Json to_json(const ColdScanResult& r);
Json to_json(const MigrateResult& r);

}  // namespace kestrav::disk_guard
