/*
 * Descends from a root folder to a target folder by opening each component relative to the
 * descriptor of the one before, so that a link found below the root stops the walk instead of
 * redirecting it. TargetTree::open records the root's device and inode, and folder() compares them
 * with a fresh opening of the root's path before it calls enter() for each component.
 * still_leads_to() repeats that walk without creating anything and compares the folder it reaches
 * with the one held.
 */
#include "platform/target_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor_calls.h"

namespace kestrav::platform {
namespace fs = std::filesystem;
using detail::absolute_folded;
using detail::openat_retry;

namespace {

// O_PATH needs no read permission on the folder, yet the descriptor still serves fstat and as the
// base of openat and mkdirat.
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Opens the component `name` of `dir` as a folder, never through a link; creates it first when
// it is missing and `create` says so.
SysResult<File> enter(const File& dir, const std::string& name, bool create) {
  // A missing folder takes two rounds, one to make it and one to open it. The spare rounds cover a
  // folder removed again in between; after the fourth the result is ENOENT.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = openat_retry(dir.fd(), name.c_str(), kFolderOpen);
    if (fd >= 0) {
      File next(fd);
      struct stat st {};
      if (::fstat(next.fd(), &st) != 0) return std::unexpected(errno_code(errno));
      if (S_ISLNK(st.st_mode)) return std::unexpected(make_error_code(EntryChange::link_in_path));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_code(ENOTDIR));
      return next;
    }
    const int err = errno;
    // The open can fail alike for a link and for a plain file, so the entry itself is looked at to
    // tell the caller which it was.
    if (err == ENOTDIR || err == ELOOP) {
      struct stat st {};
      if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(make_error_code(EntryChange::link_in_path));
      }
      return std::unexpected(errno_code(ENOTDIR));
    }
    if (err != ENOENT || !create) return std::unexpected(errno_code(err));
    // Made by someone else meanwhile: the next round opens it (and checks it) like any other.
    if (::mkdirat(dir.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno_code(errno));
  }
  return std::unexpected(errno_code(ENOENT));
}

}  // namespace

SysResult<AnchoredEntry> TargetFolder::entry(const std::string& name) const {
  return AnchoredEntry::in_folder(folder_, name, path_ / name);
}

SysResult<TargetFolder> TargetFolder::duplicate() const {
  int fd = ::fcntl(folder_.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return TargetFolder(File(fd), path_);
}

SysResult<TargetTree> TargetTree::open(const fs::path& root, bool create) {
  if (root.empty()) return std::unexpected(errno_code(EINVAL));
  const fs::path real = absolute_folded(resolve_user_path(root));
  if (create) {
    auto st = stat_path(real, true);
    // Only a missing root is created; any other stat error is left for the open below to report.
    if (!st && is_not_found(st.error())) {
      if (auto made = make_folders(real); !made) return std::unexpected(made.error());
    }
  }
  auto opened = open_folder_without_links(real);
  if (!opened) return std::unexpected(opened.error());
  auto st = stat_file(*opened);
  if (!st) return std::unexpected(st.error());
  if (st->kind != FileKind::directory) return std::unexpected(errno_code(ENOTDIR));
  return TargetTree(std::move(*opened), real, st->dev, st->ino);
}

bool TargetTree::contains(const fs::path& path) const {
  const fs::path full = absolute_folded(path);
  auto rel = full.lexically_relative(root_);
  if (rel.empty()) return false;
  // With root /a/b, the path /a/b gives ".", /a/b/c gives "c" and /a/x gives "../x". Whole
  // components are compared, so a child named "..x" still counts as inside.
  return rel == "." || *rel.begin() != "..";
}

SysResult<TargetFolder> TargetTree::folder(const fs::path& folder, bool create) const {
  fs::path relative;
  if (folder.is_absolute()) {
    const fs::path full = absolute_folded(folder);
    relative = full.lexically_relative(root_);
    if (relative.empty()) return std::unexpected(errno_code(EXDEV));
  } else {
    // Normalizing turns "a/../b" into "b", but a leading ".." survives and is refused by the loop
    // below, before any folder is opened or created.
    relative = folder.lexically_normal();
  }
  for (const auto& part : relative) {
    if (part == "..") return std::unexpected(errno_code(EXDEV));
  }

  // The root must still be the folder the run started with: a root swapped for a link (or for
  // another folder) sends nothing anywhere.
  auto again = open_folder_without_links(root_);
  if (!again) return std::unexpected(again.error());
  auto now = stat_file(*again);
  if (!now) return std::unexpected(now.error());
  if (now->dev != dev_ || now->ino != ino_) return std::unexpected(make_error_code(EntryChange::folder_changed));

  File current = std::move(*again);
  fs::path path = root_;
  for (const auto& part : relative) {
    const std::string name = part.string();
    // The root itself arrives as "." and a trailing slash as an empty component; neither names a
    // folder to enter.
    if (name.empty() || name == "." || name == "/") continue;
    auto next = enter(current, name, create);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
    path /= name;
  }
  return TargetFolder(std::move(current), std::move(path));
}

SysResult<void> TargetTree::still_leads_to(const TargetFolder& folder) const {
  auto again = this->folder(folder.path(), false);
  if (!again) return std::unexpected(again.error());
  auto was = stat_file(folder.folder());
  if (!was) return std::unexpected(was.error());
  auto now = stat_file(again->folder());
  if (!now) return std::unexpected(now.error());
  if (was->dev != now->dev || was->ino != now->ino) return std::unexpected(make_error_code(EntryChange::folder_changed));
  return {};
}

}  // namespace kestrav::platform
