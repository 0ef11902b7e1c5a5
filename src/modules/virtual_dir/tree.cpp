// The folder tree: creating, renaming and deleting virtual folders.

#include <deque>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "ids/uuid.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"

namespace kestrav::virtual_dir {
namespace {

// Keeps virtual_dirs as a tree of rows joined by parent_id, with a new row's depth worked out from
// its parent's at insertion. Deleting a folder and gathering the folders a search covers share one
// breadth-first walk over child_ids, and differ in how they take a failing query: the delete gives
// up, the gathering goes on. Each public operation takes a connection from the pool and hands
// database failures back as text.
std::string cause(std::string_view text) { return fmt::format(fmt::runtime(kCauseForm), text); }

// The ids of the folders whose parent is `id`, in the database's order. A failing statement
// answers its error; a row that cannot be read is skipped and a failing step ends the list.
db::DbResult<std::vector<std::string>> child_ids(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("SELECT id FROM virtual_dirs WHERE parent_id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  std::vector<std::string> out;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      // An error counts only on the first step. After a row has been read, a failing step returns
      // the ids gathered so far as a success, so on_error in walk_subtree is not called for it.
      if (first) return std::unexpected(row.error());
      break;
    }
    first = false;
    if (!*row) break;
    if (stmt->column_type(0) == SQLITE_TEXT) out.push_back(stmt->column_text(0));
  }
  return out;
}

// Breadth-first from `start`; `on_error` decides what a failing child query does.
template <class OnError>
std::vector<std::string> walk_subtree(db::Connection& conn, const std::string& start, OnError&& on_error) {
  std::vector<std::string> list{start};
  std::unordered_set<std::string> seen{start};
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    auto children = child_ids(conn, id);
    if (!children) {
      if (!on_error(children.error())) return list;
      continue;
    }
    for (auto& child : *children) {
      // An id is queued once only, so the walk ends even if the parent links form a loop.
      if (!seen.insert(child).second) continue;
      list.push_back(child);
      // The list takes its copy first, because this move empties `child`.
      queue.push_back(std::move(child));
    }
  }
  return list;
}

}  // namespace

std::vector<std::string> collect_descendant_vdirs(db::Connection& conn, const std::string& start) {
  // Returning true skips the children of the folder whose query failed and continues with the rest
  // of the queue.
  return walk_subtree(conn, start, [](const db::DbError&) { return true; });
}

Result create_dir(const PoolPtr& pool, const VDirCreateRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  std::int64_t depth = 0;
  if (request.parent_id) {
    auto stmt = (*conn)->prepare("SELECT depth FROM virtual_dirs WHERE id = ?1");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    stmt->bind(1, *request.parent_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(cause(row.error().text()));
    if (!*row) return std::unexpected(cause("Query returned no rows"));
    // SQLite columns can hold other types than declared, and reading text as an integer would
    // quietly give a number.
    if (stmt->column_type(0) != SQLITE_INTEGER) {
      return std::unexpected(cause("Invalid column type at index: 0, name: depth"));
    }
    depth = stmt->column_int64(0) + 1;
    // A parent at depth 8 gives 9, which is accepted; a parent at depth 9 gives 10 and is refused.
    if (depth > kMaxDepth) return std::unexpected(fmt::format(fmt::runtime(kDepthForm), kLevels));
  }
  VirtualDir dir{ids::new_uuid_v4(), request.name, request.parent_id, depth, unix_now()};
  auto stmt =
      (*conn)->prepare("INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::unexpected(cause(stmt.error().text()));
  stmt->bind(1, dir.id).bind(2, dir.name).bind(3, dir.parent_id).bind(4, dir.depth).bind(5, dir.created_at);
  if (auto r = stmt->run(); !r) return std::unexpected(cause(r.error().text()));
  return to_json(dir);
}

Result rename_dir(const PoolPtr& pool, const std::string& id, const std::string& name) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  auto stmt = (*conn)->prepare("UPDATE virtual_dirs SET name = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(cause(stmt.error().text()));
  stmt->bind(1, name).bind(2, id);
  if (auto r = stmt->run(); !r) return std::unexpected(cause(r.error().text()));
  // SQLite counts matched rows even when the value stays the same, so zero means an unknown id,
  // not an unchanged name.
  if ((*conn)->changes() == 0) return std::unexpected(cause(id));
  return Json(nullptr);
}

std::expected<std::size_t, std::string> delete_dir(const PoolPtr& pool, const std::string& id) {
  // The root row holds every top-level reference, and adding at the top level needs it.
  if (id == kRootId) return std::unexpected(cause(kRootNotDeletable));
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  std::optional<db::DbError> failure;
  // The whole subtree is gathered before the first delete, so a failure reported here leaves every
  // row in place.
  auto list = walk_subtree(**conn, id, [&](const db::DbError& e) {
    failure = e;
    return false;
  });
  if (failure) return std::unexpected(cause(failure->text()));
  // Deepest first: a parent row cannot go while a child names it.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto stmt = (*conn)->prepare("DELETE FROM virtual_dirs WHERE id = ?1");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    stmt->bind(1, *it);
    if (auto r = stmt->run(); !r) return std::unexpected(cause(r.error().text()));
  }
  // Counts the folder itself, so one without subfolders gives 1.
  return list.size();
}

}  // namespace kestrav::virtual_dir
