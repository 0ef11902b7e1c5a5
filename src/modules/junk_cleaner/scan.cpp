/*
 * Walks the roots of each category and gathers what it finds as sized items, then sorts and totals
 * them per category. scan_junk picks one of three collectors by the category's kind, and all of
 * them append to one list per category. Entries of shared temporary folders pass extra ownership
 * and idleness tests, and still_idle repeats the idleness test for the clean-up just before it
 * deletes. Unreadable folders are skipped silently in ordinary roots but make an entry of a shared
 * whole-entries root count as in use.
 */
#include "modules/junk_cleaner/scan.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "modules/junk_cleaner/messages.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::junk_cleaner {
namespace {

using platform::EntryKind;

// An entry of a shared root that is not the effective user's (or is no file or folder at all),
// or is one of the system's own, is someone else's business.
bool foreign(const JunkRoot& root, const platform::DirEntry& e) {
  // For a root that isn't shared the first operand is false, so neither owner nor name matters
  // there.
  return root.shared &&
         (e.kind == EntryKind::other || e.uid != platform::effective_user() || temp_system_entry(e.name));
}

// Whether an entry of a shared root was modified or changed since the root's busy time.
bool busy(const JunkRoot& root, const platform::DirEntry& e) {
  // The later of the two times decides, because a file can carry an old modification time and
  // still have been changed recently. With busy_since 1000, modified 400 and changed 1000, the
  // entry is busy, as the boundary itself counts.
  return root.shared && std::max(e.modified, e.changed) >= root.busy_since;
}

// A folder of a shared root measured to the whole-entry depth, or nullopt when it is in use:
// something anywhere below it is busy, is a socket, pipe or device, is another mount, or could not
// be read (what cannot be seen cannot be called left over).
std::optional<std::uint64_t> idle_folder_size(const JunkRoot& root, const std::string& folder) {
  std::uint64_t total = 0;
  bool idle = true;
  platform::WalkHandlers handlers;
  handlers.on_entry = [&](const platform::WalkEntry& w) {
    const auto& e = w.entry;
    if (e.kind == EntryKind::other || e.kind == EntryKind::mount_point || e.kind == EntryKind::failed ||
        busy(root, e)) {
      // One such entry settles the answer, so the walk stops and the partial total is thrown away.
      idle = false;
      return platform::WalkStep::stop;
    }
    // The depth limit applies to the sum only. Files deeper than that are still tested for being
    // busy above, so a folder can be ruled out by something its size would not include.
    if (e.kind == EntryKind::file && w.depth <= msg::kEntrySizeDepth) total += e.size;
    return platform::WalkStep::descend;
  };
  // A folder that can't be opened and a listing that breaks off midway both rule the entry out,
  // since a live file could be hidden in the unread part.
  handlers.on_folder_error = [&](std::string_view, const std::error_code&) { idle = false; };
  handlers.on_listing_stopped = [&](std::string_view, const std::error_code&) { idle = false; };
  platform::walk_tree(folder, handlers);
  if (!idle) return std::nullopt;
  return total;
}

// Bytes outside A to Z pass through unchanged, so letters beyond ASCII have to match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::uint64_t folder_size(const std::string& folder, std::size_t limit) {
  std::uint64_t total = 0, count = 0;
  dir_size(folder, 0, limit, total, count);
  return total;
}

}  // namespace

// Adds to the totals it is given, so the caller sets them to zero first. The limit is inclusive:
// starting at depth 0 with limit 12, files in folders at depths 0 to 12 count and anything deeper
// is left out. A folder that can't be listed adds nothing.
void dir_size(const std::string& folder, std::size_t depth, std::size_t limit, std::uint64_t& total,
              std::uint64_t& count) {
  if (depth > limit) return;
  auto listing = platform::list_folder(folder, platform::FollowRoot::no);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (e.kind == EntryKind::folder) {
      dir_size(platform::join_path(folder, e.name), depth + 1, limit, total, count);
    } else if (e.kind == EntryKind::file) {
      total += e.size;
      ++count;
    }
  }
}

bool name_matches(std::string_view name, std::string_view pattern) {
  // The dot stays in the suffix: "*.tmp" becomes ".tmp", which matches "A.TMP" and a file named
  // just ".tmp", but not "atmp".
  if (pattern.size() >= 2 && pattern.starts_with("*.")) {
    const std::string lowered = platform::unicode_lower(text::lossy_utf8(name));
    std::string suffix = ".";
    suffix += platform::unicode_lower(pattern.substr(2));
    return lowered.ends_with(suffix);
  }
  return ascii_equal_folded(text::lossy_utf8(name), pattern);
}

void collect_by_pattern(const JunkRoot& root, const std::string& folder, const std::vector<std::string_view>& patterns,
                        bool descend, std::vector<JunkItem>& items, std::size_t depth) {
  if (depth > msg::kPatternDepth) return;
  // The root may itself be a link and is followed, while the folders below it are opened without
  // following, so the walk can't be led out through a link.
  auto listing = platform::list_folder(folder, depth == 0 ? platform::FollowRoot::yes : platform::FollowRoot::no);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    const std::string path = platform::join_path(folder, e.name);
    if (e.kind == EntryKind::folder) {
      if (descend) collect_by_pattern(root, path, patterns, descend, items, depth + 1);
      continue;
    }
    if (e.kind != EntryKind::file || (depth == 0 && (foreign(root, e) || busy(root, e)))) continue;
    for (auto pattern : patterns) {
      if (name_matches(e.name, pattern)) {
        items.push_back(JunkItem{text::lossy_utf8(path), e.size, false, file_guard::seen_listed(e)});
        // Stops at the first match, so a file that fits two patterns is listed and counted once.
        break;
      }
    }
  }
}

