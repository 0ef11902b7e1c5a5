// The protect commands keep the table protected_files and the in-memory set in step: the set
// changes only after its statement succeeded.

#include "modules/disk_guard/protected_paths.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/disk_guard/messages.h"
#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/path_parts.h"
#include "text/utf8.h"

namespace kestrav::disk_guard {

Json to_json(const ProtectedPathEntry& entry) {
  Json j = Json::object();
  j["path"] = entry.path;
  j["name"] = entry.name;
  j["added_at"] = entry.added_at;
  return j;
}

// Where no final name can be taken, the whole path serves as the name, so the name column still
// gets a text.
std::string protected_path_name(const std::string& display_path) {
  auto name = file_guard::final_name(display_path);
  return name ? *name : display_path;
}

// Stores the paths one by one and returns how many were new. A missing connection is the one
// error; an entry whose statement fails is skipped and not counted. No transaction is opened here,
// so rows stored before a skipped entry stay. With "/a" not yet stored, the list "/a", " /a ", ""
// gives 1: the second trims to the same key and the third is blank.
std::expected<std::uint64_t, std::string> add_protected_paths(const std::shared_ptr<db::Pool>& pool,
                                                              const std::vector<std::string>& paths) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fmt::format(msg::kDbError, conn.error()));
  // Read once, so the paths of one call share the same time.
  const std::int64_t now = db::unix_now();
  std::uint64_t added = 0;
  for (const auto& entry : paths) {
    std::string display(text::trim_white_space(entry));
    if (display.empty()) continue;
    // The key comes from the trimmed text, the same one that is stored as display_path, so that
    // loading can rebuild it from the row.
    auto protected_entry = file_guard::protected_entry_for(display);
    auto stmt = (*conn)->prepare(
        "INSERT OR IGNORE INTO protected_files (path, display_path, name, added_at) VALUES (?1,?2,?3,?4)");
    if (!stmt) continue;
    stmt->bind(1, protected_entry.key).bind(2, display).bind(3, protected_path_name(display)).bind(4, now);
    if (!stmt->run()) continue;
    // The count belongs to the latest statement on this connection, so it must be read before
    // another one runs.
    if ((*conn)->changes() == 0) continue;  // the key is stored already: the earlier row stays
    // Comes after the insert has been confirmed, and last because the entry, whose key was bound
    // above, is moved away.
    file_guard::insert_protected_entry(std::move(protected_entry));
    ++added;
  }
  return added;
}

// Removing a path that is not in the table succeeds as well: the number of deleted rows is not
// looked at, and the key is taken out of the set either way.
std::expected<void, std::string> remove_protected_path(const std::shared_ptr<db::Pool>& pool, const std::string& path) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fmt::format(msg::kDbError, conn.error()));
  // The key of the text exactly as sent: unlike the add command's entries it is not trimmed.
  std::string key = file_guard::normalize_protected_path(path);
  auto stmt = (*conn)->prepare("DELETE FROM protected_files WHERE path = ?1");
  if (!stmt) return std::unexpected(fmt::format(msg::kDeleteFailed, stmt.error().text()));
  stmt->bind(1, key);
  if (auto ran = stmt->run(); !ran) return std::unexpected(fmt::format(msg::kDeleteFailed, ran.error().text()));
  file_guard::remove_protected_path(key);
  return {};
}

std::expected<std::vector<ProtectedPathEntry>, std::string> list_protected_paths(
    const std::shared_ptr<db::Pool>& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fmt::format(msg::kDbError, conn.error()));
  // Newest first; paths added by one call carry the same time, so their order among themselves is
  // not fixed.
  auto stmt = (*conn)->prepare("SELECT display_path, name, added_at FROM protected_files ORDER BY added_at DESC");
  if (!stmt) return std::unexpected(fmt::format(msg::kPrepareFailed, stmt.error().text()));
  std::vector<ProtectedPathEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    // SQLite converts on reading, so a NULL or a number would pass as some text or 0. The types
    // are tested before the reads, since a conversion makes the reported type undefined, and a row
    // of other types is left out.
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT ||
        stmt->column_type(2) != SQLITE_INTEGER) {
      continue;
    }
    out.push_back(ProtectedPathEntry{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)});
  }
  return out;
}

// Fills the in-memory set from the table. Without a connection or a statement it returns early and
// the set stays as it was. The entries are gathered first and handed over in one call.
void load_protected_paths(const std::shared_ptr<db::Pool>& pool) {
  auto conn = pool->get();
  if (!conn) return;
  auto stmt = (*conn)->prepare("SELECT display_path FROM protected_files");
  if (!stmt) return;
  std::vector<file_guard::ProtectedEntry> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT) continue;
    // The key is worked out anew from the display text and not read from the path column, so it
    // follows the current rules of protected_entry_for.
    entries.push_back(file_guard::protected_entry_for(stmt->column_text(0)));
  }
  file_guard::replace_protected_entries(std::move(entries));
}

Result diskguard_protect_add(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return std::unexpected(paths.error());
  // The job holds its own reference to the pool, and the log call after it uses this one.
  std::shared_ptr<db::Pool> pool = (*state)->db;
  auto result = call.blocking([pool, paths = std::move(*paths)]() -> Result {
    auto added = add_protected_paths(pool, paths);
    if (!added) return std::unexpected(added.error());
    return Json(*added);
  });
  if (!result) return result;  // a failed job or no connection: no activity-log row
  // Runs once the job has succeeded, even when nothing was new; the row then says "added=0". The
  // number is read back as the unsigned type it was stored with.
  activity_log::log_operation(pool, msg::kModule, msg::kProtectAddAction,
                              fmt::format(msg::kProtectAddDetail, result->get<std::uint64_t>()), true, std::nullopt);
  return result;
}

Result diskguard_protect_remove(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  // The path goes on exactly as received, so one sent with outer spaces is looked up with them.
  return call.blocking([pool, path = std::move(*path)]() -> Result {
    auto removed = remove_protected_path(pool, path);
    if (!removed) return std::unexpected(removed.error());
    return Json(nullptr);
  });
}

Result diskguard_protect_list(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  std::shared_ptr<db::Pool> pool = (*state)->db;
  // The rows are turned into JSON inside the job too, and an empty table gives an empty array, not
  // null.
  return call.blocking([pool]() -> Result {
    auto entries = list_protected_paths(pool);
    if (!entries) return std::unexpected(entries.error());
    Json out = Json::array();
    for (const auto& e : *entries) out.push_back(to_json(e));
    return out;
  });
}

}  // namespace kestrav::disk_guard
