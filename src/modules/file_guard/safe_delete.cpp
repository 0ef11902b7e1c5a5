// The guarded delete: to the trash, or permanently through safe_remove_file.

#include <cerrno>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "platform/file_ops.h"
#include "platform/trash.h"

namespace kestrav::file_guard {
namespace {

using platform::describe_error;

Status trash_failed(std::string description) { return std::unexpected(fmt::format(msg::kTrashFailed, description)); }

// The move to the trash of the item's file system, out of the folder that was checked; the
// item's own name is kept, so that a link would be trashed and not its target.
Status move_item_to_trash(const platform::AnchoredEntry& entry) {
  auto moved = platform::trash::move_to_trash(entry);
  if (!moved) return trash_failed(moved.error());
  return {};
}

}  // namespace

Status safe_delete(const Path& path, bool to_trash, const DeleteCheck& last_check, const SeenItem& seen) {
  if (is_protected(path)) return std::unexpected(fmt::format(msg::kProtected, path.string()));
  if (path.empty()) {
    if (to_trash) return trash_failed("the path is empty");
    return std::unexpected(fmt::format(msg::kDeleteFailed, path.string(), describe_error(platform::errno_code(EINVAL))));
  }

  auto entry = platform::AnchoredEntry::open(path);
  auto own = entry ? entry->stat() : platform::SysResult<platform::FileStat>(std::unexpected(entry.error()));
  if (!own) {
    // Only an item that is gone counts as deleted; one we cannot read is not.
    if (platform::is_not_found(own.error())) return {};
    if (platform::is_entry_change(own.error())) {
      return std::unexpected(path_changed_text(path, own.error(), seen));
    }
    if (to_trash) {
      return std::unexpected(
          fmt::format(msg::kTrashCannotAccess, fmt::format("{} ({})", path.string(), describe_error(own.error()))));
    }
    if (platform::is_access_denied(own.error())) {
      return std::unexpected(fmt::format(msg::kDeleteDenied, path.string()));
    }
    return std::unexpected(fmt::format(msg::kDeleteFailed, path.string(), describe_error(own.error())));
  }
  if (own->kind == platform::FileKind::symlink || own->kind == platform::FileKind::other) {
    return std::unexpected(fmt::format(msg::kLinkRefused, path.string()));
  }
  if (auto changed = entry->check(seen); !changed) {
    if (platform::is_not_found(changed.error())) return {};
    return std::unexpected(path_changed_text(path, changed.error(), seen));
  }
  // Deleting a folder whole would take a protected path inside it along.
  if (own->kind == platform::FileKind::directory && has_protected_below(path)) {
    return std::unexpected(fmt::format(msg::kProtected, path.string()));
  }
  if (last_check) {
    if (auto ok = last_check(*own); !ok) return ok;
  }
  if (to_trash) return move_item_to_trash(*entry);

  // The permanent delete anchors the path again; it must find the very item examined here.
  SeenItem same = seen;
  same.dev = own->dev;
  same.ino = own->ino;
  auto removed = safe_remove_file(path, same);
  if (!removed && removed.error().starts_with("FILE_NOT_FOUND: ")) return {};
  return removed;
}

}  // namespace kestrav::file_guard
