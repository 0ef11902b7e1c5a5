/*
 * Converts database rows into launcher entries and entries into JSON, checking on the way whether
 * each target still exists. Columns are read by strict type: a wrong type in the required ones
 * rejects the row, while in the later ones it falls back to a default.
 */
#include "modules/quick_launcher/entries.h"

#include <sqlite3.h>

#include <filesystem>

namespace kestrav::quick_launcher {
namespace {

std::optional<std::string> text_at(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_TEXT) return std::nullopt;
  return row.column_text(col);
}

std::optional<std::int64_t> int_at(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(col);
}

}  // namespace

bool is_entry_target_valid(std::string_view path, std::string_view entry_type) {
  if (entry_type == "url" || entry_type == "command") return true;
  // A path with a NUL byte in it names no file (the system would read a shorter one).
  if (path.find('\0') != std::string_view::npos) return false;
  std::error_code ec;
  // The error_code overload does not throw; a lookup that fails, for example on a folder that may
  // not be searched, counts as not existing.
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

Json entry_to_json(const LauncherEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["path"] = e.path;
  j["name"] = e.name;
  j["entry_type"] = e.entry_type;
  j["use_count"] = e.use_count;
  j["last_used"] = e.last_used;
  j["pinned"] = e.pinned;
  j["is_valid"] = e.is_valid;
  j["run_as_admin"] = e.run_as_admin;
  j["schedule_secs"] = e.schedule_secs;
  j["schedule_time"] = e.schedule_time;
  j["tag"] = e.tag;
  j["enabled"] = e.enabled;
  // Rows carry no next_run, so an entry straight from launcher_entry_from_row shows null here.
  j["next_run"] = e.next_run ? Json(*e.next_run) : Json(nullptr);
  return j;
}

std::optional<LauncherEntry> launcher_entry_from_row(const db::Statement& row) {
  LauncherEntry e;
  auto path = text_at(row, 1);
  auto entry_type = text_at(row, 3);
  auto id = text_at(row, 0);
  if (!path || !entry_type || !id) return std::nullopt;
  e.path = std::move(*path);
  e.entry_type = std::move(*entry_type);
  e.id = std::move(*id);
  // Validity is computed at read time and is not a column, so for files and programs each row
  // costs a file system lookup.
  e.is_valid = is_entry_target_valid(e.path, e.entry_type);
  auto name = text_at(row, 2);
  auto use_count = int_at(row, 4);
  auto last_used = int_at(row, 5);
  auto pinned = int_at(row, 6);
  auto run_as_admin = int_at(row, 7);
  if (!name || !use_count || !last_used || !pinned || !run_as_admin) return std::nullopt;
  e.name = std::move(*name);
  e.use_count = *use_count;
  e.last_used = *last_used;
  e.pinned = *pinned != 0;
  e.run_as_admin = *run_as_admin != 0;
  // COALESCE in the query covers only NULL; value_or also covers a wrong type. A schedule_secs
  // holding the text "5" reads as 0, and an enabled holding text reads as on.
  e.schedule_secs = int_at(row, 8).value_or(0);
  e.schedule_time = text_at(row, 9).value_or("");
  e.tag = text_at(row, 10).value_or("");
  e.enabled = int_at(row, 11).value_or(1) != 0;
  return e;
}

}  // namespace kestrav::quick_launcher
