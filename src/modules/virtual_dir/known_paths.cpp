/*
 * Answers whether a path is already among one folder's references without a query for each file.
 * Both constructors leave sorted_ in byte order, which the binary search in contains relies on.
 * Each hit there sets next_ just past it, so a caller asking in the same order is mostly answered
 * by one comparison. Paths given to add go to a separate set, which contains looks at last.
 */
#include "modules/virtual_dir/known_paths.h"

#include <sqlite3.h>

#include <algorithm>

namespace kestrav::virtual_dir {

KnownPaths::KnownPaths(db::Connection& conn, const std::string& vdir_id) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (auto stmt = conn.prepare("SELECT real_path FROM virtual_file_refs WHERE vdir_id = ?1 ORDER BY real_path")) {
    stmt->bind(1, vdir_id);
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (stmt->column_type(0) != SQLITE_TEXT) continue;
      std::string_view path = stmt->column_view(0);
      spans.emplace_back(texts_.size(), path.size());
      texts_.append(path);
    }
  }
  // The views are made only now, because texts_ may move its bytes whenever it grows; until then a
  // path is kept as offset and size.
  sorted_.reserve(spans.size());
  for (const auto& [at, size] : spans) sorted_.emplace_back(texts_.data() + at, size);
  if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
}

KnownPaths::KnownPaths(std::vector<std::string_view> paths) : sorted_(std::move(paths)) {
  if (!std::is_sorted(sorted_.begin(), sorted_.end())) std::sort(sorted_.begin(), sorted_.end());
}

bool KnownPaths::contains(std::string_view path) {
  if (next_ < sorted_.size() && sorted_[next_] == path) {
    ++next_;
    return true;
  }
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), path);
  if (it != sorted_.end() && *it == path) {
    next_ = static_cast<std::size_t>(it - sorted_.begin()) + 1;
    return true;
  }
  return !added_.empty() && added_.contains(path);
}

void KnownPaths::add(std::string_view path) { added_.emplace(path); }

}  // namespace kestrav::virtual_dir
