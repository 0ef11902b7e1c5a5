#include "modules/clean_engine/remove_dir_tree.h"

#include <cerrno>

#include <fmt/format.h>

#include "modules/clean_engine/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/anchored_entry.h"
#include "platform/file_ops.h"

namespace kestrav::clean_engine {
namespace {

// Tries of a delete that meets a busy entry or a folder that filled up after it was listed.
constexpr int kAttempts = 50;

std::expected<void, std::string> failure(const std::string& path, const std::error_code& ec) {
  if (platform::is_access_denied(ec)) return std::unexpected(fmt::format(fmt::runtime(msg::kDeleteDirDenied), path));
  return std::unexpected(fmt::format(fmt::runtime(msg::kDeleteDirFailed), path, platform::describe_error(ec)));
}

}  // namespace

std::expected<void, std::string> remove_dir_tree(const std::string& path, TreeContent content,
                                                 const platform::SeenEntry& seen) {
  // The folder is reached without links and removed from the very folder that was checked.
  auto entry = platform::AnchoredEntry::open(file_guard::to_long_path(path));
  if (!entry) {
    if (platform::is_entry_change(entry.error())) return failure(path, entry.error());
    return {};  // missing or out of reach: nothing to remove
  }
  auto target = entry->stat(true);
  if (!target) return {};  // missing, unreadable or a dangling link: nothing to remove

  if (file_guard::is_protected(path) || file_guard::has_protected_below(path)) {
    return std::unexpected(fmt::format(fmt::runtime(msg::kProtected), path));
  }
  if (target->kind != platform::FileKind::directory) return failure(path, platform::errno_code(ENOTDIR));

  auto own = entry->stat();
  if (!own) {
    if (platform::is_not_found(own.error())) return {};
    return failure(path, own.error());
  }
  if (auto changed = platform::compare_with_seen(seen, *own, nullptr)) {
    return std::unexpected(file_guard::path_changed_text(path, changed, seen));
  }
  if (own->kind == platform::FileKind::symlink) {
    auto removed = entry->remove_file();
    if (!removed && !platform::is_not_found(removed.error())) return failure(path, removed.error());
    return {};
  }
  platform::RemoveTreeOptions options{.attempts = kAttempts, .vanished_ok = true};
  options.folders_only = content == TreeContent::empty_folders_only;
  auto removed = entry->remove_tree(options);
  if (!removed) {
    if (platform::is_not_found(removed.error().error) && removed.error().path == entry->path()) return {};
    return failure(path, removed.error().error);
  }
  return {};
}

}  // namespace kestrav::clean_engine
