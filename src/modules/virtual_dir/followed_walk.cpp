#include "modules/virtual_dir/followed_walk.h"

#include <utility>

#include "platform/file_ops.h"
#include "platform/folder_listing.h"

namespace kestrav::virtual_dir {
namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

struct Walk {
  bool recursive;
  unsigned max_depth;
  const std::function<void(const FoundFile&)>& on_file;
  std::vector<Identity> open;  // the folders on the current path
  std::vector<std::string> names;

  void folder(const std::string& path, unsigned depth) {
    if (depth > max_depth) return;
    auto listing = platform::list_folder(path, platform::FollowRoot::yes);
    if (!listing) return;
    open.emplace_back(listing->dev, listing->ino);
    for (const auto& entry : listing->entries) {
      std::string child = platform::join_path(path, entry.name);
      bool is_file = false;
      bool is_folder = false;
      Identity id{entry.dev, entry.ino};
      switch (entry.kind) {
        case platform::EntryKind::file:
          is_file = true;
          break;
        case platform::EntryKind::folder:
        case platform::EntryKind::mount_point:
          is_folder = true;
          break;
        case platform::EntryKind::symlink: {
          auto st = platform::stat_path(child, true);
          if (!st) break;
          is_file = st->kind == platform::FileKind::regular;
          is_folder = st->kind == platform::FileKind::directory;
          id = {st->dev, st->ino};
          break;
        }
        default:
          break;
      }
      if (is_file) {
        on_file(FoundFile{child, entry.name, names});
      } else if (is_folder && recursive) {
        bool on_path = false;
        for (const auto& o : open) on_path = on_path || o == id;
        if (on_path) continue;
        names.push_back(entry.name);
        folder(child, depth + 1);
        names.pop_back();
      }
    }
    open.pop_back();
  }
};

}  // namespace

void walk_followed(const std::string& root, bool recursive, unsigned max_depth,
                   const std::function<void(const FoundFile&)>& on_file) {
  Walk walk{recursive, max_depth, on_file, {}, {}};
  walk.folder(root, 0);
}

}  // namespace kestrav::virtual_dir
