#pragma once
// The junk clean-up: deletes the paths the user picked from a scan result.

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/read.h"
#include "modules/clean_engine/progress.h"
#include "modules/clean_engine/row_outcome.h"
#include "modules/file_guard/seen_record.h"

namespace kestrav::junk_cleaner {

struct JunkCleanRequest {
  std::vector<std::string> paths;
  std::vector<std::uint64_t> sizes;  // the scan's sizes, used only when as long as `paths`
  std::string task_id;               // labels the progress events only
  // Optional ("seen"): what the scan saw of each item, in the order of `paths` (one record or
  // null each); an item that is not that one any more is refused with PATH_CHANGED.
  std::vector<file_guard::SeenItem> seen;
};

struct JunkCleanResult {
  std::uint64_t deleted = 0;
  std::uint64_t freed = 0;
  std::vector<std::string> errors;
  clean_engine::RowOutcome rows;
};

json::Read<JunkCleanRequest> read_junk_clean_request(const Json& value);
Json to_json(const JunkCleanResult& result);

// The bytes a path holds now: a folder's files (links not followed, depth limit 16), else the
// item's own length; 0 when it cannot be read.
std::uint64_t measure_path(const std::string& path);

// Deletes each path in order: a protected one never, one that is not the item the scan saw never,
// an item of a temporary folder that is in use again never; to the trash through safe_delete, or
// permanently, a folder by remove_dir_tree and anything else by safe_delete. Failures are
// collected; "deleting" events are paced at 100 ms, then one "done".
JunkCleanResult run_junk_clean(const JunkCleanRequest& request, bool use_trash, const clean_engine::Emit& emit);

}  // namespace kestrav::junk_cleaner
