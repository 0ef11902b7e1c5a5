#include "platform/program_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/process.h"
#include "platform/secure_random.h"

extern char** environ;

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return os_error_text(errno); }

std::string random_suffix() {
  std::array<std::byte, 8> bytes{};
  if (!fill_random(bytes)) return fmt::format("{}", ::getpid());
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

// Marks every descriptor above the standard three close-on-exec.
void close_others_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (auto* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<fs::path, std::string> program_path() {
  static std::once_flag once;
  static std::expected<fs::path, std::string> path = std::unexpected(std::string("not read"));
  std::call_once(once, [] { path = current_exe(); });
  return path;
}

std::expected<void, std::string> folder_writable(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(fmt::format("cannot write to the program folder {}: {}", folder.string(), errno_text()));
  }
  return {};
}

std::expected<NewFileBeside, std::string> NewFileBeside::create(const fs::path& target) {
  fs::path path = target.parent_path() / fmt::format(".{}.update-{}", target.filename().string(), random_suffix());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), errno_text()));
  return NewFileBeside(fd, std::move(path));
}

NewFileBeside::NewFileBeside(NewFileBeside&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

NewFileBeside::~NewFileBeside() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

std::expected<void, std::string> NewFileBeside::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot write {}: {}", path_.string(), errno_text()));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> NewFileBeside::replace(const fs::path& target, mode_t mode) {
  if (::fchmod(fd_, mode & 07777) != 0 || ::fsync(fd_) != 0) {
    return std::unexpected(fmt::format("cannot prepare {}: {}", path_.string(), errno_text()));
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    return std::unexpected(fmt::format("cannot write {}: {}", path_.string(), errno_text()));
  }
  fd_ = -1;
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), errno_text()));
  }
  committed_ = true;
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<mode_t, std::string> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text()));
  return st.st_mode & 07777;
}

std::string exec_in_place(const fs::path& program, const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::vector<std::string>& unset) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    bool drop = env.contains(std::string(name));
    for (const auto& u : unset) drop = drop || name == u;
    if (!drop) env_strings.emplace_back(kv);
  }
  for (const auto& [k, v] : env) {
    std::string kv = k;
    kv += '=';
    kv += v;
    env_strings.push_back(std::move(kv));
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  // The new image starts as a fresh process would: no blocked or ignored signals, and none of
  // this one's descriptors (some libraries open theirs without close-on-exec).
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  close_others_on_exec();
  ::execve(program.c_str(), argp.data(), envp.data());
  return fmt::format("cannot start {}: {}", program.string(), errno_text());
}

}  // namespace kestrav::platform
