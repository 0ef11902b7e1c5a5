#pragma once
// Cold files: the scan that lists files not opened for a number of whole days, and the
// migration that moves chosen files into an archive folder and remembers where each one went.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "modules/disk_guard/scan_types.h"
#include "modules/disk_guard/walk.h"
#include "platform/target_tree.h"

namespace kestrav::disk_guard {

// The cold files among walked records, measured against `now` (Unix seconds, taken once).
ColdScanResult select_cold_files(const std::vector<WalkedFile>& files, std::uint64_t days_threshold, std::int64_t now);

// Whether a path has a ".." component ('/' and '\' both count as separators).
bool has_parent_component(std::string_view path);

struct MigrationSteps {
  // Moves one file into the archive folder (the guarded move into the folder given, the archive
  // as the migration opened it), holding it to what the scan saw of it; the error text on
  // failure (a wait or a copy that the token ended: file_guard::is_stopped).
  std::function<std::expected<void, std::string>(const std::string& source, const file_guard::SeenItem& seen,
                                                 const platform::TargetFolder& archive)>
      move;
  // Finishes the move of a file whose name the archive holds already, when that file is a copy
  // of it (a migration killed after its copy took its name, before the source went): the guarded
  // finish (file_guard::finish_interrupted_move), held to what the scan saw. True when the source
  // went, false when the archive's file is another one; the error text on failure.
  std::function<std::expected<bool, std::string>(const std::string& source, const file_guard::SeenItem& seen,
                                                 const platform::TargetFolder& archive, const std::string& name)>
      finish;
  // Records where a moved file went; failures are ignored.
  std::function<void(const std::string& source)> record;
  // Sends a progress event (task_id left empty for the caller to fill in).
  std::function<void(const ProgressEvent&)> emit;
};

// The migration task after registration: creates the archive folder and opens it without links
// (once, here), then moves the files one after another into it, seeing cancellation between files
// and in a move's wait for a stable file. Each file finds the archive again at its path without a
// link, and its name is looked up and taken in the folder opened. A file that is not the one the
// scan saw (request.seen) any more is skipped, as are files without a name, files whose name the
// archive holds with another file, files the archive refuses and files whose move failed: each
// with its reason in `skipped_files`. A file whose name the archive holds with a copy of it, byte
// for byte (what a migration killed between naming its copy and removing the source leaves), is
// migrated: its source goes, and it is recorded and counted as any move.

MigrateResult migrate_cold_files(const MigrateRequest& request, const CancelToken& token, const MigrationSteps& steps);

}  // namespace kestrav::disk_guard
