// Listing one level of the tree: its folders, then its linked folders expanded into references,
// then its references.

#include <algorithm>

#include <fmt/format.h>
#include <sqlite3.h>

#include "modules/virtual_dir/known_paths.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"

namespace kestrav::virtual_dir {
namespace {

std::string cause(std::string_view text) { return fmt::format(fmt::runtime(kCauseForm), text); }

std::optional<VirtualDir> dir_from_row(const db::Statement& row) {
  if (row.column_type(0) != SQLITE_TEXT || row.column_type(1) != SQLITE_TEXT) return std::nullopt;
  const int parent_type = row.column_type(2);
  if (parent_type != SQLITE_TEXT && parent_type != SQLITE_NULL) return std::nullopt;
  if (row.column_type(3) != SQLITE_INTEGER || row.column_type(4) != SQLITE_INTEGER) return std::nullopt;
  VirtualDir d;
  d.id = row.column_text(0);
  d.name = row.column_text(1);
  if (parent_type == SQLITE_TEXT) d.parent_id = row.column_text(2);
  d.depth = row.column_int64(3);
  d.created_at = row.column_int64(4);
  return d;
}

std::optional<LinkedDir> link_from_row(const db::Statement& row) {
  for (int col : {0, 1, 2, 4}) {
    if (row.column_type(col) != SQLITE_TEXT) return std::nullopt;
  }
  for (int col : {3, 5, 6}) {
    if (row.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  }
  LinkedDir l;
  l.id = row.column_text(0);
  l.vdir_id = row.column_text(1);
  l.real_dir_path = row.column_text(2);
  l.recursive = row.column_int64(3) != 0;
  l.filter_glob = row.column_text(4);
  l.preserve_structure = row.column_int64(5) != 0;
  l.added_at = row.column_int64(6);
  return l;
}

// Runs a prepared query to its end (or its first failing step); a failure to run at all is the
// query's error.
template <class F>
db::DbResult<void> each_row(db::Statement& stmt, F&& on_row) {
  bool first = true;
  for (;;) {
    auto row = stmt.step();
    if (!row) {
      if (first) return std::unexpected(row.error());
      return {};
    }
    first = false;
    if (!*row) return {};
    on_row(stmt);
  }
}

// The stored references of a folder, in the order of their paths, without their live fields;
// the query's failure as the listing's error text.
std::expected<std::vector<FileRef>, std::string> read_refs(db::Connection& conn, const std::string& vdir_id) {
  auto stmt = conn.prepare(
      "SELECT id, vdir_id, real_path, name, added_at FROM virtual_file_refs WHERE vdir_id = ?1 ORDER BY real_path");
  if (!stmt) return std::unexpected(cause(stmt.error().text()));
  stmt->bind(1, vdir_id);
  std::vector<FileRef> refs;
  auto r = each_row(*stmt, [&](const db::Statement& row) {
    if (auto ref = stored_ref_from_row(row)) refs.push_back(std::move(*ref));
  });
  if (!r) return std::unexpected(cause(r.error().text()));
  return refs;
}

bool is_existing_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

Result list_dir(const PoolPtr& pool, const std::optional<std::string>& parent_id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));
  const std::string listed = parent_id ? *parent_id : std::string(kRootId);

  Json dirs = Json::array();
  {
    auto stmt = parent_id ? (*conn)->prepare(
                                "SELECT id, name, parent_id, depth, created_at FROM virtual_dirs WHERE parent_id = ?1 "
                                "ORDER BY name")
                          : (*conn)->prepare(
                                "SELECT id, name, parent_id, depth, created_at FROM virtual_dirs WHERE parent_id IS "
                                "NULL AND id != '__root__' ORDER BY name");
    if (!stmt) return std::unexpected(cause(stmt.error().text()));
    if (parent_id) stmt->bind(1, *parent_id);
    auto r = each_row(*stmt, [&](const db::Statement& row) {
      if (auto d = dir_from_row(row)) dirs.push_back(to_json(*d));
    });
    if (!r) return std::unexpected(cause(r.error().text()));
  }

  (void)ensure_link_table(**conn);
  std::vector<LinkedDir> links;
  if (auto stmt = (*conn)->prepare(
          "SELECT id, vdir_id, real_dir_path, recursive, filter_glob, preserve_structure, added_at FROM "
          "vdir_linked_dirs WHERE vdir_id = ?1 ORDER BY real_dir_path")) {
    stmt->bind(1, listed);
    (void)each_row(*stmt, [&](const db::Statement& row) {
      if (auto l = link_from_row(row)) links.push_back(std::move(*l));
    });
  }
  // The references are read before the expansion, and their files' metadata is read by other
  // threads while it walks. When the expansion tried to add none (a listing with nothing new),
  // that is the answer; when it tried to add some, the references are read again after it.
  auto refs = read_refs(**conn, listed);
  std::size_t tried = 0;
  {
    std::optional<LiveStateReader> reading;
    std::optional<KnownPaths> known;
    if (refs) {
      reading.emplace(*refs);
      std::vector<std::string_view> paths;
      paths.reserve(refs->size());
      for (const auto& ref : *refs) paths.emplace_back(ref.real_path);
      known.emplace(std::move(paths));
    }
    for (const auto& link : links) {
      if (is_existing_folder(link.real_dir_path)) tried += expand_linked_dir(**conn, link, known ? &*known : nullptr);
    }
  }
  if (!refs || tried > 0) {
    refs = read_refs(**conn, listed);
    if (!refs) return std::unexpected(refs.error());
    read_live_states(*refs);
  }

  // Rows come in the unique index's order (by path); a stable sort by the bytes of the name
  // over them is what SQLite's ORDER BY name gives, without its sorter copying every row.
  std::vector<std::size_t> order(refs->size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return (*refs)[a].name < (*refs)[b].name; });
  Json files = Json::array();
  auto& file_list = files.get_ref<Json::array_t&>();
  file_list.reserve(refs->size());
  for (std::size_t i : order) file_list.push_back(to_json(std::move((*refs)[i])));

  Json linked = Json::array();
  for (const auto& l : links) linked.push_back(to_json(l));
  // The members are placed in room made first: an ordered object that grows copies the values
  // it holds (its keys are const), and `files` can hold thousands of records.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(3);
  members.emplace_back("dirs", std::move(dirs));
  members.emplace_back("files", std::move(files));
  members.emplace_back("linked_dirs", std::move(linked));
  return out;
}

}  // namespace kestrav::virtual_dir
