#include "modules/rule_engine/walk.h"

#include <utility>

#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;
using Identity = std::pair<std::uint64_t, std::uint64_t>;

void walk(const fs::path& folder, bool recursive, std::size_t depth, const ExcludeTest& excluded,
          std::vector<fs::path>& out, std::vector<Identity>& ancestors) {
  if (depth > kMaxWalkDepth) return;
  auto listing = platform::list_folder(folder.native());
  if (!listing) return;
  ancestors.emplace_back(listing->dev, listing->ino);
  for (const auto& entry : listing->entries) {
    fs::path path = fs::path(platform::join_path(folder.native(), entry.name));
    platform::EntryKind kind = entry.kind;
    std::uint64_t dev = entry.dev;
    std::uint64_t ino = entry.ino;
    if (kind == platform::EntryKind::symlink) {
      // A link counts as what it points to; a broken one is passed over.
      auto target = platform::stat_path(path, true);
      if (!target) continue;
      kind = target->kind == platform::FileKind::directory ? platform::EntryKind::folder
             : target->kind == platform::FileKind::regular ? platform::EntryKind::file
                                                           : platform::EntryKind::other;
      dev = target->dev;
      ino = target->ino;
    }
    const bool folder_like = kind == platform::EntryKind::folder || kind == platform::EntryKind::mount_point;
    if (recursive && folder_like) {
      if (excluded && excluded(text::lossy_utf8(entry.name), text::lossy_utf8(path.native()))) continue;
      if (kind == platform::EntryKind::mount_point) {
        auto own = platform::stat_path(path, true);
        if (!own) continue;
        dev = own->dev;
        ino = own->ino;
      }
      bool on_path = false;
      for (const auto& a : ancestors) on_path = on_path || a == Identity{dev, ino};
      if (!on_path) walk(path, true, depth + 1, excluded, out, ancestors);
    } else if (kind == platform::EntryKind::file) {
      out.push_back(std::move(path));
    }
  }
  ancestors.pop_back();
}

}  // namespace

void collect_files(const fs::path& folder, bool recursive, const ExcludeTest& excluded, std::vector<fs::path>& out) {
  std::vector<Identity> ancestors;
  walk(folder, recursive, 0, excluded, out, ancestors);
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
