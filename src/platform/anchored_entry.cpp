#include "platform/anchored_entry.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/descriptor_calls.h"

namespace kestrav::platform {
namespace fs = std::filesystem;
using detail::absolute_folded;
using detail::openat_retry;

namespace {

class EntryChangeCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "entry change"; }
  std::string message(int value) const override {
    switch (static_cast<EntryChange>(value)) {
      case EntryChange::link_in_path:
        return "a folder on the path is a symbolic link";
      case EntryChange::folder_changed:
        return "the folder is not the one that was scanned";
      case EntryChange::entry_changed:
        return "the item is not the one that was scanned";
      case EntryChange::other_mount:
        return "the item lies on another mount";
    }
    return "the path changed";
  }
};

const EntryChangeCategory& change_category() {
  static const EntryChangeCategory category;
  return category;
}

std::error_code last_error() { return errno_code(errno); }

constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;

// openat2 with RESOLVE_NO_SYMLINKS: the whole path in one call, any link on it refused (ELOOP).
// Nothing when the kernel (or a sandbox filtering system calls) does not offer it.
std::optional<SysResult<File>> open_with_openat2(const fs::path& path) {
  struct open_how how {};
  how.flags = kFolderOpen;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return SysResult<File>(File(static_cast<int>(fd)));
  const int err = errno;
  if (err == ENOSYS || err == EPERM || err == E2BIG || err == EINVAL || err == EAGAIN) return std::nullopt;
  if (err == ELOOP) return SysResult<File>(std::unexpected(make_error_code(EntryChange::link_in_path)));
  return SysResult<File>(std::unexpected(errno_code(err)));
}

// One folder after the other from the root, each opened O_NOFOLLOW relative to the one before.
SysResult<File> open_by_walk(const fs::path& path) {
  File current(openat_retry(AT_FDCWD, "/", kFolderOpen));
  if (!current) return std::unexpected(last_error());
  for (const auto& part : path.relative_path()) {
    const std::string component = part.string();
    if (component.empty() || component == ".") continue;
    // ".." of a folder reached without links is its real parent, as the kernel reads it.
    int fd = openat_retry(current.fd(), component.c_str(), kFolderOpen | O_NOFOLLOW);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        struct stat st {};
        if (::fstatat(current.fd(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return std::unexpected(make_error_code(EntryChange::link_in_path));
        }
      }
      return std::unexpected(errno_code(err));
    }
    File next(fd);
    // An O_PATH open of a link without O_DIRECTORY's refusal would hand out the link itself.
    struct stat st {};
    if (::fstat(next.fd(), &st) != 0) return std::unexpected(last_error());
    if (S_ISLNK(st.st_mode)) return std::unexpected(make_error_code(EntryChange::link_in_path));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_code(ENOTDIR));
    current = std::move(next);
  }
  return current;
}

// The last component of a path's text, trailing separators skipped.
std::string last_component(const fs::path& path) {
  std::string last;
  for (const auto& part : path) {
    const std::string s = part.string();
    if (!s.empty() && s != "/") last = s;
  }
  return last;
}

}  // namespace

std::error_code make_error_code(EntryChange change) { return {static_cast<int>(change), change_category()}; }

bool is_entry_change(const std::error_code& ec) { return ec.category() == change_category(); }

SysResult<File> open_folder_without_links(const fs::path& path, NoLinkResolve how) {
  if (!path.is_absolute()) return std::unexpected(errno_code(EINVAL));
  if (how != NoLinkResolve::walk) {
    if (auto opened = open_with_openat2(path)) return std::move(*opened);
    if (how == NoLinkResolve::openat2) return std::unexpected(errno_code(ENOSYS));
  }
  return open_by_walk(path);
}

namespace {

std::optional<fs::path> real_path_of(const fs::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return fs::path(buffer);
}

}  // namespace

