// The organizer's walk over the shared folder listing.

#include "modules/file_organizer/walk.h"

#include <fmt/format.h>

#include "modules/file_organizer/messages.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

// Turns the callbacks of the shared tree walk into the organizer's file records and error texts.
// For each entry the callback answers with a step that decides whether the walk goes below it, and
// regular files that pass the hidden test are appended to the caller's result. Errors go into the
// same result as text and the function returns nothing, so a caller learns of a partial walk only
// from a grown error list.
bool is_hidden_entry(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.starts_with('.');
}

namespace {

// The texts go through lossy conversion, so for a name that is not valid UTF-8 `info.path` can
// differ from the path on disk. The extension is taken from the converted name, which keeps the
// two consistent.
file_guard::FileInfo record_of(std::string_view path, const platform::DirEntry& e) {
  file_guard::FileInfo info;
  info.path = text::lossy_utf8(path);
  info.name = text::lossy_utf8(e.name);
  info.extension = file_guard::extension_of(info.name);
  info.size = e.size;
  info.modified = e.modified;
  info.accessed = e.accessed;
  return info;
}

}  // namespace

void walk_organize_tree(const std::string& folder, OrganizeWalk& out, bool recursive, bool skip_hidden) {
  using platform::EntryKind;
  using platform::WalkStep;
  auto entry_error = [&](const std::error_code& ec) {
    out.errors.push_back(fmt::format(fmt::runtime(kWalkEntryError), platform::describe_error(ec)));
  };
  platform::walk_tree(
      folder, {
                  .on_entry =
                      [&](const platform::WalkEntry& w) {
                        const auto& e = w.entry;
                        switch (e.kind) {
                          case EntryKind::failed:
                            entry_error(e.error);
                            return WalkStep::next;
                          case EntryKind::folder:
                            // Tested before `recursive`, so a folder such as ".cache" is not
                            // descended into even in a recursive walk.
                            if (skip_hidden && is_hidden_entry(e.name)) return WalkStep::next;
                            return recursive ? WalkStep::descend : WalkStep::next;
                          case EntryKind::file:
                            if (skip_hidden && is_hidden_entry(e.name)) return WalkStep::next;
                            // The raw path is copied beside the record because the lossy text
                            // cannot be turned back into the original bytes.
                            out.files.push_back(WalkedFile{record_of(w.path, e), std::string(w.path), e.dev, e.ino});
                            return WalkStep::next;
                          case EntryKind::symlink:
                          case EntryKind::mount_point:
                          case EntryKind::other:
                            return WalkStep::next;
                        }
                        // Each enumerator listed above returns; this covers a value outside them.
                        return WalkStep::next;
                      },
                  .on_folder_error =
                      [&](std::string_view path, const std::error_code& ec) {
                        std::string shown = text::lossy_utf8(path);
                        if (platform::is_access_denied(ec)) {
                          out.errors.push_back(fmt::format(fmt::runtime(kWalkAccessDenied), shown));
                        } else {
                          out.errors.push_back(
                              fmt::format(fmt::runtime(kWalkListingFailed), shown, platform::describe_error(ec)));
                        }
                      },
                  .on_listing_stopped = [&](std::string_view, const std::error_code& ec) { entry_error(ec); },
              });
}

}  // namespace kestrav::file_organizer
