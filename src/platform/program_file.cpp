/*
 * Supports replacing the program's file and restarting from it. program_path is first called
 * before the replacement, so that it keeps the path the new file will have; NewFileBeside then
 * takes the new contents and renames them over the target, and exec_in_place turns this process
 * into the new program. The file work itself is done by DurableFile, whose error codes are turned
 * into texts here.
 */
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

extern char** environ;

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

std::string errno_text() { return os_error_text(errno); }

// Marks every descriptor above the standard three close-on-exec.
void close_others_on_exec() {
  // The descriptors are marked, not closed, so they are still usable if the exec fails. Where the
  // call is refused, the loop below marks them one by one.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (auto* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    // The entries "." and ".." convert to 0 and are passed over with the standard handles. The
    // folder's own descriptor is left to closedir.
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<fs::path, std::string> program_path() {
  static std::once_flag once;
  static std::expected<fs::path, std::string> path = std::unexpected(std::string("not read"));
  // A failure is kept as well: later calls answer the same error and do not try again.
  std::call_once(once, [] { path = current_exe(); });
  return path;
}

std::expected<void, std::string> folder_writable(const fs::path& folder) {
  // Creating or renaming an entry needs search permission on the folder besides write permission.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return std::unexpected(fmt::format("cannot write to the program folder {}: {}", folder.string(), errno_text()));
  }
  return {};
}

std::expected<NewFileBeside, std::string> NewFileBeside::create(const fs::path& target) {
  auto file = DurableFile::create(target);
  if (!file) {
    return std::unexpected(
        fmt::format("cannot create a file beside {}: {}", target.string(), os_error_text(file.error().value())));
  }
  return NewFileBeside(std::move(*file));
}

std::expected<void, std::string> NewFileBeside::write(const char* data, std::size_t size) {
  if (auto w = file_.write(std::as_bytes(std::span(data, size))); !w) {
    return std::unexpected(fmt::format("cannot write {}: {}", path().string(), os_error_text(w.error().value())));
  }
  return {};
}

std::expected<void, std::string> NewFileBeside::replace(const fs::path& target, mode_t mode) {
  DurableFile& file = file_;
  file.set_final_mode(mode & 07777);
  // The temporary file lies beside the target given to create, so only that same path is accepted;
  // the comparison is of the path as written, not of the file it leads to.
  if (file.target() != target) {
    return std::unexpected(fmt::format("cannot replace {}: not the file this one was made for", target.string()));
  }
  if (auto c = file.commit(); !c) {
    return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), os_error_text(c.error().value())));
  }
  return {};
}

std::expected<mode_t, std::string> file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text()));
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes 0755.
  return st.st_mode & 07777;
}

std::string exec_in_place(const fs::path& program, const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::vector<std::string>& unset) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    // Names about to be set are dropped from the inherited list too, otherwise the new program
    // would find two entries for one name.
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
  // Pointers are taken only once env_strings is complete, since a growing vector moves its strings
  // and short ones hold their characters inside themselves.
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
  // A blocked mask and ignored signals survive an exec, unlike handlers, which the system resets
  // by itself.
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  close_others_on_exec();
  ::execve(program.c_str(), argp.data(), envp.data());
  // Reached only when execve failed, as a successful one does not return.
  return fmt::format("cannot start {}: {}", program.string(), errno_text());
}

}  // namespace kestrav::platform
