#pragma once
// Acting on the entry a scan saw, and on nothing else.
//
// A path's text is resolved again by every system call that takes it, and on Linux every
// component of it follows links: a folder replaced by a link to another folder between a scan
// and the action on its result sends an unlink or a rename through the link, into the other
// folder, and a test of the last component alone (lstat) does not see it. So every deleter and
// mover first anchors the path: it opens the folders from the root one component at a time,
// refusing any link on the way (openat2 with RESOLVE_NO_SYMLINKS where the kernel has it, else
// a walk of O_NOFOLLOW opens), keeps the folder holding the entry open, compares the entry
// itself (fstatat, links not followed) with what the scan recorded, and acts relative to that
// folder descriptor (unlinkat, renameat). A swap after the anchor was taken cannot move the
// action elsewhere: the folder it acts in is the folder it checked.
//
// Errors are system errors (ENOENT, EACCES, ...) or one of the EntryChange errors below, whose
// texts read as a reason ("a folder on the path is a symbolic link").
//
// Links the user's own paths hold are not swaps: a command resolves the folders it is given
// once, when it starts (resolve_user_path, resolve_user_item), and works from the real paths
// from then on, so that only a link that appears after that start (or after the scan whose
// result it acts on) meets the anchor.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"

namespace kestrav::platform {

// What a scan recorded of an entry; an empty field is not compared.
struct SeenEntry {
  std::optional<FileKind> kind;
  std::optional<std::uint64_t> dev;
  std::optional<std::uint64_t> ino;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime_sec;
  std::optional<std::int64_t> mtime_nsec;
  // Compared only where the entry reports one too (see BirthTime).
  std::optional<BirthTime> btime = std::nullopt;
  // The folder holding the entry.
  std::optional<std::uint64_t> folder_dev;
  std::optional<std::uint64_t> folder_ino;
  // The mount the entry and the folder holding it must lie on (a rule's watched folder's): an
  // entry on another one, or one that is itself a mount root, is other_mount.
  std::optional<MountOf> mount = std::nullopt;
  // What the record and the path come from, for the refusal's text: a scan (false), or the
  // command's own start (true: nothing was scanned before the command).
  bool since_start = false;
};

enum class EntryChange {
  link_in_path = 1,  // a folder on the path is a symbolic link (or no folder at all) now
  folder_changed,    // the folder holding the entry is another one than the scan saw
  entry_changed,     // the entry is another kind, another file, or another size or time
  other_mount,       // the entry, or the folder holding it, lies on another mount than it must
};
std::error_code make_error_code(EntryChange change);
// Whether an error is one of the EntryChange errors.
bool is_entry_change(const std::error_code& ec);

// An entry reached through its folders without following any link: the folder that holds it,
// open, and its own name in there. Only the entry itself may be a link; it is never followed
// unless a call says so.
class AnchoredEntry {
 public:
  // Anchors `path` (made absolute against the current folder). The folders are opened as the
  // kernel reads the text: a ".." goes up from the folder reached so far, so a link before it
  // is met and refused like any other (it is not folded away by the text). Fails with EINVAL
  // for a path without a final name ("/", "", "x/.."), with link_in_path when a folder on the
  // way is a link, and with the system's error when a folder is missing (ENOENT) or cannot be
  // searched (EACCES). The entry itself need not exist. path() is the folded text.
  static SysResult<AnchoredEntry> open(const std::filesystem::path& path);
  // The entry `name` (one component) of a folder that is open already, for a walk by
  // descriptors below an anchored folder; `path` is what texts name it by.
  static SysResult<AnchoredEntry> in_folder(const File& folder, const std::string& name, std::filesystem::path path);

  // The absolute path that was anchored; with no link on it, it is the entry's real path.
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  const File& folder() const { return folder_; }

  // The entry's own attributes (fstatat, the entry itself when it is a link), or, with
  // `follow_last`, those of what a link as the entry points to.
  SysResult<FileStat> stat(bool follow_last = false) const;
  SysResult<FileStat> folder_stat() const;
  // The entry's attributes when they match `seen`; entry_changed or folder_changed otherwise.
  SysResult<FileStat> check(const SeenEntry& seen) const;

