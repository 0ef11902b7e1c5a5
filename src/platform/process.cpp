#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace kestrav::platform {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return p;
}

namespace {

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ok = false;
  bool actions_ok = false;

  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }

  int init(const SpawnOptions& options) {
    if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
    attr_ok = true;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
    actions_ok = true;

    // This process blocks SIGINT and SIGTERM in every thread and ignores SIGPIPE; a child must
    // not inherit either.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int rc = posix_spawnattr_setsigmask(&attr, &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr, &all); rc != 0) return rc;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    if (int rc = posix_spawnattr_setflags(&attr, flags); rc != 0) {
      return rc;
    }
    // Keep the standard handles, close every other descriptor (sockets, the database).
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
};

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(os_error_text(ENOENT));
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
  }
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  args.reserve(owned.size() + 1);
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.init(options); rc != 0) return std::unexpected(os_error_text(rc));
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  // Nobody waits for the child's result; reap it so that it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Spawner system_spawner(SpawnOptions options) {
  return [options](const std::vector<std::string>& argv) { return spawn_detached(argv, options); };
}

}  // namespace kestrav::platform
