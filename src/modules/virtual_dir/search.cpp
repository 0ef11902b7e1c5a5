// Searching references by name or path, and finding the ones whose files are gone.
//
// The database folds ASCII letters only (LOWER and LIKE without an ICU extension) and picks its
// rows by the bytes of `name`; the answer is then sorted by the full Unicode lower case.

#include <algorithm>

#include <fmt/format.h>
#include <sqlite3.h>

#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "platform/text_case.h"

namespace kestrav::virtual_dir {
namespace {

std::string cause(std::string_view text) { return fmt::format(fmt::runtime(kCauseForm), text); }

constexpr std::string_view kRefColumns = "SELECT id, vdir_id, real_path, name, added_at FROM virtual_file_refs ";

// Steps through the rows, turning each readable one into a record; a failing step ends the list.
void append_refs(db::Statement& stmt, std::vector<FileRef>& out) {
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) return;
    if (auto ref = file_ref_from_row(stmt)) out.push_back(std::move(*ref));
  }
}

// The folders a "parentId" names: "" stands for the root row.
std::vector<std::string> chosen_folders(db::Connection& conn, const std::string& parent_id) {
  return collect_descendant_vdirs(conn, parent_id.empty() ? std::string(kRootId) : parent_id);
}

}  // namespace

Result search_refs(const PoolPtr& pool, const std::string& query, const std::optional<std::string>& parent_id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  // Built by appending: g++ 12 at -O3 reports a false overlap for "x" + std::string.
  std::string pattern = "%";
  pattern += platform::unicode_lower(query);
  pattern += '%';
  std::vector<FileRef> found;
  if (!parent_id) {
    auto stmt = (*conn)->prepare(std::string(kRefColumns) +
                                 "WHERE LOWER(name) LIKE ?1 OR LOWER(real_path) LIKE ?1 ORDER BY name LIMIT 500");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    stmt->bind(1, pattern);
    append_refs(*stmt, found);
  } else {
    for (const auto& folder : chosen_folders(**conn, *parent_id)) {
      auto stmt = (*conn)->prepare(std::string(kRefColumns) +
                                   "WHERE vdir_id = ?1 AND (LOWER(name) LIKE ?2 OR LOWER(real_path) LIKE ?2) "
                                   "ORDER BY name");
      if (!stmt) return std::unexpected(cause(stmt.error().text()));
      stmt->bind(1, folder).bind(2, pattern);
      append_refs(*stmt, found);
      if (found.size() >= kSearchLimit) break;
    }
    if (found.size() > kSearchLimit) found.resize(kSearchLimit);
  }

  std::vector<std::pair<std::string, FileRef>> keyed;
  keyed.reserve(found.size());
  for (auto& ref : found) keyed.emplace_back(platform::unicode_lower(ref.name), std::move(ref));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& [key, ref] : keyed) out.push_back(to_json(ref));
  return out;
}

Result validate_refs(const PoolPtr& pool, const std::optional<std::string>& parent_id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  std::vector<BrokenRef> refs;
  auto read = [&](db::Statement& stmt) {
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) return;
      bool texts = true;
      for (int col = 0; col < 4; ++col) texts = texts && stmt.column_type(col) == SQLITE_TEXT;
      if (!texts) continue;
      refs.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)});
    }
  };
  if (!parent_id) {
    auto stmt = (*conn)->prepare("SELECT id, vdir_id, real_path, name FROM virtual_file_refs");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    read(*stmt);
  } else {
    for (const auto& folder : chosen_folders(**conn, *parent_id)) {
      auto stmt = (*conn)->prepare("SELECT id, vdir_id, real_path, name FROM virtual_file_refs WHERE vdir_id = ?1");
      if (!stmt) return std::unexpected(cause(stmt.error().text()));
      stmt->bind(1, folder);
      read(*stmt);
    }
  }
  Json out = Json::array();
  for (const auto& ref : refs) {
    if (!path_is_readable(ref.real_path)) out.push_back(to_json(ref));
  }
  return out;
}

}  // namespace kestrav::virtual_dir
