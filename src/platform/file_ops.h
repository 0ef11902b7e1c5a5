#pragma once
// File-system calls used by the guarded file layer and the sampled readers.
//
// Every call answers a value or the system error (std::error_code in the system category), and
// never throws. Paths are used as given: making them absolute is the caller's business.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrav::platform {

template <class T>
using SysResult = std::expected<T, std::error_code>;

// "{message} (os error {code})", the form in which a system error appears inside error texts.
std::string describe_error(const std::error_code& ec);

// The error kind "permission denied": EACCES and EPERM alike.
bool is_access_denied(const std::error_code& ec);
bool is_not_found(const std::error_code& ec);
std::error_code errno_code(int err);

enum class FileKind { regular, directory, symlink, other };

// When a file was made (statx's birth time). Device and inode are handed out again at once after
// a delete, so an identity recorded before a delete matches a new file made under the same
// number; the birth time tells them apart wherever the file system keeps it.
struct BirthTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  bool operator==(const BirthTime&) const = default;
};

struct FileStat {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t atime_sec = 0;
  std::int64_t atime_nsec = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint32_t mode = 0;  // permission bits and the sticky bit (no file type)
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // The number of names the file has (hard links); a file with more than one shares its content
  // with the other names.
  std::uint64_t nlink = 1;
  // Empty where the file system does not report it.
  std::optional<BirthTime> btime = std::nullopt;
  // The last change of the content or the attributes. Every write moves it, and no program can
  // set it back (utimensat sets the other times, never this one).
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  // The mount the entry lies on (statx's mount id), empty where the kernel does not report it;
  // and whether the entry is itself the root of a mount (a bind-mounted folder or file).
  std::optional<std::uint64_t> mnt_id = std::nullopt;
  bool mount_root = false;
};

// Which mount an entry lies on: the mount id where the kernel reports one, else the device (a
// bind mount of a folder of the same file system then goes unseen).
struct MountOf {
  std::optional<std::uint64_t> id;
  std::uint64_t dev = 0;
  bool operator==(const MountOf&) const = default;
};
inline MountOf mount_of(const FileStat& st) { return {st.mnt_id, st.dev}; }
// Whether two entries lie on one mount: by the mount ids where both have one, else by device.
inline bool same_mount(const MountOf& a, const MountOf& b) { return a.id && b.id ? *a.id == *b.id : a.dev == b.dev; }

// Whether two birth times tell two files apart: only when both sides have one.
inline bool birth_times_differ(const std::optional<BirthTime>& a, const std::optional<BirthTime>& b) {
  return a && b && *a != *b;
}

// stat(2) when `follow_links`, else lstat(2).
SysResult<FileStat> stat_path(const std::filesystem::path& path, bool follow_links);
// The same for a NUL-terminated byte string, without building a path object (for loops over
// many paths).
SysResult<FileStat> stat_path(const char* path, bool follow_links);

// An open descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();

 private:
  int fd_ = -1;
};

enum class ReadTarget { files_only, files_and_folders };

// Opens an existing item for reading without updating its access time where the system allows
// it (O_NOATIME needs the file's owner; other callers fall back to a plain open). Never blocks
// on a pipe and never opens a device: those fail with ENXIO. A folder fails with EISDIR unless
// `target` admits folders (reading one then fails, which the sampled readers treat as its end).
// The sequential-access hint is given for files longer than one read-ahead window. `opened`,
// when given, receives the attributes of what was opened, so that no second lookup is needed.
SysResult<File> open_for_reading(const std::filesystem::path& path, ReadTarget target = ReadTarget::files_only,
                                 FileStat* opened = nullptr);

// Creates a new file; fails with EEXIST when anything (a link included) has the name.
SysResult<File> create_new(const std::filesystem::path& path);

// Opens a file for writing, creating it or truncating it. A link in the last component is not
// followed (ELOOP), and anything but a regular file is refused.
SysResult<File> open_for_overwrite(const std::filesystem::path& path);

// Opens an existing regular file for writing at offset 0: no creation, no truncation, and a
// link in the last component is not followed (ELOOP).
SysResult<File> open_existing_for_writing(const std::filesystem::path& path);

// Creates a new file readable and writable by its owner only (0600); EEXIST when the name is taken.
SysResult<File> create_private(const std::filesystem::path& path);

// The permission bits a plain create gives a new file: 0666 without the process's umask.
std::uint32_t default_file_mode();

SysResult<FileStat> stat_file(const File& file);
// fstatat(2) of `name` inside an open folder; AT_SYMLINK_NOFOLLOW unless `follow_links`.
SysResult<FileStat> stat_at(const File& folder, const std::string& name, bool follow_links);

// One read; 0 at the end of the file. Interrupted reads are retried.
SysResult<std::size_t> read_some(const File& file, std::span<std::byte> buffer);
// Writes every byte, retrying interrupted and short writes.
SysResult<void> write_all(const File& file, std::span<const std::byte> data);
// Whether two open files hold the same bytes: their sizes first, then their contents read side by
// side from the start in chunks (positioned reads: the descriptors' offsets are left alone), so
// that the memory used is two chunks whatever the size. `stop`, when given, is asked between two
// chunks; once it answers true the comparison ends with ECANCELED.
SysResult<bool> same_bytes(const File& a, const File& b, const std::function<bool()>& stop = {});
SysResult<void> seek_to(const File& file, std::uint64_t offset);
SysResult<void> sync_file(const File& file);
// fdatasync(2): the file's data and the metadata needed to read it back.
SysResult<void> sync_data(const File& file);
// Makes a folder's entries durable (fsync of the folder).
SysResult<void> sync_folder(const std::filesystem::path& folder);
// The same for an open folder: any descriptor of it, a path-only (O_PATH) one included.
SysResult<void> sync_open_folder(const File& folder);
// Another descriptor of the same open file (close-on-exec).
SysResult<File> duplicate(const File& file);

