/*
 * Walks a folder tree and records its regular files, leaving out excluded folders and extensions.
 * make_filters prepares the request's lists once, and walk_files_filtered then answers each entry
 * the walker reports with whether to descend or go on. Unreadable folders and entries become texts
 * in the error list and do not end the walk.
 */
#include "modules/disk_guard/walk.h"

#include <fmt/format.h>

#include "modules/disk_guard/messages.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/folder_walk_ahead.h"
#include "platform/memory.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::disk_guard {
namespace {

bool folder_excluded(std::string_view folder, const WalkFilters& filters) {
  if (filters.folders.empty()) return false;
  // The prefixes come from the request as text, so the folder's bytes are converted to the same
  // form before comparing.
  const std::string shown = text::lossy_utf8(folder);
  for (const auto& prefix : filters.folders) {
    if (std::string_view(shown).starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

WalkFilters make_filters(const std::vector<std::string>& exclude_dirs,
                         const std::vector<std::string>& exclude_extensions) {
  WalkFilters f;
  f.folders = exclude_dirs;
  for (const auto& e : exclude_extensions) {
    // "..TAR" has its first other character at 2 and is stored as "tar". A text that is empty or
    // only dots has none, and the empty view stands in because substr would throw at npos.
    std::size_t start = e.find_first_not_of('.');
    f.extensions.insert(
        platform::unicode_lower(start == std::string::npos ? std::string_view() : std::string_view(e).substr(start)));
  }
  return f;
}

void walk_files_filtered(const std::string& root, std::vector<WalkedFile>& files, std::vector<std::string>& errors,
                         const WalkFilters& filters, bool recursive, std::size_t cap,
                         const std::function<void(const WalkedFile&)>& on_file) {
  if (files.size() >= cap) return;
  if (folder_excluded(root, filters)) return;

  platform::WalkHandlers h;
  h.on_entry = [&](const platform::WalkEntry& w) {
    const platform::DirEntry& e = w.entry;
    switch (e.kind) {
      case platform::EntryKind::failed:
        errors.push_back(fmt::format(fmt::runtime(msg::kWalkEntryFailed), platform::describe_error(e.error)));
        return platform::WalkStep::next;
      case platform::EntryKind::folder:
        // The cap is tested for folders only, which is why files of the folder being read are
        // still added after it is reached.
        if (!recursive || files.size() >= cap || folder_excluded(w.path, filters)) return platform::WalkStep::next;
        return platform::WalkStep::descend;
      case platform::EntryKind::file: {
        WalkedFile f;
        f.info.name = text::lossy_utf8(e.name);
        f.info.extension = file_guard::extension_of(f.info.name);
        // Files without an extension pass this filter whatever it holds.
        if (f.info.extension && filters.extensions.contains(*f.info.extension)) return platform::WalkStep::next;
        f.info.path = text::lossy_utf8(w.path);
        // The conversion can replace bytes that are not valid UTF-8, and the shown path would then
        // no longer open the file; the original bytes are kept just for that case.
        if (f.info.path != w.path) f.raw_path = std::string(w.path);
        f.info.size = e.size;
        f.info.modified = e.modified;
        f.info.accessed = e.accessed;
        f.dev = e.dev;
        f.ino = e.ino;
        f.btime = e.btime;
        f.changed = e.changed;
        platform::room_for(files);
        files.push_back(std::move(f));
        // The reference points into the vector and may dangle after the next append, so a callback
        // that needs the record later must copy it.
        if (on_file) on_file(files.back());
        return platform::WalkStep::next;
      }
      default:  // links, mount points, pipes, sockets and devices
        return platform::WalkStep::next;
    }
  };
  h.on_folder_error = [&](std::string_view folder, const std::error_code& ec) {
    const std::string shown = text::lossy_utf8(folder);
    // A denied folder gets a text of its own, without the system's error description.
    if (platform::is_access_denied(ec)) {
      errors.push_back(fmt::format(fmt::runtime(msg::kWalkAccessDenied), shown));
    } else {
      errors.push_back(fmt::format(fmt::runtime(msg::kWalkOpenFailed), shown, platform::describe_error(ec)));
    }
  };
  // Folders are listed ahead by worker threads; the handlers still see the walk's own order.
  platform::walk_tree_ahead(root, h);
}

}  // namespace kestrav::disk_guard
