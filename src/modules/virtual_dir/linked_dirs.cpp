// Linked real folders: the link table, the name filter, the two link commands and the expansion
// that turns a linked folder's files into references at every listing.

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "ids/uuid.h"
#include "modules/virtual_dir/known_paths.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "platform/anchored_entry.h"
#include "platform/text_case.h"
#include "text/white_space.h"

namespace kestrav::virtual_dir {
namespace {

std::string with(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

// A star has a meaning only at the ends: "*port*" finds "report.txt", "*.txt" tests the end,
// "rep*" the start, and in "a*b" it is an ordinary character. The piece must not be empty, as
// front() and back() need a character, and both texts must already be in lower case.
bool piece_matches(std::string_view name, std::string_view piece) {
  if (piece.size() >= 3 && piece.front() == '*' && piece.back() == '*') {
    return name.find(piece.substr(1, piece.size() - 2)) != std::string_view::npos;
  }
  if (piece.front() == '*') return name.ends_with(piece.substr(1));
  if (piece.back() == '*') return name.starts_with(piece.substr(0, piece.size() - 1));
  return name == piece;
}

// One lock per virtual folder, held around each expansion into it, so that two listings at once
// cannot both miss a mirrored folder and create it twice.
std::shared_ptr<std::mutex> expansion_lock(const std::string& vdir_id) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
  // Guards the map alone and is released on return, so an expansion into one folder does not hold
  // up one into another. Entries are not erased, which keeps the same mutex for an id as long as
  // the process runs.
  std::lock_guard guard(mu);
  auto& slot = locks[vdir_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

struct RefRow {
  std::string id;
  std::string real_path;
};

// The references of a folder as (id, real_path), or the failure's text.
std::expected<std::vector<RefRow>, std::string> refs_of(db::Connection& conn, const std::string& vdir_id) {
  auto stmt = conn.prepare("SELECT id, real_path FROM virtual_file_refs WHERE vdir_id = ?1");
  if (!stmt) return std::unexpected(with(kPrepareError, stmt.error().text()));
  stmt->bind(1, vdir_id);
  std::vector<RefRow> out;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      // Only a failure at the very first step is reported; a later one ends the list with the rows
      // read so far.
      if (first) return std::unexpected(with(kQueryError, row.error().text()));
      break;
    }
    first = false;
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT) continue;
    out.push_back({stmt->column_text(0), stmt->column_text(1)});
  }
  return out;
}

void delete_ref(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("DELETE FROM virtual_file_refs WHERE id = ?1");
  if (!stmt) return;
  stmt->bind(1, id);
  (void)stmt->run();
}

bool is_existing_folder(const std::string& path) {
  // The overload with an error code does not throw: a path that is missing or cannot be looked at
  // answers false.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// Compares without regard to case, against alternatives separated by bars and trimmed: "*.jpg |
// *.PNG" admits "Photo.Png" through its second piece. Blank pieces are skipped, so an empty filter
// admits every name while "|" admits none.
bool name_matches_filter_glob(std::string_view name, std::string_view filter) {
  if (filter.empty() || filter == "*") return true;
  const std::string lower_name = platform::unicode_lower(name);
  std::size_t start = 0;
  for (;;) {
    std::size_t bar = filter.find('|', start);
    std::string_view piece =
        text::trim_white_space(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (!piece.empty()) {
      if (piece == "*") return true;
      if (piece_matches(lower_name, platform::unicode_lower(piece))) return true;
    }
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

std::string folder_prefix(std::string_view real_dir_path) {
  std::string prefix = slash_form(real_dir_path);
  // The closing slash keeps a folder from covering its neighbours: "/data/a/" is no prefix of
  // "/data/ab/x.txt".
  if (!prefix.ends_with('/')) prefix.push_back('/');
  return prefix;
}

// The prefix must come from folder_prefix, so that both sides have the same form. With "/data/a/",
// the file "/data/a/x.txt" is inside either way, but "/data/a/sub/x.txt" only when recursive,
// since otherwise the parent itself must be the linked folder.
bool is_inside_linked_folder(std::string_view ref_path, std::string_view prefix, bool recursive) {
  if (recursive) return slash_form(ref_path).starts_with(prefix);
  auto parent = parent_text(ref_path);
  if (!parent) return false;
  return folder_prefix(*parent) == prefix;
}

std::expected<void, db::DbError> ensure_link_table(db::Connection& conn) {
  auto created = conn.exec(kCreateLinkTable);
  if (!created) return std::unexpected(created.error());
  (void)conn.exec(kAddPreserveColumn);  // fails when the column is already there
  return {};
}

// Answers how many unknown files were tried for the link's own folder; those that go to mirrored
// sub-folders are not counted. A given own_paths must hold the paths of link.vdir_id and is
// extended here; with null they are read from the database.
std::size_t expand_linked_dir(db::Connection& conn, const LinkedDir& link, KnownPaths* own_paths) {
  // Declared before the guard so that it is destroyed after it: the mutex must still exist when
  // the guard unlocks it.
  auto lock = expansion_lock(link.vdir_id);
  std::lock_guard guard(*lock);

  const bool mirror = link.preserve_structure && link.recursive;
  std::optional<std::int64_t> base_depth;
  // Known folders by (parent, name).
  std::map<std::pair<std::string, std::string>, std::string> folders;

  // Prepared once and reused for the whole walk. One that fails to prepare is skipped wherever it
  // is used, and the walk goes on.
  auto find_stmt = conn.prepare("SELECT id FROM virtual_dirs WHERE parent_id = ?1 AND name = ?2");
  auto add_dir_stmt = conn.prepare(
      "INSERT OR IGNORE INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto add_ref_stmt = conn.prepare(
      "INSERT OR IGNORE INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES (?1, ?2, ?3, ?4, ?5)");

  auto mirrored_folder = [&](const std::string& parent, const std::string& name,
                             std::int64_t depth) -> const std::string& {
    auto key = std::make_pair(parent, name);
    if (auto it = folders.find(key); it != folders.end()) return it->second;
    std::optional<std::string> found;
    if (find_stmt) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      find_stmt->reset();
      find_stmt->bind(1, parent).bind(2, name);
      auto row = find_stmt->step();
      if (row && *row && find_stmt->column_type(0) == SQLITE_TEXT) found = find_stmt->column_text(0);
    }
    if (!found) {
      found = ids::new_uuid_v4();
      if (add_dir_stmt) {
        add_dir_stmt->reset();
        add_dir_stmt->bind(1, *found).bind(2, name).bind(3, parent).bind(4, depth).bind(5, unix_now());
        (void)add_dir_stmt->run();
      }
    }
    // The caller keeps a pointer to this id while further folders are added; a std::map leaves its
    // elements in place on insertion.
    return folders.emplace(key, *found).first->second;
  };

  // Each file is handled as the walk meets it (the walk only reads the file system, so the
  // outcome is that of collecting the whole list first). The stored paths of each target folder
  // are read once, when its first file comes.
  std::unordered_map<std::string, KnownPaths> paths;
  std::size_t tried_own = 0;
  auto on_file = [&](std::string_view path, const std::vector<std::string>& relative_dirs) {
    const std::string* target = &link.vdir_id;
    if (mirror && !relative_dirs.empty()) {
      // Looked up once, at the first file in a sub-folder, and 0 when it cannot be read. With a
      // base depth of 2, a file under "a/b" leads to "a" at depth 3 and, with the id of "a" as its
      // parent, "b" at depth 4.
      if (!base_depth) {
        base_depth = 0;
        if (auto stmt = conn.prepare("SELECT depth FROM virtual_dirs WHERE id = ?1")) {
          stmt->bind(1, link.vdir_id);
          auto row = stmt->step();
          if (row && *row && stmt->column_type(0) == SQLITE_INTEGER) base_depth = stmt->column_int64(0);
        }
      }
      std::int64_t level = 0;
      for (const auto& name : relative_dirs) target = &mirrored_folder(*target, name, *base_depth + ++level);
    }
    // Compares addresses, not ids: target still points at link.vdir_id only if no mirrored folder
    // was entered.
    const bool own = target == &link.vdir_id;
    KnownPaths* known = own ? own_paths : nullptr;
    // try_emplace runs the constructor, and with it the query, only for a new key, and builds the
    // object in place, as KnownPaths cannot be copied or moved.
    if (!known) known = &paths.try_emplace(*target, conn, *target).first->second;
    if (known->contains(path)) return;
    if (own) ++tried_own;
    if (add_ref_stmt) {
      add_ref_stmt->reset();
      add_ref_stmt->bind(1, ids::new_uuid_v4())
          .bind(2, *target)
          .bind(3, path)
          .bind(4, last_component_or_whole(path))
          .bind(5, unix_now());
      (void)add_ref_stmt->run();
    }
    // Two raw names that are not UTF-8 can become the same text, and the second is then stopped by
    // contains. The set keeps its own copy, because the view ends with this call.
    known->add(path);
  };
  for_each_linked_file(link.real_dir_path, link.recursive, link.filter_glob, mirror, on_file);
  return tried_own;
}

Result link_dir(const PoolPtr& pool, const VDirLinkDirRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(with(kDbError, conn.error()));
  if (auto made = ensure_link_table(**conn); !made)
    return std::unexpected(with(kCreateTableError, made.error().text()));
  if (!is_existing_folder(request.real_dir_path))
    return std::unexpected(with(kPathNotDirectory, request.real_dir_path));

  // The folder is kept by its real path, the links the given path holds now followed once, here,
  // so that the references found in it reach their files without a link.
  LinkedDir link{ids::new_uuid_v4(), request.vdir_id, platform::resolve_user_path(request.real_dir_path).string(),
                 request.recursive, request.filter_glob, request.preserve_structure,
                 unix_now()};
  auto stmt = (*conn)->prepare(
      "INSERT OR REPLACE INTO vdir_linked_dirs (id, vdir_id, real_dir_path, recursive, filter_glob, "
      "preserve_structure, added_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return std::unexpected(with(kInsertError, stmt.error().text()));
  stmt->bind(1, link.id)
      .bind(2, link.vdir_id)
      .bind(3, link.real_dir_path)
      .bind(4, link.recursive ? 1 : 0)
      .bind(5, link.filter_glob)
      .bind(6, link.preserve_structure ? 1 : 0)
      .bind(7, link.added_at);
  if (auto r = stmt->run(); !r) return std::unexpected(with(kInsertError, r.error().text()));

  auto refs = refs_of(**conn, link.vdir_id);
  if (!refs) return std::unexpected(refs.error());
  const std::string prefix = folder_prefix(link.real_dir_path);
  // Adds nothing; it only removes references the new filter does not admit. They are chosen by
  // path, however they were added, and only in the folder itself, not in its sub-folders.
  for (const auto& ref : *refs) {
    if (!is_inside_linked_folder(ref.real_path, prefix, link.recursive)) continue;
    if (!name_matches_filter_glob(last_component(ref.real_path), link.filter_glob)) delete_ref(**conn, ref.id);
  }
  return to_json(link);
}

Result unlink_dir(const PoolPtr& pool, const std::string& link_id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(with(kDbError, conn.error()));
  std::optional<LinkedDir> link;
  // Read before the row is deleted, since the path and the recursive flag are needed afterwards to
  // find the references.
  if (auto stmt = (*conn)->prepare(
          "SELECT vdir_id, real_dir_path, filter_glob, recursive FROM vdir_linked_dirs WHERE id = ?1")) {
    stmt->bind(1, link_id);
    auto row = stmt->step();
    if (row && *row && stmt->column_type(0) == SQLITE_TEXT && stmt->column_type(1) == SQLITE_TEXT &&
        stmt->column_type(2) == SQLITE_TEXT && stmt->column_type(3) == SQLITE_INTEGER) {
      link = LinkedDir{};
      link->vdir_id = stmt->column_text(0);
      link->real_dir_path = stmt->column_text(1);
      link->filter_glob = stmt->column_text(2);
      link->recursive = stmt->column_int64(3) != 0;
    }
  }
  auto stmt = (*conn)->prepare("DELETE FROM vdir_linked_dirs WHERE id = ?1");
  if (!stmt) return std::unexpected(with(kDeleteError, stmt.error().text()));
  stmt->bind(1, link_id);
  if (auto r = stmt->run(); !r) return std::unexpected(with(kDeleteError, r.error().text()));
  // With an unknown id, or a row whose columns have other types, there is no path to go by: the
  // references stay and the answer is still a success.
  if (!link) return Json(nullptr);

  auto refs = refs_of(**conn, link->vdir_id);
  if (!refs) return std::unexpected(refs.error());
  const std::string prefix = folder_prefix(link->real_dir_path);
  for (const auto& ref : *refs) {
    // The filter plays no part here: each of the folder's references that lies inside the linked
    // folder goes, one added by hand included.
    if (is_inside_linked_folder(ref.real_path, prefix, link->recursive)) delete_ref(**conn, ref.id);
  }
  return Json(nullptr);
}

}  // namespace kestrav::virtual_dir
