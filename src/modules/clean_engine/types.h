#pragma once
// The clean engine's request and result records, shared by the empty-file and empty-folder
// commands.

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/clean_engine/row_outcome.h"
#include "modules/file_guard/types.h"

namespace kestrav::clean_engine {

struct CleanScanRequest {
  std::string path;
  std::vector<std::string> exclude_paths;
  bool recursive = true;
};

struct CleanExecuteRequest {
  std::vector<std::string> files;  // in the order they are deleted
  std::string task_id;             // labels the progress events only
};

struct CleanScanResult {
  std::vector<file_guard::FileInfo> files;
};

struct CleanExecuteResult {
  std::uint64_t deleted = 0;
  std::vector<std::string> errors;
  RowOutcome rows;
};

struct EmptyDirInfo {
  std::string path;
  std::string name;
  // False when the folder has no entry at all, true when it holds only empty folders.
  bool recursive_empty = false;
};

struct EmptyDirScanResult {
  std::vector<EmptyDirInfo> dirs;
};

json::Read<CleanScanRequest> read_clean_scan_request(const Json& value);
json::Read<CleanExecuteRequest> read_clean_execute_request(const Json& value);

Json to_json(const CleanScanResult& result);
Json to_json(const CleanExecuteResult& result);
Json to_json(const EmptyDirScanResult& result);

}  // namespace kestrav::clean_engine
