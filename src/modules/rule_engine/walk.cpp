#include "modules/rule_engine/walk.h"

#include <utility>

#include <fmt/format.h>

#include "modules/rule_engine/messages.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;
using Identity = std::pair<std::uint64_t, std::uint64_t>;

// One walk: the start folder's real path and mount, what it collects, and the folders on the way
// down.
struct Walk {
  std::string root;
  bool recursive;
  const ExcludeTest& excluded;
  std::vector<WalkedFile>& out;
  std::vector<Identity> ancestors;
  platform::MountOf mount;
};

// Walks `folder` unless it is already on the way down (a link back to an ancestor, or to the
// start folder). Its identity and its mount come from the opened folder itself, so entries need
// no attribute reads: only links are resolved, to learn what they point to.
// `real` is the folder's path with the links followed on the way resolved, empty while none was;
// `link` the link it was reached through (see WalkedFile); `mount` the mount point that led the
// walk off the start folder's mount, `outside` whether the folder lies outside already, and
// `by_link` whether the folder is what the link `folder` points to.
void walk(Walk& w, const std::string& folder, const std::string& real, const std::string& link,
          const std::string& mount, bool outside, bool by_link, std::size_t depth) {
  if (depth > kMaxWalkDepth) return;
  auto listing = platform::list_folder_names(real.empty() ? folder : real);
  if (!listing) return;
  const Identity own{listing->dev, listing->ino};
  for (const auto& a : w.ancestors) {
    if (a == own) return;
  }
  const platform::MountOf here{listing->mnt_id, listing->dev};
  if (depth == 0) w.mount = here;
  std::string via = link;
  std::string crossed = mount;
  if (!outside) {
    if (!real.empty() && !lies_within(real, w.root)) {
      outside = true;
    } else if (!platform::same_mount(here, w.mount)) {
      // On another mount: what a mount point leads to lies elsewhere as surely as what a link
      // leads to. A link onto it is named as the link, a mount point met as a folder as the mount.
      outside = true;
      if (by_link) {
        via = folder;
      } else {
        crossed = folder;
      }
    }
  }
  w.ancestors.push_back(own);
  for (const auto& entry : listing->entries) {
    platform::EntryKind kind = entry.kind;
    if (kind != platform::EntryKind::file && kind != platform::EntryKind::folder &&
        kind != platform::EntryKind::mount_point && kind != platform::EntryKind::symlink) {
      continue;
    }
    std::string path = platform::join_path(folder, entry.name);
    std::string real_path = real.empty() ? std::string() : platform::join_path(real, entry.name);
    // Where the entry really is: below a followed link, its real path.
    const std::string& at = real_path.empty() ? path : real_path;
    const bool is_link = kind == platform::EntryKind::symlink;
    if (is_link) {
      // A link counts as what it points to; a broken one is passed over.
      auto target = platform::stat_path(fs::path(at), true);
      if (!target) continue;
      kind = target->kind == platform::FileKind::directory ? platform::EntryKind::folder
             : target->kind == platform::FileKind::regular ? platform::EntryKind::file
                                                           : platform::EntryKind::other;
    }
    if (kind == platform::EntryKind::folder || kind == platform::EntryKind::mount_point) {
      if (!w.recursive) continue;
      if (w.excluded && w.excluded(text::lossy_utf8(entry.name), text::lossy_utf8(path))) continue;
      std::string below = real_path;
      std::string below_via = via;
      if (is_link) {
        below = platform::resolve_user_path(fs::path(at)).native();
        // The first link on the way names the files below it, unless a later one leads out.
        if (below_via.empty() || (!outside && !lies_within(below, w.root))) below_via = path;
      }
      walk(w, path, below, below_via, crossed, outside, is_link, depth + 1);
    } else if (kind == platform::EntryKind::file) {
      // The program's own temporaries and an erase's hidden names are never a rule's files.
      if (platform::is_temporary_name(entry.name)) continue;
      // A link to a file is acted on as the link itself, in the folder that holds it.
      w.out.push_back(
          {std::move(path), std::move(real_path), via, outside ? crossed : std::string(), outside, is_link});
    }
  }
  w.ancestors.pop_back();
}

}  // namespace

void collect_files(const fs::path& folder, bool recursive, const ExcludeTest& excluded, std::vector<WalkedFile>& out) {
  Walk w{platform::resolve_user_path(folder).native(), recursive, excluded, out, {}, {}};
  walk(w, folder.native(), std::string(), std::string(), std::string(), false, false, 0);
}

std::string outside_text(const WalkedFile& file) {
  if (!file.mount.empty()) return fmt::format(fmt::runtime(msg::kOutsideThroughMount), text::lossy_utf8(file.mount));
  return fmt::format(fmt::runtime(msg::kOutsideWatchFolder), text::lossy_utf8(file.link));
}

std::optional<std::string> mount_crossed(const std::string& path, const std::string& watched,
                                         const platform::MountOf& watched_mount) {
  auto own = platform::stat_path(fs::path(path), false);
  if (!own) return std::nullopt;
  auto elsewhere = [&](const platform::FileStat& st) {
    return st.mount_root || !platform::same_mount(platform::mount_of(st), watched_mount);
  };
  if (!elsewhere(*own)) return std::nullopt;
  // The topmost mount point between the watched folder and the entry names the crossing.
  std::string top = path;
  fs::path root = fs::path(watched).lexically_normal();
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
  for (fs::path p = fs::path(path).lexically_normal().parent_path();
       p != root && p.has_relative_path() && lies_within(p.native(), root.native()); p = p.parent_path()) {
    if (auto st = platform::stat_path(p, false); st && elsewhere(*st)) top = p.native();
  }
  return top;
}

std::string below_start(std::string_view path, std::string_view start) {
  return text::lossy_utf8(fs::path(path).lexically_relative(fs::path(start)).native());
}

bool lies_within(std::string_view path, std::string_view root) {
  const fs::path rel = fs::path(path).lexically_relative(fs::path(root));
  return !rel.empty() && !rel.is_absolute() && *rel.begin() != "..";
}

std::vector<std::string> exclude_entries(std::string_view exclude_dirs) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = exclude_dirs.find(',', start);
    auto piece = text::trim_unicode_space(exclude_dirs.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool folder_is_listable(const fs::path& folder) { return platform::list_folder(folder.native()).has_value(); }

}  // namespace kestrav::rule_engine
