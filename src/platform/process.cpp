/*
 * Starts other programs with posix_spawnp, either detached or with their output captured under a
 * deadline. Both ways check the argument vector, build a SpawnSetup for the signal state and
 * descriptors, and spawn with this process's environment. spawn_detached leaves reaping to a
 * background thread, while run_captured reads a pipe to its end, then reaps the child itself or
 * kills its group. The limit of open descriptors and the path of the running executable are also
 * handled here.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace kestrav::platform {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::expected<std::uint64_t, std::string> raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(os_error_text(errno));
  // Raising the soft limit as far as the hard one needs no privilege; when they are equal there is
  // nothing to set.
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(os_error_text(errno));
    limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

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

  int init(const SpawnOptions& options, bool own_group = false) {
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
    // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (int rc = posix_spawnattr_setsigmask(&attr, &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(&attr, &all); rc != 0) return rc;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    if (own_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      // Group 0 means a new group whose id is the child's own pid; run_captured relies on this
      // when it kills by -pid.
      if (int rc = posix_spawnattr_setpgroup(&attr, 0); rc != 0) return rc;
    }
    // The mask, default set and group stored above take effect only through these flags.
    if (int rc = posix_spawnattr_setflags(&attr, flags); rc != 0) {
      return rc;
    }
    return 0;
  }

  // Keep the standard handles, close every other descriptor (sockets, the database). Added
  // after any action that places a descriptor of this process on a standard handle.
  int close_the_rest() { return posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
};

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(os_error_text(ENOENT));
  for (const auto& a : argv) {
    // A C string ends at its first NUL, so "a\0b" would arrive as "a"; it is refused instead.
    if (a.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
  }
  // posix_spawnp takes pointers to mutable characters, so they point into this copy, which must
  // stay unchanged until the call returns.
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  args.reserve(owned.size() + 1);
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);

  SpawnSetup setup;
  if (int rc = setup.init(options); rc != 0) return std::unexpected(os_error_text(rc));
  if (int rc = setup.close_the_rest(); rc != 0) return std::unexpected(os_error_text(rc));
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  // Nobody waits for the child's result; reap it so that it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    // Only an interrupted wait is repeated; any other error ends the thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

namespace {

// A descriptor closed when the object goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<CapturedRun, std::string> run_captured(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds timeout, std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  if (argv.empty() || argv.front().empty()) return std::unexpected(os_error_text(ENOENT));
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return std::unexpected(os_error_text(EINVAL));
  }
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& a : owned) args.push_back(a.data());
  args.push_back(nullptr);

  int ends[2];
  // Close-on-exec keeps both ends out of programs that other threads may start meanwhile. The
  // child still gets its output, because dup2 onto descriptor 1 makes a copy without the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  Fd read_end{ends[0]};
  Fd write_end{ends[1]};

  SpawnSetup setup;
  if (int rc = setup.init(SpawnOptions{}, true); rc != 0) return std::unexpected(os_error_text(rc));
  if (int rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0); rc != 0) {
    return std::unexpected(os_error_text(rc));
  }
  if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, write_end.fd, 1); rc != 0) {
    return std::unexpected(os_error_text(rc));
  }
  if (int rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0); rc != 0) {
    return std::unexpected(os_error_text(rc));
  }
  // This has to follow the dup2: the pipe's own descriptor is normally above 2 and would be closed
  // before it could be copied.
  if (int rc = setup.close_the_rest(); rc != 0) return std::unexpected(os_error_text(rc));
  pid_t pid = -1;
  if (int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ); rc != 0) {
    return std::unexpected(os_error_text(rc));
  }
  ::close(write_end.fd);
  // This process must give up its write end, or the read below would never see the end of the
  // output. The -1 stops the destructor from closing the number again.
  write_end.fd = -1;

  const auto deadline = Clock::now() + timeout;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Capped so that the count fits poll's int argument; 0 means the time is up.
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1'000'000)) : 0;
  };
  CapturedRun run;
  bool open = true;
  char buffer[65536];
  while (open) {
    int wait = left_ms();
    if (wait == 0) break;
    pollfd p{read_end.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // Leaving here or above keeps `open` true, which skips the wait for the exit and leads
    // straight to the kill.
    if (ready <= 0) break;
    ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    // With max_output 100 and 90 bytes held, a read of 30 adds 10 and later reads add none.
    // Reading goes on regardless, since a full pipe would block the program.
    std::size_t room = max_output - std::min(max_output, run.output.size());
    run.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }

  // The output is closed: wait for the program itself, within the same time.
  int status = 0;
  bool ended = false;
  while (!open && !ended) {
    // Polled without blocking, because a program may close its output and keep running; the
    // deadline still holds then.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
    } else if (r < 0 && errno != EINTR) {
      ended = true;
      // The child cannot be waited for, so its exit code is unknown and exit_status keeps its -1.
      status = -1;
    } else if (left_ms() == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!ended) {
    ::kill(-pid, SIGKILL);
    // The child is reaped only after the kill: until then its pid, and so the group id, cannot be
    // given to another process.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.output.clear();
    run.timed_out = true;
    return run;
  }
  // A program ended by a signal has no exit code and keeps the initial -1.
  if (status >= 0 && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

Spawner system_spawner(SpawnOptions options) {
  return [options](const std::vector<std::string>& argv) { return spawn_detached(argv, options); };
}

}  // namespace kestrav::platform