  // Opens the entry for reading (never through a link as the entry, never a device or a pipe).
  SysResult<File> open_for_reading() const;

  // Opens the entry for writing in place (never through a link as the entry, never a device or
  // a pipe, nothing created or truncated); entry_changed when the file opened is not the entry
  // that was examined just before.
  SysResult<File> open_for_writing() const;
  // Opens the entry as a folder to list and to walk below (a link as the entry is refused).
  SysResult<File> open_as_folder() const;
  // remove_file() / remove_folder() of the entry only while it matches `seen` (its device and
  // inode, typically): entry_changed otherwise, and nothing is removed.
  SysResult<void> remove_file_if(const SeenEntry& seen) const;
  SysResult<void> remove_folder_if(const SeenEntry& seen) const;

  // unlinkat(2) of the entry: a file or a link, never a folder.
  SysResult<void> remove_file() const;
  // unlinkat(2) with AT_REMOVEDIR: an empty folder.
  SysResult<void> remove_folder() const;
  // The entry and, for a folder, everything below it, as remove_tree does it.
  std::expected<std::uint64_t, TreeError> remove_tree(const RemoveTreeOptions& options = {}) const;
  // renameat(2) of the entry to `destination` (a path resolved as usual: the destination is the
  // caller's own choice). Without `replace` nothing existing is replaced (EEXIST).
  SysResult<void> move_to(const std::filesystem::path& destination, bool replace) const;
  // The same into another anchored place.
  SysResult<void> move_to(const AnchoredEntry& destination, bool replace) const;
  // A new name in the same folder (`new_name` a single component).
  SysResult<void> rename_in_folder(const std::string& new_name, bool replace) const;
  // Makes the folder's entries durable (fsync of the folder).
  SysResult<void> sync_folder() const;

 private:
  AnchoredEntry(File folder, std::string name, std::filesystem::path path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}

  File folder_;
  std::string name_;
  std::filesystem::path path_;
};

// Whether the attributes match what the scan saw (the folder's only when `folder` is given).
std::error_code compare_with_seen(const SeenEntry& seen, const FileStat& entry, const FileStat* folder);

// The path-based forms, for callers that hold only a path: anchor, check, act.
SysResult<void> remove_file_anchored(const std::filesystem::path& path, const SeenEntry& seen = {});
SysResult<void> move_anchored(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                              const SeenEntry& seen = {});

// A path the user gave a command, as they meant it when the command starts: made absolute,
// every link on it followed (realpath) as far as it exists, a missing rest appended as written
// ("." and ".." folded). A path that cannot be resolved (no right to search a folder) comes back
// absolute and folded. Links below it, met later by a walk, are not followed by this.
std::filesystem::path resolve_user_path(const std::filesystem::path& path);
// The same for the folders holding an item, its own final name kept: an item that is itself a
// link stays that link.
std::filesystem::path resolve_user_item(const std::filesystem::path& path);
// Exclusions the user gave beside a root that is resolved: each path, and after it its real form
// when that differs (a trailing separator kept), so that a folder excluded through a link is
// excluded in the real tree that the scan walks. Entries that are not absolute paths stay alone.
std::vector<std::string> with_real_forms(const std::vector<std::string>& paths);
// The first folder on the path (absolute, folded) that is a symbolic link now, if any: what a
// refusal for link_in_path names.
std::optional<std::filesystem::path> first_link_on_path(const std::filesystem::path& path);

// How a folder path is opened without links; both ways are open to the tests.
enum class NoLinkResolve { best, openat2, walk };
// The folder at `path` (absolute, lexically normal), opened O_PATH without following any link.
SysResult<File> open_folder_without_links(const std::filesystem::path& path, NoLinkResolve how = NoLinkResolve::best);

}  // namespace kestrav::platform

template <>
struct std::is_error_code_enum<kestrav::platform::EntryChange> : std::true_type {};