// A matched folder is measured whole and not searched further. For the name "build",
// x/build/y/build gives the single item x/build, whose size already covers the inner one, so
// nothing is counted twice.
void collect_by_folder_name(const std::string& folder, const std::vector<std::string_view>& names,
                            std::vector<JunkItem>& items, std::size_t depth) {
  if (depth > msg::kFolderNameDepth) return;
  auto listing = platform::list_folder(folder, depth == 0 ? platform::FollowRoot::yes : platform::FollowRoot::no);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (e.kind != EntryKind::folder) continue;
    const std::string path = platform::join_path(folder, e.name);
    const std::string name = text::lossy_utf8(e.name);
    bool matched =
        std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ascii_equal_folded(name, n); });
    if (matched) {
      items.push_back(
          JunkItem{text::lossy_utf8(path), folder_size(path, msg::kArtifactSizeDepth), true, file_guard::seen_listed(e)});
    } else {
      collect_by_folder_name(path, names, items, depth + 1);
    }
  }
}

// The cheap tests on the listing entry run first, so folders that are foreign, busy or skipped are
// never walked for their size.
void collect_whole_entries(const JunkRoot& root, std::vector<JunkItem>& items) {
  auto listing = platform::list_folder(root.path, platform::FollowRoot::yes);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (e.kind != EntryKind::folder && e.kind != EntryKind::file) continue;  // links, mounts, pipes, failures
    if (foreign(root, e) || busy(root, e)) continue;
    if (std::find(root.skip_names.begin(), root.skip_names.end(), e.name) != root.skip_names.end()) continue;
    const std::string path = platform::join_path(root.path, e.name);
    const auto seen = file_guard::seen_listed(e);
    if (e.kind == EntryKind::folder && root.shared) {
      // Measuring and the idle test share one walk here; a folder with no size is in use and is
      // left out.
      if (auto size = idle_folder_size(root, path)) items.push_back(JunkItem{text::lossy_utf8(path), *size, true, seen});
    } else if (e.kind == EntryKind::folder) {
      items.push_back(JunkItem{text::lossy_utf8(path), folder_size(path, msg::kEntrySizeDepth), true, seen});
    } else {
      items.push_back(JunkItem{text::lossy_utf8(path), e.size, false, seen});
    }
  }
}

bool still_idle(const std::vector<JunkRoot>& temporary, const std::string& path) {
  auto trimmed = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  // Roots and parents are compared as text, so trailing slashes are trimmed: "/tmp/" and "/tmp"
  // agree, while a lone "/" is kept. Only a direct parent matches; an item two levels down finds
  // no root.
  const std::string folder = trimmed(std::filesystem::path(path).parent_path().string());
  auto root = std::find_if(temporary.begin(), temporary.end(),
                           [&](const JunkRoot& r) { return r.shared && trimmed(r.path) == folder; });
  if (root == temporary.end()) return true;
  auto own = platform::stat_path(path, false);
  if (!own) return true;  // gone: nothing to keep alive
  if (own->mtime_sec >= root->busy_since) return false;
  if (own->kind != platform::FileKind::directory) return true;
  // A folder's own time says nothing about files rewritten deeper inside it, so the contents are
  // walked again and only the verdict is used.
  return idle_folder_size(*root, path).has_value();
}

JunkScanResult scan_junk() {
  JunkScanResult result;
  for (const auto& category : junk_categories()) {
    std::vector<JunkItem> items;
    // The items of all roots land in one list before sorting, so the order by size runs across the
    // whole category and not root by root.
    for (const auto& root : category.roots()) {
      switch (category.kind) {
        case JunkKind::whole_entries:
          collect_whole_entries(root, items);
          break;
        case JunkKind::file_patterns:
          collect_by_pattern(root, root.path, category.patterns, category.descend, items, 0);
          break;
        case JunkKind::folder_names:
          collect_by_folder_name(root.path, category.patterns, items, 0);
          break;
      }
    }
    if (items.empty()) continue;
    std::stable_sort(items.begin(), items.end(), [](const JunkItem& a, const JunkItem& b) { return a.size > b.size; });
    JunkCategoryResult one{std::string(category.id), category.safety, 0, std::move(items)};
    // The sum runs over one.paths because items has already been moved from.
    for (const auto& item : one.paths) one.total_size += item.size;
    result.total_size += one.total_size;
    result.categories.push_back(std::move(one));
  }
  return result;
}

// The seen value written for each item is what a clean request can send back, in the order of its
// paths, to have the item checked against this scan.
Json to_json(const JunkScanResult& result) {
  Json categories = Json::array();
  for (const auto& c : result.categories) {
    Json paths = Json::array();
    for (const auto& item : c.paths) {
      Json one = Json::object();
      one["path"] = item.path;
      one["size"] = item.size;
      one["is_dir"] = item.is_dir;
      one["seen"] = file_guard::seen_json(item.seen);
      paths.push_back(std::move(one));
    }
    Json cat = Json::object();
    cat["id"] = c.id;
    cat["safety"] = std::string(safety_text(c.safety));
    cat["total_size"] = c.total_size;
    cat["item_count"] = static_cast<std::uint64_t>(c.paths.size());
    cat["paths"] = std::move(paths);
    categories.push_back(std::move(cat));
  }
  Json out = Json::object();
  out["categories"] = std::move(categories);
  out["total_size"] = result.total_size;
  return out;
}

}  // namespace kestrav::junk_cleaner
