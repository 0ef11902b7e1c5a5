/*
 * Wraps the Linux file calls in functions that report errno as an error code and hand opened
 * descriptors to a File, which closes them. Openers of existing files check what they got through
 * the descriptor, not the name, and attributes are gathered into one FileStat form. Tree sizing
 * and removal share one way down: each level is examined, opened and listed relative to the
 * descriptor above it, without following links and without leaving the item's device. The mount
 * table is read as text and parsed in a separate step.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "platform/descriptor_calls.h"

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

// Has to run before any other call that can set errno, a close among them. In a return statement
// it does: the result is built before a local File is destroyed.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

// The form for when statx fails: birth time, mount id and mount root have no source here and keep
// their defaults.
FileStat from_stat(const struct stat& st) {
  FileStat out;
  out.kind = kind_of(st.st_mode);
  out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  out.mtime_sec = st.st_mtim.tv_sec;
  out.mtime_nsec = st.st_mtim.tv_nsec;
  out.atime_sec = st.st_atim.tv_sec;
  out.atime_nsec = st.st_atim.tv_nsec;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  out.nlink = static_cast<std::uint64_t>(st.st_nlink);
  out.ctime_sec = st.st_ctim.tv_sec;
  out.ctime_nsec = st.st_ctim.tv_nsec;
  return out;
}

FileStat from_statx(const struct statx& st) {
  FileStat out;
  out.kind = kind_of(st.stx_mode);
  out.size = st.stx_size;
  out.mtime_sec = st.stx_mtime.tv_sec;
  out.mtime_nsec = st.stx_mtime.tv_nsec;
  out.atime_sec = st.stx_atime.tv_sec;
  out.atime_nsec = st.stx_atime.tv_nsec;
  out.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
  out.ino = st.stx_ino;
  out.mode = st.stx_mode & 07777;
  out.uid = st.stx_uid;
  out.gid = st.stx_gid;
  out.nlink = st.stx_nlink;
  // The kernel sets a mask bit only for a field it filled in; without the bit the field stays
  // unset and is not taken for a time of zero.
  if (st.stx_mask & STATX_BTIME) out.btime = BirthTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  out.ctime_sec = st.stx_ctime.tv_sec;
  out.ctime_nsec = st.stx_ctime.tv_nsec;
  if (st.stx_mask & STATX_MNT_ID) out.mnt_id = st.stx_mnt_id;
  // The first test asks whether this attribute is reported at all, the second whether it is set;
  // unknown therefore reads as false.
  out.mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return out;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;

// statx(2) of `name` in `dir` (AT_FDCWD: a path; "" with AT_EMPTY_PATH: the descriptor itself).
SysResult<FileStat> statx_of(int dir, const char* name, int flags) {
  struct statx st {};
  if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) return std::unexpected(last_error());
  return from_statx(st);
}

// open(2) retried when interrupted.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The kernel's default read-ahead: a file no longer than this is read in at its first read.
constexpr off_t kReadAheadWindow = 128 * 1024;

// Drops O_NONBLOCK again after an open that used it only to avoid blocking on a pipe.
void clear_nonblock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

}  // namespace

namespace {
// Codes made here from errno are in the system category, those made from std::errc in the generic
// one; both hold errno numbers on Linux.
bool is_errno_category(const std::error_code& ec) {
  return ec.category() == std::system_category() || ec.category() == std::generic_category();
}
}  // namespace

std::string describe_error(const std::error_code& ec) {
  if (is_errno_category(ec)) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

bool is_access_denied(const std::error_code& ec) {
  return is_errno_category(ec) && (ec.value() == EACCES || ec.value() == EPERM);
}

bool is_not_found(const std::error_code& ec) { return is_errno_category(ec) && ec.value() == ENOENT; }

std::error_code errno_code(int err) { return std::error_code(err, std::system_category()); }

SysResult<FileStat> stat_path(const fs::path& path, bool follow_links) { return stat_path(path.c_str(), follow_links); }

SysResult<FileStat> stat_path(const char* path, bool follow_links) {
  return statx_of(AT_FDCWD, path, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

File& File::operator=(File&& other) noexcept {
  // Without this test a move onto itself would close the descriptor and then take over nothing.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

File::~File() { close(); }

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks it closed, so that a second close or the destructor cannot close a number that another
    // open has been given since.
    fd_ = -1;
  }
}

// Answers ENXIO for anything but a file or folder, and EISDIR for a folder that target does not
// allow. Links in the path are followed. opened, when given, is filled from the descriptor, so it
// describes the very file that will be read.
SysResult<File> open_for_reading(const fs::path& path, ReadTarget target, FileStat* opened) {
  // Opening a device can have effects of its own, so devices and pipes are refused before the
  // open; the check after it catches one swapped in meanwhile.
  if (struct stat pre{}; ::stat(path.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode) && !S_ISDIR(pre.st_mode)) {
    return std::unexpected(errno_code(ENXIO));
  }
  const int base = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open_retry(path.c_str(), base | O_NOATIME);
  // The kernel allows O_NOATIME to the file's owner or a privileged process and answers EPERM to
  // others, so the second open goes without it.
  if (fd < 0 && errno == EPERM) fd = open_retry(path.c_str(), base);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) {
    if (target != ReadTarget::files_and_folders) return std::unexpected(errno_code(EISDIR));
  } else if (!S_ISREG(st.st_mode)) {
    return std::unexpected(errno_code(ENXIO));
  }
  // O_NONBLOCK changes nothing for regular files and folders, the only things let through, so
  // it is left set. A file that fits in the first read-ahead is read in one go whatever the hint.
  if (S_ISREG(st.st_mode) && st.st_size > kReadAheadWindow) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (opened) {
    auto full = statx_of(fd, "", AT_EMPTY_PATH);
    *opened = full ? *full : from_stat(st);
  }
  return file;
}

SysResult<File> create_new(const fs::path& path) {
  // O_EXCL makes a taken name fail with EEXIST, even when it is a link that leads nowhere. The
  // umask takes its bits from 0666.
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

SysResult<File> open_for_overwrite(const fs::path& path) {
  // O_NONBLOCK keeps a pipe swapped in under the name from blocking the open; it is refused below.
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
  // The content goes only after the type check has passed, which O_TRUNC in the open would not
  // wait for.
  if (::ftruncate(fd, 0) != 0) return std::unexpected(last_error());
  clear_nonblock(fd);
  return file;
}

// Unlike open_for_overwrite it makes no file and cuts nothing off: old bytes stay until written
// over, from offset 0 on. A link as the last component fails with ELOOP.
SysResult<File> open_existing_for_writing(const fs::path& path) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error());
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_code(S_ISDIR(st.st_mode) ? EISDIR : ENXIO));
  clear_nonblock(fd);
  return file;
}

// Fails with EEXIST when the name is taken. The mode applies from creation on, so there is no
// moment with wider permissions, as there would be with a later chmod.
SysResult<File> create_private(const fs::path& path) {
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

std::uint32_t default_file_mode() {
  // Read from /proc rather than through umask(2), which would change it for every thread meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // "Umask:" is six characters; strtoul skips the tab and reads octal. A mask of 0022 gives
      // 0666 & ~0022 = 0644.
      return 0666u & ~static_cast<std::uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // Reached when /proc cannot be read or has no such line; the value equals that of a umask of
  // 0022.
  return 0644;
}

SysResult<FileStat> stat_file(const File& file) { return statx_of(file.fd(), "", AT_EMPTY_PATH); }

SysResult<FileStat> stat_at(const File& folder, const std::string& name, bool follow_links) {
  return statx_of(folder.fd(), name.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

SysResult<std::size_t> read_some(const File& file, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(file.fd(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

namespace {

// pread(2) until the buffer is full or the file ends; the bytes read.
SysResult<std::size_t> read_full_at(const File& file, std::span<std::byte> buffer, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::pread(file.fd(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

// Compares by size first, then chunk by chunk at explicit offsets, so the positions of both files
// neither matter nor move. stop is asked before each chunk, and true ends the run with ECANCELED.
SysResult<bool> same_bytes(const File& a, const File& b, const std::function<bool()>& stop) {
  auto sa = stat_file(a);
  if (!sa) return std::unexpected(sa.error());
  auto sb = stat_file(b);
  if (!sb) return std::unexpected(sb.error());
  if (sa->size != sb->size) return false;
  constexpr std::size_t kChunk = 1024 * 1024;
  std::vector<std::byte> left(kChunk);
  std::vector<std::byte> right(kChunk);
  for (std::uint64_t offset = 0;;) {
    if (stop && stop()) return std::unexpected(errno_code(ECANCELED));
    auto na = read_full_at(a, left, offset);
    if (!na) return std::unexpected(na.error());
    auto nb = read_full_at(b, right, offset);
    if (!nb) return std::unexpected(nb.error());
    // The counts are compared as well, since a file can change length after the size check; past
    // the count a buffer may hold bytes of an earlier chunk.
    if (*na != *nb || std::memcmp(left.data(), right.data(), *na) != 0) return false;
    // A short chunk is the end of both files. With 2.5 MiB that is the third chunk; with exactly 1
    // MiB the second round reads 0 bytes from each, which compares equal and ends here.
    if (*na < kChunk) return true;
    offset += *na;
  }
}

// write(2) may take only part of the data, so the rest is offered again from where it stopped.
// After an error the earlier part stays written.
SysResult<void> write_all(const File& file, std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = ::write(file.fd(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(errno_code(EIO));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> seek_to(const File& file, std::uint64_t offset) {
  // off_t is signed: a larger offset would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(errno_code(EINVAL));
  }
  if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> sync_file(const File& file) {
  int rc;
  do {
    rc = ::fsync(file.fd());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> sync_data(const File& file) {
  int rc;
  do {
    rc = ::fdatasync(file.fd());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

// Makes entries created, renamed or removed in the folder durable; a flush of the file itself does
// not promise that for its name.
SysResult<void> sync_folder(const fs::path& folder) {
  int fd = open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  File dir(fd);
  return sync_file(dir);
}

SysResult<void> sync_open_folder(const File& folder) { return detail::sync_folder_of(folder); }

// Both descriptors share one open file, so a read or seek through one moves the position of the
// other. Each is closed on its own.
SysResult<File> duplicate(const File& file) {
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

// An inode number can be given to a new file after a removal; the generation then tells the two
// apart. Where the file system does not support the request, its error is the answer.
SysResult<std::uint32_t> file_generation(const File& file) {
  int generation = 0;
  if (::ioctl(file.fd(), FS_IOC_GETVERSION, &generation) != 0) return std::unexpected(last_error());
  return static_cast<std::uint32_t>(generation);
}

SysResult<void> set_modified_time(const File& file, std::int64_t sec, std::int64_t nsec) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time stays as it is, and tv_sec beside UTIME_OMIT is ignored. The kernel still sets
  // the change time to now.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = static_cast<long>(nsec);
  if (::futimens(file.fd(), times) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> set_permissions(const File& file, std::uint32_t mode) {
  if (::fchmod(file.fd(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return {};
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so a caller that restores
// both sets the permissions after it.
SysResult<void> set_owner(const File& file, std::uint32_t uid, std::uint32_t gid) {
  if (::fchown(file.fd(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

OpenElsewhere probe_open_elsewhere(const fs::path& path) {
  if (struct stat pre{}; ::stat(path.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) return OpenElsewhere::not_a_file;
  int fd = open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return OpenElsewhere::cannot_open;
  File file(fd);
  return probe_open_elsewhere(file);
}

// Asks for a write lease, which the kernel grants only while no other open of the file exists, and
// gives it back at once. Another open made by this same process counts too.
OpenElsewhere probe_open_elsewhere(const File& file) {
  const int fd = file.fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return OpenElsewhere::cannot_open;
  if (!S_ISREG(st.st_mode)) return OpenElsewhere::not_a_file;
  // Another open while we hold the lease signals this process, by default with SIGIO, which
  // would end it. SIGURG's default action is to ignore it, and nothing here handles SIGURG.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return OpenElsewhere::unknown;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return OpenElsewhere::no;
  }
  if (errno == EAGAIN || errno == EBUSY) return OpenElsewhere::yes;
  // For instance EACCES, when the file belongs to another user, or EINVAL, where the file system
  // has no leases.
  return OpenElsewhere::unknown;
}

SysResult<void> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS means the flag or the call is not supported. EINVAL also comes from moving a
  // folder into itself, where the plain rename below fails the same way.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // The file system cannot rename without replacing: check first, then rename. Only a writer
  // racing us for the same new name can slip in between.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return std::unexpected(errno_code(EEXIST));
  if (errno != ENOENT) return std::unexpected(last_error());
  return rename_path(from, to);
}

SysResult<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> make_folder(const fs::path& path, std::uint32_t mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<void> make_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

SysResult<fs::path> canonical_path(const fs::path& path) {
  // realpath allocates the text when handed no buffer, hence the free. Each component has to
  // exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return fs::path(resolved.get());
}

SysResult<fs::path> current_folder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::unexpected(last_error());
  return fs::path(cwd.get());
}

namespace {

// Mount table fields escape blanks, tabs, new lines and back-slashes as \ooo.
std::string unescape_mount_field(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte, \377 being 255. An escape cut
    // short is copied as it stands.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' && in[i + 2] >= '0' &&
        in[i + 2] <= '7' && in[i + 3] >= '0' && in[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<Mount> parse_mount_table(std::string_view text) {
  std::vector<Mount> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    // id parent major:minor root mount-point options [optional fields...] - fstype source super
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
      // Splitting comes before unescaping, since a blank inside a path is still written \040 here.
      std::size_t end = line.find(' ', pos);
      if (end == std::string_view::npos) end = line.size();
      fields.emplace_back(line.substr(pos, end - pos));
      pos = end + 1;
    }
    if (fields.size() < 7) continue;
    Mount m;
    m.point = fs::path(unescape_mount_field(fields[4]));
    m.root = unescape_mount_field(fields[3]);
    unsigned major = 0, minor = 0;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) == 2) {
      m.major = major;
      m.minor = minor;
    }
    // The number of optional fields varies, so the lone "-" is searched from index 6, the first
    // place it can stand. In "25 1 8:2 / / rw - ext4 /dev/sda2 rw" it is at 6, the type at 7 and
    // the source at 8.
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        m.fs_type = fields[i + 1];
        if (i + 2 < fields.size()) m.source = unescape_mount_field(fields[i + 2]);
        break;
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Mount> mounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_mount_table(text);
}

namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME;

int open_dir_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, kDirOpen);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EPERM) {
    do {
      fd = ::openat(parent, name, kDirOpen & ~O_NOATIME);
    } while (fd < 0 && errno == EINTR);
  }
  return fd;
}

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Names in a folder opened as `fd` (which the handle takes over), without "." and "..".
std::expected<std::vector<std::string>, std::error_code> list_names(int fd) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    // A failed fdopendir leaves fd with this function; the code is saved before close can change
    // errno.
    std::error_code ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null at the end and on failure alike; errno, cleared before each call, tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return names;
}

// Adds the lengths of everything but folders; a link counts with its own length, and a file with
// two names in the tree counts twice. What cannot be examined clears exact and the walk goes on
// with the next entry, so bytes is then the sum of what was reached.
void size_below(int parent, const std::string& name, dev_t dev, TreeSize& acc, int depth) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    acc.exact = false;
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    acc.bytes += st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    return;
  }
  // An entry on another device, such as a mounted file system, is not counted. The depth limit
  // bounds the recursion and the descriptors held, one per level.
  if (st.st_dev != dev || depth > 4096) {
    acc.exact = false;
    return;
  }
  int fd = open_dir_at(parent, name.c_str());
  if (fd < 0) {
    acc.exact = false;
    return;
  }
  // list_names closes fd through the directory handle; keep a duplicate for the children.
  int child_parent = ::dup(fd);
  auto names = list_names(fd);
  if (!names || child_parent < 0) {
    acc.exact = false;
    if (child_parent >= 0) ::close(child_parent);
    return;
  }
  for (const auto& n : *names) size_below(child_parent, n, dev, acc, depth + 1);
  ::close(child_parent);
}

// unlinkat(2), tried again while it fails with EBUSY or ENOTEMPTY, up to `attempts` tries in all.
int unlink_retrying(int parent, const char* name, int flags, int attempts) {
  for (int attempt = 1;; ++attempt) {
    if (::unlinkat(parent, name, flags) == 0) return 0;
    // EBUSY and ENOTEMPTY can pass when another process lets go of something; other errors end at
    // once. attempts below 1 still makes one try, and errno after -1 is that of the last unlinkat.
    if ((errno != EBUSY && errno != ENOTEMPTY) || attempt >= attempts) return -1;
    ::sched_yield();
  }
}

// Removes children before their folder and answers the summed lengths of what was removed, folders
// not counted. The first failure ends the whole walk and names the path it happened at; what went
// before stays removed.
std::expected<std::uint64_t, TreeError> remove_below(int parent, const fs::path& path, const std::string& name,
                                                     dev_t dev, int depth, const RemoveTreeOptions& options) {
  // Below the item itself, an entry that is gone by now was removed by someone else.
  const bool may_vanish = options.vanished_ok && depth > 0;
  auto failed = [&](std::error_code ec) -> std::expected<std::uint64_t, TreeError> {
    if (may_vanish && ec.value() == ENOENT) return 0;
    return std::unexpected(TreeError{path, ec});
  };
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(last_error());
  if (!S_ISDIR(st.st_mode)) {
    if (options.folders_only) return std::unexpected(TreeError{path.parent_path(), errno_code(ENOTEMPTY)});
    if (unlink_retrying(parent, name.c_str(), 0, options.attempts) != 0) return failed(last_error());
    return st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t freed = 0;
  // Never descend into another file system mounted inside the tree.
  if (st.st_dev != dev) return std::unexpected(TreeError{path, errno_code(EXDEV)});
  if (depth > 4096) return std::unexpected(TreeError{path, errno_code(ELOOP)});
  int fd = open_dir_at(parent, name.c_str());
  if (fd < 0) return failed(last_error());
  // The folder opened must be the one examined: one swapped in between is not entered.
  if (struct stat opened{}; ::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    ::close(fd);
    // EAGAIN tells that the tree changed during the walk; nothing in the folder swapped in was
    // touched.
    return std::unexpected(TreeError{path, errno_code(EAGAIN)});
  }
  int child_parent = ::dup(fd);
  if (child_parent < 0) {
    std::error_code ec = last_error();
    ::close(fd);
    return std::unexpected(TreeError{path, ec});
  }
  File child_dir(child_parent);
  auto names = list_names(fd);
  if (!names) return std::unexpected(TreeError{path, names.error()});
  // The names were collected whole beforehand, so removals do not disturb a listing still being
  // read. An entry added since then is not seen here and makes the removal of the folder fail with
  // ENOTEMPTY.
  for (const auto& n : *names) {
    auto r = remove_below(child_dir.fd(), path / n, n, dev, depth + 1, options);
    if (!r) return r;
    freed += *r;
  }
  child_dir.close();
  if (unlink_retrying(parent, name.c_str(), AT_REMOVEDIR, options.attempts) != 0) {
    // When the folder vanished and that is allowed, failed gives a value, and the bytes counted so
    // far are still the answer.
    auto r = failed(last_error());
    if (!r) return r;
  }
  return freed;
}

// The folder holding `path`'s last component, opened, and that component's name.
struct ParentAndName {
  File parent;
  std::string name;
};

std::expected<ParentAndName, std::error_code> open_parent(const fs::path& path) {
  fs::path name = path.filename();
  // A path such as "a/", "/" or "a/.." has no last name to act on. "a/b" gives the folder "a" and
  // the name "b"; plain "b" gives the folder ".".
  if (name.empty() || name == "." || name == "..") return std::unexpected(errno_code(EINVAL));
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int fd = open_retry(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return ParentAndName{File(fd), name.string()};
}

}  // namespace

TreeSize tree_size(const fs::path& path) {
  TreeSize acc;
  auto pn = open_parent(path);
  if (!pn) {
    acc.exact = false;
    return acc;
  }
  struct stat st {};
  if (::fstatat(pn->parent.fd(), pn->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    acc.exact = false;
    return acc;
  }
  // The item's own device is the one that size_below holds the walk to.
  size_below(pn->parent.fd(), pn->name, st.st_dev, acc, 0);
  return acc;
}

TreeSize tree_size_at(const File& folder, const std::string& name) {
  TreeSize acc;
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    acc.exact = false;
    return acc;
  }
  size_below(folder.fd(), name, st.st_dev, acc, 0);
  return acc;
}

SysResult<std::vector<std::string>> folder_names(const File& folder) {
  int fd;
  do {
    // Opens the folder afresh: list_names closes what it is given, and a duplicate would share the
    // read position of the caller's descriptor.
    fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  auto names = list_names(fd);
  if (!names) return std::unexpected(names.error());
  return std::move(*names);
}

std::expected<std::uint64_t, TreeError> remove_tree(const fs::path& path, const RemoveTreeOptions& options) {
  auto pn = open_parent(path);
  if (!pn) return std::unexpected(TreeError{path, pn.error()});
  return remove_tree_at(pn->parent, pn->name, path, options);
}

// The entry removed is name, relative to folder; path is only told in errors and is not used to
// reach anything.
std::expected<std::uint64_t, TreeError> remove_tree_at(const File& folder, const std::string& name,
                                                       const fs::path& path, const RemoveTreeOptions& options) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(TreeError{path, last_error()});
  }
  return remove_below(folder.fd(), path, name, st.st_dev, 0, options);
}

std::uint32_t effective_user() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace kestrav::platform
