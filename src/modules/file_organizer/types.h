#pragma once
// The organizer's request records, as the page sends them, and their readers.
//
// Every record is read from a JSON object by key or from an array of its values in the order of
// its fields below (json::Record). `null` stands for "absent" only where a field says so.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"

namespace kestrav::file_organizer {

// One classification dimension. `config` is free JSON; null reads as absent.
struct OrganizeDimension {
  std::string dimension_type;
  std::optional<Json> config;
};

// The file filter; every field may be absent.
struct OrganizeFilter {
  std::vector<std::string> exclude_dirs;
  std::vector<std::string> exclude_extensions;
  std::optional<std::uint64_t> min_size;    // null: absent
  std::optional<std::uint64_t> max_size;    // null: absent
  std::optional<std::string> include_glob;  // null: absent
};

// The argument "request" of organize_scan.
struct OrganizeScanRequest {
  std::string path;
  std::vector<OrganizeDimension> dimensions;
  bool recursive = true;
  OrganizeFilter filter;
};

// The argument "request" of organize_execute.
struct OrganizeExecuteRequest {
  std::string path;
  std::string target_base;
  std::vector<OrganizeDimension> dimensions;
  std::string task_id;
  bool recursive = true;
  std::string output_folder_name = "organized";
  bool force_new_with_timestamp = false;
  std::optional<std::vector<std::string>> filter_paths;  // null: absent
  std::map<std::string, std::string> category_labels;    // label -> folder name
  OrganizeFilter filter;
  bool preserve_structure = false;
  std::string conflict_strategy = "rename";
};

json::Read<OrganizeDimension> read_dimension(const Json& value);
json::Read<OrganizeFilter> read_filter(const Json& value);
json::Read<OrganizeScanRequest> read_scan_request(const Json& value);
json::Read<OrganizeExecuteRequest> read_execute_request(const Json& value);

// Readers of the fields that several records share: the dimension list and the filter, read
// into `record` as its field `key`.
std::vector<OrganizeDimension> read_dimensions_field(json::Record& record, std::string_view key);
OrganizeFilter read_filter_field(json::Record& record, std::string_view key);

}  // namespace kestrav::file_organizer
