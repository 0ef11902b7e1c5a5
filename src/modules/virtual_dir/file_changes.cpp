// Deleting real files (through the guarded delete, or for good) and renaming the file behind a
// reference together with the reference.

#include <fmt/format.h>
#include <sqlite3.h>

#include "modules/file_guard/file_guard.h"
#include "modules/virtual_dir/messages.h"
#include "modules/virtual_dir/virtual_dir.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "text/white_space.h"

namespace kestrav::virtual_dir {
namespace {

std::string with(std::string_view form, std::string_view text) { return fmt::format(fmt::runtime(form), text); }

// Answers the failure for a path that is missing (links followed) or a folder: `path` is what
// is looked at, `shown` what the text names.
std::optional<std::string> refuse_missing_or_folder(const std::string& path, const std::string& shown) {
  auto st = platform::stat_path(path, true);
  if (!st) return with(kPathNotFound, shown);
  if (st->kind == platform::FileKind::directory) return with(kPathNotDirectory, shown);
  return std::nullopt;
}

bool has_control_character(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool exists_followed(const std::string& path) { return platform::stat_path(path, true).has_value(); }

// The path the command acts on, and what it knows of the item: a scan's path as reported, or a
// typed one through the links its folders hold now, read as the kernel reads it (a ".." after a
// link goes up from the link's target). Every check and the action take this one path.
struct Target {
  std::string path;
  file_guard::SeenItem seen;
};

Target target_of(const std::string& path, bool scanned, const file_guard::SeenItem& seen = {}) {
  if (scanned) return {path, seen};
  return {platform::resolve_user_item(path).string(), file_guard::seen_since_start()};
}

}  // namespace

Result delete_path(const std::string& given, bool to_trash, bool scanned, const file_guard::SeenItem& seen) {
  const Target target = target_of(given, scanned, seen);
  if (auto refused = refuse_missing_or_folder(target.path, given)) return std::unexpected(*refused);
  if (auto done = file_guard::safe_delete(target.path, to_trash, {}, target.seen); !done) {
    return std::unexpected(done.error());
  }
  return Json(to_trash);
}

Result delete_file_permanently(const std::string& given, bool scanned) {
  const Target target = target_of(given, scanned);
  const std::string& path = target.path;
  if (auto refused = refuse_missing_or_folder(path, given)) return std::unexpected(*refused);
  if (auto refused = file_guard::refuse_protected(given); !refused) return std::unexpected(refused.error());
  if (auto refused = file_guard::refuse_protected(path); !refused) return std::unexpected(refused.error());
  // A file without a write bit of its own is read-only, also for a user whose rights would let
  // the unlink through. A link's own mode is not its target's.
  auto own = platform::stat_path(path, false);
  if (own && own->kind == platform::FileKind::regular && (own->mode & 0222) == 0) {
    return std::unexpected(with(kPermissionDenied, path));
  }
  // Removed from the folder that was checked, reached without links (a link as the file itself
  // goes as itself).
  auto removed = platform::remove_file_anchored(path);
  if (!removed) {
    if (platform::is_access_denied(removed.error())) return std::unexpected(with(kPermissionDenied, path));
    if (platform::is_entry_change(removed.error())) {
      return std::unexpected(file_guard::path_changed_text(path, removed.error(), target.seen));
    }
    return std::unexpected(with(kCauseForm, platform::describe_error(removed.error())));
  }
  return Json(nullptr);
}

Result rename_real_file(const PoolPtr& pool, const std::string& ref_id, const std::string& new_name) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(with(kDbError, conn.error()));
  std::string real_path;
  {
    auto stmt = (*conn)->prepare("SELECT real_path FROM virtual_file_refs WHERE id = ?1");
    if (!stmt) return std::unexpected(std::string(kRefNotFound));
    stmt->bind(1, ref_id);
    auto row = stmt->step();
    if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return std::unexpected(std::string(kRefNotFound));
    real_path = stmt->column_text(0);
  }
  // The reference's path resolved once, as the kernel reads it; a reference stored with a path
  // through a link still reaches its file.
  const std::string resolved = platform::resolve_user_item(real_path).string();
  if (!exists_followed(resolved)) return std::unexpected(with(kPathNotFound, real_path));
  // A protected file keeps its name: under another one it would no longer be protected.
  if (auto refused = file_guard::refuse_protected(real_path); !refused) return std::unexpected(refused.error());
  if (auto refused = file_guard::refuse_protected(resolved); !refused) return std::unexpected(refused.error());
  const std::string name(text::trim_white_space(new_name));
  if (name.empty()) return std::unexpected(std::string(kNameEmpty));
  if (name.find_first_of("/\\") != std::string::npos) return std::unexpected(std::string(kNameHasSeparators));
  if (has_control_character(name)) return std::unexpected(std::string(kNameHasControls));
  auto parent = parent_text(real_path);
  if (!parent) return std::unexpected(std::string(kNoParentDir));
  std::string target;
  if (parent->empty()) {
    target = name;
  } else if (parent->ends_with('/')) {
    target = *parent + name;
  } else {
    target = *parent + "/" + name;
  }
  if (exists_followed(target)) return std::unexpected(with(kFileExists, target));
  // Never replaces: an item that appeared since the check, a dangling link included, stays. The
  // file is renamed inside the folder that was checked, reached without links.
  auto from = platform::AnchoredEntry::open(resolved);
  if (!from && platform::is_entry_change(from.error())) {
    return std::unexpected(file_guard::path_changed_text(real_path, from.error(), file_guard::seen_since_start()));
  }
  if (!from) return std::unexpected(with(kRenameError, platform::describe_error(from.error())));
  if (auto moved = from->rename_in_folder(name, false); !moved) {
    return std::unexpected(with(kRenameError, platform::describe_error(moved.error())));
  }
  auto stmt = (*conn)->prepare("UPDATE virtual_file_refs SET real_path = ?1, name = ?2 WHERE id = ?3");
  if (!stmt) return std::unexpected(with(kDbUpdateError, stmt.error().text()));
  stmt->bind(1, target).bind(2, name).bind(3, ref_id);
  if (auto r = stmt->run(); !r) return std::unexpected(with(kDbUpdateError, r.error().text()));
  return Json(target);
}

}  // namespace kestrav::virtual_dir
