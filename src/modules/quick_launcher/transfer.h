#pragma once
// The launcher export file and its import: a pretty-printed JSON document with the entries'
// settings (docs/formats/launcher_export.md).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "modules/quick_launcher/types.h"
#include "state/db.h"

namespace kestrav::quick_launcher {

// Writes every entry, in list order, to `path` and answers how many were written. The file is
// replaced only once the new document is complete on the disk; a failed export leaves an
// earlier file as it was.
std::expected<std::int64_t, std::string> export_entries(const std::shared_ptr<db::Pool>& pool, const std::string& path);

struct ImportOutcome {
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  // The entries added, in file order, for the caller to arm.
  std::vector<LauncherEntry> added;
};

// Adds the file's entries whose paths the table does not know yet, in one transaction.
std::expected<ImportOutcome, std::string> import_entries(const std::shared_ptr<db::Pool>& pool,
                                                         const std::string& path);

}  // namespace kestrav::quick_launcher
