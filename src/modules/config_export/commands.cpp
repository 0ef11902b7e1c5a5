// config_export and config_import: each runs its job on the blocking pool. The import's
// activity-log row (module "config", action "import") is written by the dispatcher after the
// handler, with the detail set here.

#include <fmt/format.h>

#include "modules/config_export/config_export.h"

namespace kestrav::config_export {

Result config_export(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  return call.blocking([pool] { return export_config_tables(pool); });
}

Result config_import(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto config = call.record<ExportedConfig>("config", read_exported_config);
  if (!config) return std::unexpected(config.error());
  auto mode = call.optional_text("mode");
  if (!mode) return std::unexpected(mode.error());
  // Only the exact text "overwrite" overwrites; anything else merges.
  const bool overwrite = *mode && **mode == "overwrite";
  const std::string_view label = overwrite ? "overwrite" : "merge";

  std::shared_ptr<db::Pool> pool = (*state)->db;
  auto result = call.blocking([pool, doc = std::move(*config), overwrite]() -> Result {
    auto imported = import_config_tables(pool, doc, overwrite);
    if (!imported) return std::unexpected(imported.error());
    return to_json(*imported);
  });
  if (!call.outcome_ready()) return result;  // the job did not complete: no log row

  if (result) {
    call.set_log_detail(fmt::format(
        fmt::runtime(kImportDetail), label, (*result)["launcher_imported"].get<std::uint64_t>(),
        (*result)["rules_imported"].get<std::uint64_t>(), (*result)["virtual_dirs_imported"].get<std::uint64_t>(),
        (*result)["virtual_refs_imported"].get<std::uint64_t>(), (*result)["errors"].size()));
  } else {
    call.set_log_detail(fmt::format(fmt::runtime(kImportFailedDetail), label));
  }
  return result;
}

}  // namespace kestrav::config_export
