// The files of a linked folder that its filter admits.

#include "modules/virtual_dir/followed_walk.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "text/utf8.h"

namespace kestrav::virtual_dir {
namespace {

// The bytes as text: themselves when they are UTF-8, else converted into `spare`.
std::string_view as_text(std::string_view bytes, std::string& spare) {
  if (text::is_valid_utf8(bytes)) return bytes;
  spare = text::lossy_utf8(bytes);
  return spare;
}

}  // namespace

void for_each_linked_file(const std::string& folder, bool recursive, std::string_view filter, bool with_dirs,
                          const std::function<void(std::string_view, const std::vector<std::string>&)>& on_file) {
  const bool takes_all = filter.empty() || filter == "*";
  std::string spare_name;
  std::string spare_path;
  std::vector<std::string> dirs;
  walk_followed(folder, recursive, kLinkedMaxDepth, [&](const FoundFile& f) {
    // What is stored is text: bytes that are not UTF-8 become U+FFFD.
    if (!takes_all && !name_matches_filter_glob(as_text(f.name, spare_name), filter)) return;
    if (with_dirs) {
      dirs.clear();
      for (const auto& n : f.folder_names) dirs.push_back(text::lossy_utf8(n));
    }
    on_file(as_text(f.path, spare_path), dirs);
  });
}

std::vector<LinkedFile> collect_linked_files(const std::string& folder, bool recursive, std::string_view filter) {
  std::vector<LinkedFile> out;
  for_each_linked_file(folder, recursive, filter, true,
                       [&](std::string_view path, const std::vector<std::string>& dirs) {
                         out.push_back(LinkedFile{std::string(path), dirs});
                       });
  return out;
}

}  // namespace kestrav::virtual_dir
