#pragma once
// The walk behind the linked folders and the folder listing of real files: links are followed
// (a link to a file counts as a file, a link to a folder as a folder, listed under the link's
// path), but a folder that is already open on the current path, the walked folder included, is
// never entered again, so links back to an ancestor cannot multiply the walk.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrav::virtual_dir {

struct FoundFile {
  std::string_view path;                         // raw bytes: the folder joined with the name
  std::string_view name;                         // raw bytes
  const std::vector<std::string>& folder_names;  // raw names from the walked folder down
};

// Calls `on_file` for every file below `root`, reading the root at depth 0 and, when
// `recursive`, sub-folders down to depth `max_depth`. Folders and entries that cannot be read
// are passed over silently. Each folder's entries come by name in byte order. The views of a FoundFile live until
// `on_file` returns.
void walk_followed(const std::string& root, bool recursive, unsigned max_depth,
                   const std::function<void(const FoundFile&)>& on_file);

}  // namespace kestrav::virtual_dir
