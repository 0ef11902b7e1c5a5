#pragma once
// Duplicate intercepts: a watched folder whose new files are hashed and, when their content is
// already known (from any intercepted folder), reported and left alone, deleted or moved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "shell/app.h"
#include "state/db.h"

namespace kestrav::rule_engine {

struct DuplicateIntercept {
  std::string id;
  std::string watch_path;
  std::string strategy;
  std::optional<std::string> move_target;
  bool enabled = true;
  std::int64_t created_at = 0;
};

Json to_json(const DuplicateIntercept& intercept);

inline constexpr std::size_t kInterceptQueueSize = 256;
inline constexpr std::size_t kMaxIndexKeys = 50'000;

// Creates the table when it is missing.
db::DbResult<void> ensure_intercept_table(db::Connection& conn);
// The six columns of `duplicate_intercepts`, in record order.
inline constexpr std::string_view kInterceptColumns =
    "SELECT id, watch_path, strategy, move_target, enabled, created_at FROM duplicate_intercepts";
std::optional<DuplicateIntercept> intercept_from_row(const db::Statement& row);

// Replaces the index entries that came from this intercept by the hashes of the folder's own
// files (one level); the other intercepts' entries stay. A folder that cannot be listed
// leaves the index as it was.
void index_intercept_folder(const std::string& folder, const std::string& intercept_id);

// Starts (or replaces) the intercept's watcher and worker.
std::expected<void, std::string> start_intercept(const DuplicateIntercept& intercept, shell::App& app);

// Drops the intercept's watcher; its worker finishes the paths already waiting, then ends.
void stop_intercept(std::string_view id);

}  // namespace kestrav::rule_engine
