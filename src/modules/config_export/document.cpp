/*
 * Converts the configuration document between JSON and its record, and writes the import's counts
 * as JSON. Reading checks the outer shape only: the lists must be arrays, but their rows stay raw
 * JSON, and the import picks the fields out of them row by row. A malformed row therefore does not
 * make the whole document fail here.
 */
#include "modules/config_export/types.h"

namespace kestrav::config_export {
namespace {

// A list field: missing reads as empty; present, it must be an array (null included).
std::vector<Json> read_list(json::Record& record, const Json& value, std::string_view key) {
  // The key is looked up before get_value, so an absent list gives an empty one without reaching
  // it. Once the record has failed, later lists are not read.
  if (record.failed() || !json::find_last(value, key)) return {};
  Json list = record.get_value(key);
  if (record.failed()) return {};
  if (!list.is_array()) {
    record.fail(json::invalid_type(list, "a sequence"));
    return {};
  }
  return std::vector<Json>(list.begin(), list.end());
}

}  // namespace

json::Read<ExportedConfig> read_exported_config(const Json& value) {
  json::Record record(value, "ExportedConfig");
  ExportedConfig config;
  config.version = record.get_or<std::string>("version", std::string());
  config.exported_at = record.get_or<std::int64_t>("exported_at", 0);
  config.launcher_entries = read_list(record, value, "launcher_entries");
  config.rules = read_list(record, value, "rules");
  config.virtual_dirs = read_list(record, value, "virtual_dirs");
  config.virtual_file_refs = read_list(record, value, "virtual_file_refs");
  return record.finish(std::move(config));
}

// Writes the same six keys that read_exported_config reads, so an exported document can be handed
// back to the import.
Json to_json(const ExportedConfig& config) {
  Json out = Json::object();
  out["version"] = config.version;
  out["exported_at"] = config.exported_at;
  out["launcher_entries"] = Json(config.launcher_entries);
  out["rules"] = Json(config.rules);
  out["virtual_dirs"] = Json(config.virtual_dirs);
  out["virtual_file_refs"] = Json(config.virtual_file_refs);
  return out;
}

Json to_json(const ConfigImportResult& result) {
  Json out = Json::object();
  out["launcher_imported"] = result.launcher_imported;
  out["rules_imported"] = result.rules_imported;
  out["virtual_dirs_imported"] = result.virtual_dirs_imported;
  out["virtual_refs_imported"] = result.virtual_refs_imported;
  out["errors"] = result.errors;
  return out;
}

}  // namespace kestrav::config_export
