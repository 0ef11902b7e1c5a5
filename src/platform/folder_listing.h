#pragma once
// Folder listings and the depth-first walk that every scan of the user's folders is built on.
//
// list_folder reads one folder: every entry with its name as raw bytes and the attributes one
// statx call gives (kind, size, times, device, inode), sorted by name in byte order so that
// "walk order" is the same on every file system. walk_tree visits a whole tree in pre-order
// (a subfolder's entries come in place of the subfolder, before the entries that follow it),
// with an explicit stack, and lets the caller decide per folder whether to go in.
//
// Rules that hold for every listing:
//   - kind `file` is a regular file only; pipes, sockets and devices are `other` (they make a
//     folder non-empty, but no scan should open them);
//   - a symbolic link is `symlink` and a folder on another mount than its parent (or a mount
//     root of the same file system) is `mount_point`: the walk reports both and never enters
//     them, so no walk wanders into /proc or through a link;
//   - times are whole seconds rounded down, 0 for times before 1970; `created` is the birth
//     time where the file system records one, else the modification time;
//   - names are bytes, exactly as the file system holds them: make them UTF-8 (src/text) only
//     for what is shown, and keep the bytes for opening the file.
//
// Errors are std::error_code values in the system category (errno); describe_error and
// is_access_denied (platform/file_ops.h) give their text and the "access denied" test.
//
//   auto listing = platform::list_folder("/home/me/Pictures");
//   if (!listing) report(platform::describe_error(listing.error()));
//   for (const auto& e : listing->entries) if (e.kind == platform::EntryKind::file) ...
//
//   platform::walk_tree(root, {
//       .on_entry = [&](const platform::WalkEntry& w) {
//         if (w.entry.kind == platform::EntryKind::folder) return platform::WalkStep::descend;
//         if (w.entry.kind == platform::EntryKind::file) files.emplace_back(w.path);
//         return platform::WalkStep::next;
//       },
//       .on_folder_error = [&](std::string_view folder, const std::error_code& ec) { ... },
//   });

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"

namespace kestrav::platform {

enum class EntryKind {
  file,         // a regular file
  folder,       // a folder on the same mount as the listed folder
  symlink,      // a symbolic link, whatever it points to
  mount_point,  // a folder that is the root of another mount
  other,        // a pipe, socket or device
  failed,       // the entry's attributes could not be read: see `error`
};

struct DirEntry {
  std::string name;  // raw bytes
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // whole Unix seconds, 0 before 1970
  std::int64_t accessed = 0;
  std::int64_t changed = 0;         // the inode's change time
  std::int64_t created = 0;         // birth time, else `modified`
  std::uint32_t modified_nsec = 0;  // the sub-second part of the modification time
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t mode = 0;  // the full st_mode (type and permission bits)
  std::uint32_t uid = 0;   // the owner
  // The birth time, exact, where the file system reports one (the same statx call): with the
  // device and inode, what tells the entry from one made under its number after a delete.
  std::optional<BirthTime> btime;
  std::error_code error;  // set for kind `failed` only
};

struct FolderListing {
  std::uint64_t dev = 0;  // the listed folder's own device, inode and birth time
  std::uint64_t ino = 0;
  std::optional<BirthTime> btime;
  std::optional<std::uint64_t> mnt_id;  // the mount it lies on, where the kernel reports it
  std::vector<DirEntry> entries;  // sorted by name, byte order; "." and ".." are left out
  // Set when reading the folder failed part way: `entries` holds what was read before.
  std::error_code stopped;
};

// Whether a folder's listing is of the folder that `entry` (its entry in the parent's listing)
// saw: the same device and inode, and the same birth time where both have one.
bool same_folder(const FolderListing& listing, const DirEntry& entry);

enum class FollowRoot { yes, no };

// Lists the folder at `path` (a byte string). A link as the last component is followed only
// with FollowRoot::yes. Fails when the folder cannot be opened (ENOENT, ENOTDIR, EACCES, ...).
std::expected<FolderListing, std::error_code> list_folder(const std::string& path, FollowRoot follow = FollowRoot::yes);

// The light listing of walks that need only names and kinds (no sizes or times): the kind is
// taken from the folder entry itself where the file system records it, so no attributes are read
// per entry; only an entry of unrecorded kind costs one attribute read (links not followed).
// Kinds as in DirEntry, except that a mount root shows as `folder` (telling the two apart takes
// an attribute read). Entries sorted by name in byte order, like list_folder, so a walk built on
// either meets entries in the same order.
struct NamedEntry {
  std::string name;  // raw bytes
  EntryKind kind = EntryKind::other;
};

struct NameListing {
  std::uint64_t dev = 0;  // the listed folder's own device, inode and birth time
  std::uint64_t ino = 0;
  std::optional<BirthTime> btime;
  std::optional<std::uint64_t> mnt_id;  // the mount it lies on, where the kernel reports it
  std::vector<NamedEntry> entries;
  std::error_code stopped;  // as in FolderListing
};

std::expected<NameListing, std::error_code> list_folder_names(const std::string& path,
                                                              FollowRoot follow = FollowRoot::yes);

// `folder` joined with `name` by one "/" (none added when `folder` already ends with one).
std::string join_path(std::string_view folder, std::string_view name);
// The same, into `out` (its bytes replaced, its capacity kept for the next path).
void join_path_into(std::string& out, std::string_view folder, std::string_view name);

// One entry met by the walk.
struct WalkEntry {
  std::string_view folder;  // the containing folder's path: the root as given, then joined names
  std::string_view path;    // join_path(folder, entry.name)
  const DirEntry& entry;
  std::size_t depth;  // 0 for the root's own entries
};

enum class WalkStep {
  next,     // go on; for a folder: do not enter it
  descend,  // for a folder: walk it now, before the entries that follow it (else like next)
  stop,     // end the whole walk at once
};

struct WalkHandlers {
  // Every entry of every walked folder, failed entries included, in walk order. Missing: every
  // folder is entered.
  std::function<WalkStep(const WalkEntry&)> on_entry = {};
  // A folder that could not be listed: the root itself, or one the walk tried to enter. `folder`
  // is its path; use is_access_denied for the "access denied" case.
  std::function<void(std::string_view folder, const std::error_code& error)> on_folder_error = {};
  // A folder whose listing broke off part way (its entries read until then were visited).
  std::function<void(std::string_view folder, const std::error_code& error)> on_listing_stopped = {};
  // After a listed folder's last entry (and everything below it), root included. `entries` is
  // the number of entries the folder held, failed ones included.
  std::function<void(std::string_view folder, std::size_t entries)> on_folder_end = {};
};

// Walks the tree below `root` in pre-order. Links and mount points are passed to on_entry with
// their kinds and never entered, whatever on_entry answers; the root itself is followed when it
// is a link. No depth limit: the stack holds one listing per open level.
void walk_tree(const std::string& root, const WalkHandlers& handlers);

}  // namespace kestrav::platform
