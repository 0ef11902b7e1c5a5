#pragma once
// The list of protected paths: the table protected_files and its copy in memory, the set that
// the guarded delete and the scans consult through file_guard::is_protected.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/command.h"
#include "json/json.h"
#include "state/db.h"

namespace kestrav::disk_guard {

// One row of the list answer; fields in the order of its JSON keys.
struct ProtectedPathEntry {
  std::string path;  // the row's display_path
  std::string name;
  std::int64_t added_at = 0;
};
Json to_json(const ProtectedPathEntry& entry);

// The row's name: the path's final component, or the whole text when it has none (a root).
std::string protected_path_name(const std::string& display_path);

// The work of the three commands, each on a connection of its own. Add answers how many paths
// were newly added; blank entries, failed inserts and keys stored already do not count.
std::expected<std::uint64_t, std::string> add_protected_paths(const std::shared_ptr<db::Pool>& pool,
                                                              const std::vector<std::string>& paths);
std::expected<void, std::string> remove_protected_path(const std::shared_ptr<db::Pool>& pool, const std::string& path);
std::expected<std::vector<ProtectedPathEntry>, std::string> list_protected_paths(const std::shared_ptr<db::Pool>& pool);

// Start-up: fills the set from the stored rows (keys and canonical keys made from each row's
// display_path). A database failure leaves the set as it is; an unreadable row is skipped.
void load_protected_paths(const std::shared_ptr<db::Pool>& pool);

// Commands.
Result diskguard_protect_add(dispatch::Call& call);
Result diskguard_protect_remove(dispatch::Call& call);
Result diskguard_protect_list(dispatch::Call& call);

}  // namespace kestrav::disk_guard