namespace {

// The absolute form of a path as written: joined onto the current folder, nothing folded, no
// trailing separator.
fs::path absolute_as_written(const fs::path& path) {
  fs::path full = path;
  if (!full.is_absolute()) {
    auto cwd = current_folder();
    full = (cwd ? *cwd : fs::path("/")) / full;
  }
  while (!full.has_filename() && full != full.root_path()) full = full.parent_path();
  return full;
}

// The real form of an absolute path, read as the kernel reads it (each link followed where it
// stands, then a ".." after it goes up from its target): the longest part of it that exists
// resolved by realpath, the rest appended as written and folded.
fs::path real_form(const fs::path& full) {
  std::vector<fs::path> rest;
  fs::path existing = full;
  while (true) {
    if (auto real = real_path_of(existing)) {
      fs::path out = *real;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
      return absolute_folded(out);
    }
    if (errno != ENOENT || existing == existing.root_path() || !existing.has_parent_path()) return absolute_folded(full);
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

}  // namespace

// A path that holds no link comes back as given, so that answers keep the user's own text.
fs::path resolve_user_path(const fs::path& path) {
  if (path.empty()) return path;
  fs::path real = real_form(absolute_as_written(path));
  return real == absolute_folded(path) ? path : real;
}

fs::path resolve_user_item(const fs::path& path) {
  if (path.empty()) return path;
  const fs::path full = absolute_as_written(path);
  const std::string last = last_component(full);
  if (full == full.root_path() || last.empty() || last == "." || last == "..") return resolve_user_path(path);
  // The folders as the kernel reads them ("ln/.." is the parent of the link's target, not the
  // folder holding "ln"); the item's own name kept.
  fs::path real = real_form(full.parent_path()) / last;
  return real == absolute_folded(path) ? path : real;
}

std::vector<std::string> with_real_forms(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    out.push_back(p);
    if (p.empty() || p.front() != '/') continue;
    std::string real = resolve_user_path(p).string();
    if (p.back() == '/' && !real.ends_with('/')) real += '/';
    if (real != p) out.push_back(std::move(real));
  }
  return out;
}

std::optional<fs::path> first_link_on_path(const fs::path& path) {
  const fs::path full = absolute_folded(path);
  fs::path current = full.root_path();
  const fs::path folder = full.parent_path();
  for (const auto& part : folder.relative_path()) {
    current /= part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return current;
  }
  return std::nullopt;
}

SysResult<AnchoredEntry> AnchoredEntry::open(const fs::path& path) {
  const std::string last = last_component(path);
  if (last.empty() || last == "." || last == "..") return std::unexpected(errno_code(EINVAL));
  fs::path full = path;
  if (!full.is_absolute()) {
    auto cwd = current_folder();
    if (!cwd) return std::unexpected(cwd.error());
    full = *cwd / full;
  }
  // The folder is opened from the path's text as written: a ".." goes up from the folder the
  // kernel reached, and a link before it is refused, rather than both being folded away by the
  // text (which would anchor a folder the path does not name).
  fs::path folder_text = full;
  while (!folder_text.has_filename() && folder_text != folder_text.root_path()) folder_text = folder_text.parent_path();
  folder_text = folder_text.parent_path();
  auto folder = open_folder_without_links(folder_text);
  if (!folder) return std::unexpected(folder.error());
  // With no link on the way, the folded text is the entry's real path.
  full = full.lexically_normal();
  if (!full.has_filename()) full = full.parent_path();
  return AnchoredEntry(std::move(*folder), last, std::move(full));
}

SysResult<AnchoredEntry> AnchoredEntry::in_folder(const File& folder, const std::string& name, fs::path path) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(errno_code(EINVAL));
  }
  int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return AnchoredEntry(File(fd), name, std::move(path));
}

SysResult<FileStat> AnchoredEntry::stat(bool follow_last) const { return stat_at(folder_, name_, follow_last); }

SysResult<FileStat> AnchoredEntry::folder_stat() const { return stat_file(folder_); }

std::error_code compare_with_seen(const SeenEntry& seen, const FileStat& entry, const FileStat* folder) {
  if (folder) {
    if ((seen.folder_dev && *seen.folder_dev != folder->dev) || (seen.folder_ino && *seen.folder_ino != folder->ino)) {
      return make_error_code(EntryChange::folder_changed);
    }
    if (seen.mount && !same_mount(*seen.mount, mount_of(*folder))) return make_error_code(EntryChange::other_mount);
  }
  if (seen.mount && (entry.mount_root || !same_mount(*seen.mount, mount_of(entry)))) {
    return make_error_code(EntryChange::other_mount);
  }
  const bool differs = (seen.kind && *seen.kind != entry.kind) || (seen.dev && *seen.dev != entry.dev) ||
                       (seen.ino && *seen.ino != entry.ino) || (seen.size && *seen.size != entry.size) ||
                       (seen.mtime_sec && *seen.mtime_sec != entry.mtime_sec) ||
                       (seen.mtime_nsec && *seen.mtime_nsec != entry.mtime_nsec) ||
                       birth_times_differ(seen.btime, entry.btime);
  return differs ? make_error_code(EntryChange::entry_changed) : std::error_code();
}

SysResult<FileStat> AnchoredEntry::check(const SeenEntry& seen) const {
  auto st = stat();
  if (!st) return st;
  std::optional<FileStat> folder;
  if (seen.folder_dev || seen.folder_ino || seen.mount) {
    auto f = folder_stat();
    if (!f) return std::unexpected(f.error());
    folder = *f;
  }
  if (auto ec = compare_with_seen(seen, *st, folder ? &*folder : nullptr)) return std::unexpected(ec);
  return st;
}