// The generation number the file system gave the file's inode when it was made
// (FS_IOC_GETVERSION): an inode number handed out again after a delete comes with another one,
// so that it tells two files apart where no birth time is kept (ext2, ext3, ext4 with 128-byte
// inodes). Writes, renames and time changes leave it alone. ENOTTY (or the like) where the file
// system keeps none; `file` must be opened for reading or writing (not O_PATH).
SysResult<std::uint32_t> file_generation(const File& file);

// Sets the last-write time and leaves the last-access time alone.
SysResult<void> set_modified_time(const File& file, std::int64_t sec, std::int64_t nsec);
SysResult<void> set_permissions(const File& file, std::uint32_t mode);
SysResult<void> set_owner(const File& file, std::uint32_t uid, std::uint32_t gid);

enum class OpenElsewhere {
  no,           // nobody else has the file open
  yes,          // another descriptor (in any process) has it open
  not_a_file,   // a folder, a device or a pipe
  cannot_open,  // missing, access denied, ...
  unknown,      // the file system or our rights do not allow the test
};

// Whether any other open descriptor exists for the regular file at `path` (links followed).
// Uses a write lease, which the kernel grants only when ours is the file's only open descriptor,
// and gives it back at once.
OpenElsewhere probe_open_elsewhere(const std::filesystem::path& path);

// The same test for a regular file opened by the caller (the descriptor need not be writable).
OpenElsewhere probe_open_elsewhere(const File& file);

// rename(2): replaces an existing file at `to`. EXDEV when the two lie on different mounts.
SysResult<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Like rename_path, but fails with EEXIST instead of replacing anything.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// unlink(2): a file or a link, never a folder.
SysResult<void> remove_file(const std::filesystem::path& path);
// mkdir(2) of one folder.
SysResult<void> make_folder(const std::filesystem::path& path, std::uint32_t mode);
// The folder and every missing parent.
SysResult<void> make_folders(const std::filesystem::path& path);

SysResult<std::filesystem::path> canonical_path(const std::filesystem::path& path);
SysResult<std::filesystem::path> current_folder();

// The mount points of this process's mount table (/proc/self/mountinfo), with their file
// system types, in table order.
struct Mount {
  std::filesystem::path point;
  std::string fs_type;
  std::string source;       // what is mounted: a device path, or a name such as "tmpfs"
  std::string root;         // the folder of the file system that is mounted ("/" unless a bind mount)
  std::uint32_t major = 0;  // the file system's device number
  std::uint32_t minor = 0;
};
std::vector<Mount> mounts();
// The mounts of a mount table in the /proc/self/mountinfo format; malformed lines are skipped.
std::vector<Mount> parse_mount_table(std::string_view text);

// The bytes of an item's content: a file's size, or the sizes of every file below a folder
// (folders themselves count nothing), without following links or leaving the item's file system. `exact` is false when
// some part could not be read.
struct TreeSize {
  std::uint64_t bytes = 0;
  bool exact = true;
};
TreeSize tree_size(const std::filesystem::path& path);
// The same for the entry `name` of an open folder (links not followed).
TreeSize tree_size_at(const File& folder, const std::string& name);

// The names in an open folder (any descriptor of it, O_PATH included), without "." and "..", in
// the order the file system gives them.
SysResult<std::vector<std::string>> folder_names(const File& folder);

// Deletes an item and, for a folder, everything below it, without following links or leaving
// the item's file system. Answers the bytes of content removed; on the first failure it stops
// and answers that failure with the path that caused it.
struct TreeError {
  std::filesystem::path path;
  std::error_code error;
};
struct RemoveTreeOptions {
  // Tries of each delete that fails with EBUSY or ENOTEMPTY (a folder that got an entry after it
  // was listed), the thread yielding between two tries; the last try's result stands.
  int attempts = 1;
  // Entries below the item that vanish while the removal runs count as removed.
  bool vanished_ok = false;
  // Only folders are removed: any other entry met (a file, a link) ends the removal with
  // ENOTEMPTY at its folder, and is left in place.
  bool folders_only = false;
};
std::expected<std::uint64_t, TreeError> remove_tree(const std::filesystem::path& path,
                                                    const RemoveTreeOptions& options = {});
// The same for the entry `name` of an open folder (`path` names it in the errors). Every folder
// below is opened by descriptor without following links and checked to be the entry that was
// examined, so a link swapped in anywhere below never leads the removal out of the tree.
std::expected<std::uint64_t, TreeError> remove_tree_at(const File& folder, const std::string& name,
                                                       const std::filesystem::path& path,
                                                       const RemoveTreeOptions& options = {});

// The effective user of the process.
std::uint32_t effective_user();

}  // namespace kestrav::platform
