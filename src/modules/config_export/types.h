#pragma once
// The configuration transfer document and the import's answer.

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"

namespace kestrav::config_export {

// The document config_export answers and config_import reads. The list elements are free-form
// JSON values; the import reads their fields itself.
struct ExportedConfig {
  std::string version;
  std::int64_t exported_at = 0;
  std::vector<Json> launcher_entries;
  std::vector<Json> rules;
  std::vector<Json> virtual_dirs;
  std::vector<Json> virtual_file_refs;
};

// Reads a document: every key optional, unknown keys ignored, `version` a string, `exported_at`
// a signed 64-bit integer, each list an array. The message names "struct ExportedConfig" for a
// value that is not an object.
json::Read<ExportedConfig> read_exported_config(const Json& value);

// The document as JSON, keys in their fixed order.
Json to_json(const ExportedConfig& config);

struct ConfigImportResult {
  std::uint64_t launcher_imported = 0;
  std::uint64_t rules_imported = 0;
  std::uint64_t virtual_dirs_imported = 0;
  std::uint64_t virtual_refs_imported = 0;
  std::vector<std::string> errors;
};

Json to_json(const ConfigImportResult& result);

}  // namespace kestrav::config_export
