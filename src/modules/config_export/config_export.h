#pragma once
// Configuration transfer: the quick launcher's entries, the rules, the virtual folders and their
// file references, exported as one JSON document and imported from one.

#include <memory>
#include <string_view>

#include "dispatch/command.h"
#include "modules/config_export/types.h"
#include "state/db.h"

namespace kestrav::config_export {

inline constexpr std::string_view kVersion = "1.0";

// Failure texts.
inline constexpr std::string_view kCauseForm = ": {}";
inline constexpr std::string_view kBeginFailed = "事务开始失败: {}";
inline constexpr std::string_view kCommitFailed = "事务提交失败: {}";

// Error lines of rows the import could not write: the row's name, then the database's text.
inline constexpr std::string_view kLauncherLine = "launcher[{}]: {}";
inline constexpr std::string_view kRuleLine = "rule[{}]: {}";
inline constexpr std::string_view kVdirLine = "vdir[{}]: {}";
inline constexpr std::string_view kVrefLine = "vref[{}]: {}";

// Activity-log details of the import.
inline constexpr std::string_view kImportDetail = "mode={} launcher={} rules={} vdirs={} vrefs={} errors={}";
inline constexpr std::string_view kImportFailedDetail = "mode={}";

// The blocking job of config_export: the whole document, read in one read transaction so that
// the four lists agree with each other.
Result export_config_tables(const std::shared_ptr<db::Pool>& pool);

// The blocking job of config_import: writes the four lists in one transaction. `overwrite`
// replaces rows whose id exists; otherwise they stay as they are.
std::expected<ConfigImportResult, std::string> import_config_tables(const std::shared_ptr<db::Pool>& pool,
                                                                    const ExportedConfig& config, bool overwrite);

// Command handlers.
Result config_export(dispatch::Call& call);
Result config_import(dispatch::Call& call);

}  // namespace kestrav::config_export
