/*
 * Sets up file-system conditions on real files for tests, and undoes them in destructors. Scratch
 * folders and mounts are thawed before removal, because immutable or append-only entries can't be
 * deleted even by root. Setup problems are reported in different ways: some helpers throw, Mount
 * gives nullopt, FrozenFolder answers through ok(), and run_command leaves status at -1. Mount's
 * loop images and sha256sum_of go through run_command, which collects a child's output before it
 * waits for its exit.
 */
#include "support/file_fixtures.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/fault_point.h"

extern char** environ;

namespace kestrav::testing {
namespace fs = std::filesystem;

namespace {

// Clears the immutable and append-only flags below a folder so that it can be removed.
void thaw_tree(const fs::path& root) {
  std::error_code ec;
  auto thaw = [](const fs::path& p) {
    // O_NOFOLLOW keeps a link from leading out of the tree, and O_NONBLOCK keeps a FIFO without a
    // writer from blocking the open.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
      flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  };
  thaw(root);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink()) thaw(it->path());
  }
}

}  // namespace

ScratchDir::ScratchDir(const fs::path& base) {
  std::string tmpl = (base / "kestrav-fg-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights, without which a non-root run can't list or
  // empty the folder. Errors go to ec because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  thaw_tree(path_);
  fs::remove_all(path_, ec);
}

// A scratch folder with an empty mount point in it; only root can mount.
std::optional<Mount> Mount::prepare() {
  if (!running_as_root()) return std::nullopt;
  std::string tmpl = (fs::temp_directory_path() / "kestrav-mnt-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::nullopt;
  Mount m;
  m.holder_ = buf.data();
  m.point_ = m.holder_ / "m";
  fs::create_directory(m.point_);
  return m;
}

std::optional<Mount> Mount::tmpfs(const std::string& size) {
  auto prepared = prepare();
  if (!prepared) return std::nullopt;
  // The move empties the paths in `prepared`, so only m unmounts and removes the folder.
  Mount m = std::move(*prepared);
  // For "64k" this gives "size=64k,mode=0755".
  std::string opts = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", m.point_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(m.holder_, ec);
    return std::nullopt;
  }
  return m;
}

// A loop image of `size_mib` MiB formatted by the command `mkfs` (the image's path appended).
std::optional<Mount> Mount::loop_image(int size_mib, const std::vector<std::string>& mkfs) {
  auto prepared = prepare();
  if (!prepared) return std::nullopt;
  Mount m = std::move(*prepared);
  const fs::path image = m.holder_ / "image";
  auto fail = [&]() -> std::optional<Mount> {
    std::error_code ec;
    fs::remove_all(m.holder_, ec);
    return std::nullopt;
  };
  if (run_command({"truncate", "-s", std::to_string(size_mib) + "M", image.string()}).status != 0) return fail();
  // The image must have its full size before mkfs lays out the file system, and be formatted
  // before it is mounted.
  std::vector<std::string> format = mkfs;
  format.push_back(image.string());
  if (run_command(format).status != 0) return fail();
  if (run_command({"mount", "-o", "loop", image.string(), m.point_.string()}).status != 0) return fail();
  return m;
}

// -F makes mkfs accept a plain file, which is not a block device.
std::optional<Mount> Mount::ext4(int size_mib) { return loop_image(size_mib, {"mkfs.ext4", "-q", "-F"}); }

std::optional<Mount> Mount::ext2_whole_seconds(int size_mib) {
  return loop_image(size_mib, {"mkfs.ext2", "-q", "-F", "-I", "128"});
}

// A moved-from path has an unspecified value, so both are cleared: the destructor takes an empty
// point_ as nothing to undo.
Mount::Mount(Mount&& other) noexcept : holder_(std::move(other.holder_)), point_(std::move(other.point_)) {
  other.holder_.clear();
  other.point_.clear();
}

Mount::~Mount() {
  if (point_.empty()) return;
  thaw_tree(point_);
  // A plain unmount fails while something is still open on the mount; MNT_DETACH then takes it out
  // of the tree at once. This comes before remove_all, which can't remove a folder that is still a
  // mount point.
  if (::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(holder_, ec);
}

FrozenFolder::FrozenFolder(const fs::path& path) : path_(path) {
  if (running_as_root()) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      // Stays false where the file system has no such flag or the process lacks the right to set
      // it, so callers check ok() before relying on the freeze.
      ok_ = immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  } else {
    ok_ = ::chmod(path.c_str(), 0555) == 0;
  }
}

FrozenFolder::~FrozenFolder() {
  if (!ok_) return;
  // Follows what the constructor did, not who is running now.
  if (immutable_) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  } else {
    ::chmod(path_.c_str(), 0755);
  }
}

// O_CLOEXEC keeps commands started meanwhile from inheriting the descriptor and holding the file
// open too.
HeldOpen::HeldOpen(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot hold open " + path.string());
}

HeldOpen::~HeldOpen() {
  if (fd_ >= 0) ::close(fd_);
}

