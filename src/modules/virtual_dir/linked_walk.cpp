// The files of a linked folder that its filter admits.

#include "modules/virtual_dir/followed_walk.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "text/utf8.h"

namespace kestrav::virtual_dir {

std::vector<LinkedFile> collect_linked_files(const std::string& folder, bool recursive, std::string_view filter) {
  std::vector<LinkedFile> out;
  walk_followed(folder, recursive, kLinkedMaxDepth, [&](const FoundFile& f) {
    // What is stored is text: bytes that are not UTF-8 become U+FFFD.
    std::string name = text::lossy_utf8(f.name);
    if (!name_matches_filter_glob(name, filter)) return;
    LinkedFile file{text::lossy_utf8(f.path), {}};
    file.relative_dirs.reserve(f.folder_names.size());
    for (const auto& n : f.folder_names) file.relative_dirs.push_back(text::lossy_utf8(n));
    out.push_back(std::move(file));
  });
  return out;
}

}  // namespace kestrav::virtual_dir