SysResult<File> AnchoredEntry::open_for_reading() const {
  // A device or a pipe is refused before the open (opening one can have effects of its own),
  // and again after it, in case one was swapped in meanwhile.
  auto pre = stat();
  if (!pre) return std::unexpected(pre.error());
  if (pre->kind == FileKind::symlink) return std::unexpected(errno_code(ELOOP));
  if (pre->kind != FileKind::regular) return std::unexpected(errno_code(pre->kind == FileKind::directory ? EISDIR : ENXIO));
  const int base = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  int fd = openat_retry(folder_.fd(), name_.c_str(), base | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat_retry(folder_.fd(), name_.c_str(), base);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  auto st = stat_file(file);
  if (!st) return std::unexpected(st.error());
  if (st->kind != FileKind::regular) return std::unexpected(errno_code(ENXIO));
  return file;
}

SysResult<File> AnchoredEntry::open_for_writing() const {
  auto pre = stat();
  if (!pre) return std::unexpected(pre.error());
  if (pre->kind == FileKind::symlink) return std::unexpected(errno_code(ELOOP));
  if (pre->kind != FileKind::regular) return std::unexpected(errno_code(pre->kind == FileKind::directory ? EISDIR : ENXIO));
  int fd = openat_retry(folder_.fd(), name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  auto st = stat_file(file);
  if (!st) return std::unexpected(st.error());
  if (st->kind != FileKind::regular) return std::unexpected(errno_code(ENXIO));
  // The entry examined and the file opened must be one: a file swapped in between is not written.
  if (st->dev != pre->dev || st->ino != pre->ino) return std::unexpected(make_error_code(EntryChange::entry_changed));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

SysResult<File> AnchoredEntry::open_as_folder() const {
  auto pre = stat();
  if (!pre) return std::unexpected(pre.error());
  if (pre->kind == FileKind::symlink) return std::unexpected(errno_code(ELOOP));
  if (pre->kind != FileKind::directory) return std::unexpected(errno_code(ENOTDIR));
  int fd = openat_retry(folder_.fd(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  File dir(fd);
  auto st = stat_file(dir);
  if (!st) return std::unexpected(st.error());
  if (st->dev != pre->dev || st->ino != pre->ino) return std::unexpected(make_error_code(EntryChange::entry_changed));
  return dir;
}

SysResult<void> AnchoredEntry::remove_file_if(const SeenEntry& seen) const {
  if (auto st = check(seen); !st) return std::unexpected(st.error());
  return remove_file();
}

SysResult<void> AnchoredEntry::remove_folder_if(const SeenEntry& seen) const {
  if (auto st = check(seen); !st) return std::unexpected(st.error());
  return remove_folder();
}

SysResult<void> AnchoredEntry::remove_file() const {
  if (::unlinkat(folder_.fd(), name_.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> AnchoredEntry::remove_folder() const {
  if (::unlinkat(folder_.fd(), name_.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::uint64_t, TreeError> AnchoredEntry::remove_tree(const RemoveTreeOptions& options) const {
  return remove_tree_at(folder_, name_, path_, options);
}

namespace {

SysResult<void> rename_between(int from_dir, const char* from, int to_dir, const char* to, bool replace) {
  if (replace) {
    if (::renameat(from_dir, from, to_dir, to) != 0) return std::unexpected(last_error());
    return {};
  }
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // The file system cannot rename without replacing: look first, then rename. Only a writer
  // racing us for the same new name can slip in between.
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(errno_code(EEXIST));
  if (errno != ENOENT) return std::unexpected(last_error());
  if (::renameat(from_dir, from, to_dir, to) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

SysResult<void> AnchoredEntry::move_to(const fs::path& destination, bool replace) const {
  return rename_between(folder_.fd(), name_.c_str(), AT_FDCWD, destination.c_str(), replace);
}

SysResult<void> AnchoredEntry::move_to(const AnchoredEntry& destination, bool replace) const {
  return rename_between(folder_.fd(), name_.c_str(), destination.folder_.fd(), destination.name_.c_str(), replace);
}

SysResult<void> AnchoredEntry::rename_in_folder(const std::string& new_name, bool replace) const {
  if (new_name.empty() || new_name == "." || new_name == ".." || new_name.find('/') != std::string::npos) {
    return std::unexpected(errno_code(EINVAL));
  }
  return rename_between(folder_.fd(), name_.c_str(), folder_.fd(), new_name.c_str(), replace);
}

SysResult<void> AnchoredEntry::sync_folder() const {
  return detail::sync_folder_of(folder_);
}

SysResult<void> remove_file_anchored(const fs::path& path, const SeenEntry& seen) {
  auto entry = AnchoredEntry::open(path);
  if (!entry) return std::unexpected(entry.error());
  if (auto st = entry->check(seen); !st) return std::unexpected(st.error());
  return entry->remove_file();
}

SysResult<void> move_anchored(const fs::path& from, const fs::path& to, bool replace, const SeenEntry& seen) {
  auto entry = AnchoredEntry::open(from);
  if (!entry) return std::unexpected(entry.error());
  if (auto st = entry->check(seen); !st) return std::unexpected(st.error());
  return entry->move_to(to, replace);
}

}  // namespace kestrav::platform