GrowingFile::GrowingFile(fs::path path) : path_(std::move(path)) {
  // Written before the thread starts, so the file exists once the constructor returns. It grows
  // from 5 bytes to 9, then 13.
  write_file(path_, "start");
  writer_ = std::thread([this] {
    while (!done_) {
      // The temporary stream closes at the end of the statement, so each append reaches the file
      // at once and no descriptor stays open during the sleep.
      std::ofstream(path_, std::ios::app | std::ios::binary) << "more";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

GrowingFile::~GrowingFile() {
  done_ = true;
  // Destroying a joinable std::thread ends the process, and the thread uses path_ and done_. The
  // join can take about one sleep, 100 ms.
  writer_.join();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that can't be opened reads as an empty string, without an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
  // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere, and a
  // shorter result is a prefix of a longer one.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

void set_times(const fs::path& path, std::int64_t mtime_sec, std::int64_t atime_sec, long mtime_nsec) {
  // utimensat takes the access time first, the reverse of this function's parameters.
  struct timespec t[2];
  t[0].tv_sec = static_cast<time_t>(atime_sec);
  t[0].tv_nsec = 0;
  t[1].tv_sec = static_cast<time_t>(mtime_sec);
  t[1].tv_nsec = mtime_nsec;
  // For a symbolic link this sets the link's own times, not its target's.
  if (::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set times of " + path.string());
  }
}

std::string save_in_place(const fs::path& path, const std::string& first, const std::string& last, bool keep_time) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("cannot stat " + path.string());
  // The two pieces may touch but not overlap: a 10-byte file takes 4 and 6 bytes, but not 5 and 6.
  if (static_cast<std::uint64_t>(before.st_size) < first.size() + last.size()) {
    throw std::runtime_error("too small for the save: " + path.string());
  }
  // A probe beside the file, on its file system, touched until its change time passes the file's.
  const fs::path probe = path.parent_path() / ".clock-probe";
  // Loops without sleeping; where times are whole seconds this can take up to about a second.
  for (;;) {
    write_file(probe, "tick");
    struct stat now {};
    if (::stat(probe.c_str(), &now) != 0) throw std::runtime_error("cannot stat " + probe.string());
    if (now.st_ctim.tv_sec > before.st_ctim.tv_sec ||
        (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec > before.st_ctim.tv_nsec)) {
      break;
    }
  }
  fs::remove(probe);
  // Without O_TRUNC or O_CREAT the same inode is written and its size stays.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  // In a 100-byte file, a `last` of 6 bytes goes to offset 94.
  const bool written = ::pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
                       ::pwrite(fd, last.data(), last.size(), before.st_size - static_cast<off_t>(last.size())) ==
                           static_cast<ssize_t>(last.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
  if (keep_time) {
    struct timespec t[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), t, 0) != 0)
      throw std::runtime_error("cannot set times of " + path.string());
  }
  return read_file(path);
}

AtPausePoint::AtPausePoint(std::string step, std::function<void()> action, int times)
    : step_(std::move(step)), action_(std::move(action)), times_(times) {
  platform::set_pause_hook(&AtPausePoint::hook, this);
}

// Clears the hook instead of restoring an earlier one, so these objects don't nest.
AtPausePoint::~AtPausePoint() { platform::set_pause_hook(nullptr, nullptr); }

void AtPausePoint::hook(std::string_view step, void* context) {
  auto* self = static_cast<AtPausePoint*>(context);
  if (step != self->step_) return;
  if (self->times_ != 0 && self->passages_ >= self->times_) return;
  // Counted before the action runs, so an action that passes the same step again can't recurse
  // beyond times_. With times_ 1, the inner passage returns at the check above.
  ++self->passages_;
  self->action_();
}

bool running_as_root() { return ::geteuid() == 0; }

std::uint64_t device_of(const fs::path& path) {
  struct stat st {};
  // 0 stands for a path that can't be examined.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_dev;
}

bool is_tmpfs(const fs::path& path) {
  struct statfs sf {};
  return ::statfs(path.c_str(), &sf) == 0 && sf.f_type == 0x01021994;  // TMPFS_MAGIC
}

CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  CommandResult result;
  int pipe_fds[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 as its standard output and error.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      // Names are compared up to and including '=', so "LANG=C" replaces "LANG=de" but leaves
      // "LANGUAGE=de".
      if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& extra : env) env_strings.push_back(extra);
  // Pointers are taken only once env_strings is complete, since a later push_back could move the
  // strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = 0;
  // Looks the program up in PATH; argv must hold at least its name.
  int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  // The parent's write end must be closed as well, or the read loop would never see the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buf[4096];
  // Reads to the end before waitpid: a child with more output than the pipe holds would otherwise
  // block, and the wait with it.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal gives -1, the same as a command that couldn't be started.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string sha256sum_of(const std::string& bytes) {
  ScratchDir dir;
  const fs::path file = dir / "input";
  write_file(file, bytes);
  CommandResult r = run_command({"sha256sum", file.string()});
  // sha256sum prints 64 hex digits and then the file name, which is cut off here.
  return r.output.substr(0, 64);
}

}  // namespace kestrav::testing
