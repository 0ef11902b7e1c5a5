#pragma once
// The stored paths of one virtual folder's references, as the expansion of a linked folder
// searches them for every file it finds.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "state/db.h"

namespace kestrav::virtual_dir {

// Kept in byte order without a string per path; the walk meets files in nearly that order, so a
// search first tries the entry after the last one found and only then searches the whole list.
// Paths the expansion adds are remembered beside them.
class KnownPaths {
 public:
  // The folder's stored paths, read from the database.
  KnownPaths(db::Connection& conn, const std::string& vdir_id);
  // Paths held elsewhere (views that must outlive this object), in any order.
  explicit KnownPaths(std::vector<std::string_view> paths);
  // The views may point into texts_, which a move of a short text would not keep in place.
  KnownPaths(const KnownPaths&) = delete;
  KnownPaths& operator=(const KnownPaths&) = delete;

  bool contains(std::string_view path);
  void add(std::string_view path);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::string texts_;
  std::vector<std::string_view> sorted_;  // in byte order
  std::size_t next_ = 0;                  // the entry after the last one found
  std::unordered_set<std::string, TextHash, std::equal_to<>> added_;
};

}  // namespace kestrav::virtual_dir
