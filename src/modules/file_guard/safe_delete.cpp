// The guarded delete: to the trash, or permanently through safe_remove_file.

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_guard/path_parts.h"
#include "platform/file_ops.h"
#include "platform/trash.h"

namespace kestrav::file_guard {
namespace {

using platform::describe_error;

Status trash_failed(std::string description) { return std::unexpected(fmt::format(msg::kTrashFailed, description)); }

// The item's full path (its folder resolved, its own name kept, so that a link is trashed and
// not its target), then the move to the trash of its file system.
Status move_item_to_trash(const Path& path) {
  if (path.empty()) return trash_failed("the path is empty");
  Path full = path;
  if (!full.is_absolute()) {
    auto cwd = platform::current_folder();
    if (!cwd) return std::unexpected(fmt::format(msg::kTrashCannotAccess, msg::kCurrentFolder));
    full = *cwd / path;
  }
  auto parent = parent_of(full);
  auto name = final_name(full);
  if (!parent || parent->empty() || !name) return trash_failed(fmt::format("{} has no parent folder", path.string()));
  auto folder = platform::canonical_path(*parent);
  if (!folder) {
    return trash_failed(
        fmt::format("cannot resolve the folder of {}: {}", path.string(), describe_error(folder.error())));
  }
  auto moved = platform::trash::move_to_trash(*folder / *name);
  if (!moved) return trash_failed(moved.error());
  return {};
}

}  // namespace

Status safe_delete(const Path& path, bool to_trash, const DeleteCheck& last_check) {
  if (is_protected(path)) return std::unexpected(fmt::format(msg::kProtected, path.string()));

  auto own = platform::stat_path(to_long_path(path), false);
  if (!own) {
    // Only an item that is gone counts as deleted; one we cannot read is not.
    if (platform::is_not_found(own.error())) return {};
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
  // Deleting a folder whole would take a protected path inside it along.
  if (own->kind == platform::FileKind::directory && has_protected_below(path)) {
    return std::unexpected(fmt::format(msg::kProtected, path.string()));
  }
  if (last_check) {
    if (auto ok = last_check(); !ok) return ok;
  }
  if (to_trash) return move_item_to_trash(path);

  auto removed = safe_remove_file(path);
  if (!removed && removed.error().starts_with("FILE_NOT_FOUND: ")) return {};
  return removed;
}

}  // namespace kestrav::file_guard
