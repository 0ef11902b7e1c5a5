/*
 * Reads folders through open descriptors and builds a depth-first walk on those listings.
 * open_folder gives a descriptor, read_descriptor takes it over, and a maker turns each name into
 * either a full DirEntry or just a name and kind. Entries are looked up relative to the
 * descriptor, so renaming the folder meanwhile does not redirect the lookups. walk_tree keeps one
 * listing per open level and opens subfolders by path, so it checks their identity before going
 * in.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kestrav::platform {

namespace {

// Call it straight after the failing call: a later one, such as close, may overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::int64_t whole_seconds(const struct statx_timestamp& t) {
  // tv_nsec is never negative, so tv_sec is already the time rounded down.
  return t.tv_sec < 0 ? 0 : t.tv_sec;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_ATIME | STATX_MTIME |
                                STATX_CTIME | STATX_INO | STATX_BTIME;

// A failed statx still gives an entry, carrying the name and error, so a name deleted after
// readdir returned it does not end the listing.
DirEntry read_entry(int dirfd, const char* name, std::uint64_t folder_dev) {
  DirEntry e;
  e.name = name;
  struct statx sx {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, kStatxMask, &sx) != 0) {
    e.kind = EntryKind::failed;
    e.error = last_error();
    return e;
  }
  e.mode = sx.stx_mode;
  e.uid = sx.stx_uid;
  e.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  e.ino = sx.stx_ino;
  e.size = sx.stx_size;
  e.modified = whole_seconds(sx.stx_mtime);
  e.modified_nsec = sx.stx_mtime.tv_nsec;
  e.accessed = whole_seconds(sx.stx_atime);
  e.changed = whole_seconds(sx.stx_ctime);
  e.created = (sx.stx_mask & STATX_BTIME) ? whole_seconds(sx.stx_btime) : e.modified;
  // Kept exact for identity checks, unlike `created`: a birth time 5 seconds before 1970 gives -5
  // here but 0 there.
  if (sx.stx_mask & STATX_BTIME) e.btime = BirthTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  if (S_ISREG(sx.stx_mode)) {
    e.kind = EntryKind::file;
  } else if (S_ISDIR(sx.stx_mode)) {
    // The attribute counts only where the mask says it is supported. It catches a bind mount
    // within one file system, where the device numbers are equal; the device comparison below
    // still works without it.
    bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    e.kind = (mount_root || e.dev != folder_dev) ? EntryKind::mount_point : EntryKind::folder;
    e.size = 0;
  } else if (S_ISLNK(sx.stx_mode)) {
    e.kind = EntryKind::symlink;
  } else {
    e.kind = EntryKind::other;
  }
  return e;
}

// Reads an open folder descriptor, which it takes over: the folder's own device and inode, then
// one entry per name but "." and "..", made by `make(dirfd, dirent, folder_dev)`, sorted by name
// bytes. A read that fails part way keeps what came before it in `stopped`.
template <class Listing, class Make>
std::expected<Listing, std::error_code> read_descriptor(int fd, Make make) {
  struct statx st {};
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the identity is that of
  // the folder being read even if its path now leads elsewhere.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME | STATX_MNT_ID, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  // On success the DIR owns fd and DirCloser closes both; on failure fd is still ours, hence the
  // explicit close below.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  Listing out;
  out.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  out.ino = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) out.btime = BirthTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  if (st.stx_mask & STATX_MNT_ID) out.mnt_id = st.stx_mnt_id;
  const int dfd = ::dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on every turn because `make` may have left an old error in it.
    errno = 0;
    const struct dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) out.stopped = last_error();
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    out.entries.push_back(make(dfd, *d, out.dev));
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  return out;
}

// Lists an open folder descriptor, which it takes over.
std::expected<FolderListing, std::error_code> list_descriptor(int fd) {
  return read_descriptor<FolderListing>(
      fd, [](int dfd, const struct dirent& d, std::uint64_t dev) { return read_entry(dfd, d.d_name, dev); });
}

EntryKind kind_of_unrecorded(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) return EntryKind::failed;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::folder;
  if (S_ISLNK(st.st_mode)) return EntryKind::symlink;
  return EntryKind::other;
}

EntryKind kind_of(int dirfd, const struct dirent& d) {
  switch (d.d_type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::symlink;
    // Some file systems leave the type out of the folder entry; only then is a stat call spent.
    case DT_UNKNOWN:
      return kind_of_unrecorded(dirfd, d.d_name);
    default:
      return EntryKind::other;
  }
}

int open_folder(const std::string& path, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  for (;;) {
    int fd = ::open(path.c_str(), flags);
    // An open interrupted by a signal is tried again; other failures return -1 with errno still
    // set for the caller.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

bool same_folder(const FolderListing& listing, const DirEntry& entry) {
  return listing.dev == entry.dev && listing.ino == entry.ino && !birth_times_differ(listing.btime, entry.btime);
}

std::expected<FolderListing, std::error_code> list_folder(const std::string& path, FollowRoot follow) {
  int fd = open_folder(path, follow == FollowRoot::yes);
  if (fd < 0) return std::unexpected(last_error());
  return list_descriptor(fd);
}

std::expected<NameListing, std::error_code> list_folder_names(const std::string& path, FollowRoot follow) {
  int fd = open_folder(path, follow == FollowRoot::yes);
  if (fd < 0) return std::unexpected(last_error());
  return read_descriptor<NameListing>(fd, [](int dfd, const struct dirent& d, std::uint64_t) {
    return NamedEntry{d.d_name, kind_of(dfd, d)};
  });
}

void join_path_into(std::string& out, std::string_view folder, std::string_view name) {
  // `out` is overwritten before `name` is read, so `name` must not point into it. "/" and "etc"
  // give "/etc"; an empty folder also gives "/etc".
  out.assign(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + name.size() + 1);
  join_path_into(out, folder, name);
  return out;
}

void walk_tree(const std::string& root, const WalkHandlers& handlers) {
  struct Frame {
    std::string path;
    FolderListing listing;
    std::size_t next = 0;
    std::size_t depth = 0;
  };
  auto folder_error = [&](std::string_view folder, const std::error_code& ec) {
    if (handlers.on_folder_error) handlers.on_folder_error(folder, ec);
  };
  std::vector<Frame> stack;
  auto push = [&](std::string path, std::size_t depth, bool is_root, const DirEntry* expected) {
    // Only the root may be a link. Below it, a folder swapped for a link since its parent was
    // listed fails to open and is reported as an error.
    int fd = open_folder(path, is_root);
    if (fd < 0) {
      folder_error(path, last_error());
      return;
    }
    auto listing = list_descriptor(fd);
    if (!listing) {
      folder_error(path, listing.error());
      return;
    }
    // The folder was replaced between its listing and now: it is no longer the entry we saw.
    if (expected && !same_folder(*listing, *expected)) return;
    if (listing->stopped && handlers.on_listing_stopped) handlers.on_listing_stopped(path, listing->stopped);
    stack.push_back(Frame{std::move(path), std::move(*listing), 0, depth});
  };

  push(root, 0, true, nullptr);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.listing.entries.size()) {
      // Subfolders sit above this frame on the stack, so this runs only once they have been
      // popped.
      if (handlers.on_folder_end) handlers.on_folder_end(top.path, top.listing.entries.size());
      stack.pop_back();
      continue;
    }
    // The index moves on before any push, so the walk resumes at the next entry: with folder `a`
    // and file `b`, `next` is already 1 while `a` is walked.
    const DirEntry& entry = top.listing.entries[top.next++];
    std::string path = join_path(top.path, entry.name);
    WalkStep step = WalkStep::descend;
    // The views and the reference in WalkEntry point into this frame and the local path, so a
    // handler must copy what it keeps.
    if (handlers.on_entry) step = handlers.on_entry(WalkEntry{top.path, path, entry, top.depth});
    // Folders still open on the stack get no on_folder_end call.
    if (step == WalkStep::stop) return;
    if (step == WalkStep::descend && entry.kind == EntryKind::folder) {
      // `top` and `entry` are invalidated by the push; the expected identity is copied first.
      DirEntry expected;
      expected.dev = entry.dev;
      expected.ino = entry.ino;
      expected.btime = entry.btime;
      push(std::move(path), top.depth + 1, false, &expected);
    }
  }
}

}  // namespace kestrav::platform
