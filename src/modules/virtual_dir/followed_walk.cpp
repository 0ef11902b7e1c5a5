#include "modules/virtual_dir/followed_walk.h"

#include <algorithm>
#include <utility>

#include "platform/file_ops.h"
#include "platform/folder_listing.h"

namespace kestrav::virtual_dir {
namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// Kinds come from the folders' own records (no call per entry); only links are looked at, to
// learn what they point to. A folder's identity is read when it is opened, so a folder that is
// already open on the current path (through a link or a bind mount) is left at once.
struct Walk {
  bool recursive;
  unsigned max_depth;
  const std::function<void(const FoundFile&)>& on_file;
  std::vector<Identity> open;  // the folders on the current path
  std::vector<std::string> names;
  std::string path;  // the current folder's path, then each entry's, built in place

  bool is_open(const Identity& id) const { return std::find(open.begin(), open.end(), id) != open.end(); }

  // Walks the folder whose path `path` holds.
  void folder(unsigned depth) {
    if (depth > max_depth) return;
    auto listing = platform::list_folder_names(path, platform::FollowRoot::yes);
    if (!listing) return;
    const Identity self{listing->dev, listing->ino};
    if (is_open(self)) return;
    open.push_back(self);
    const std::size_t own = path.size();
    if (path.empty() || path.back() != '/') path.push_back('/');
    const std::size_t stem = path.size();
    for (const auto& entry : listing->entries) {
      path.resize(stem);
      path.append(entry.name);
      bool is_file = entry.kind == platform::EntryKind::file;
      bool is_folder = entry.kind == platform::EntryKind::folder;
      if (entry.kind == platform::EntryKind::symlink) {
        auto st = platform::stat_path(path, true);
        if (!st) continue;
        is_file = st->kind == platform::FileKind::regular;
        is_folder = st->kind == platform::FileKind::directory;
        if (is_folder && is_open({st->dev, st->ino})) continue;
      }
      if (is_file) {
        on_file(FoundFile{path, entry.name, names});
      } else if (is_folder && recursive) {
        names.push_back(entry.name);
        folder(depth + 1);
        names.pop_back();
      }
    }
    path.resize(own);
    open.pop_back();
  }
};

}  // namespace

void walk_followed(const std::string& root, bool recursive, unsigned max_depth,
                   const std::function<void(const FoundFile&)>& on_file) {
  Walk walk{recursive, max_depth, on_file, {}, {}, root};
  walk.folder(0);
}

}  // namespace kestrav::virtual_dir
