/*
 * Starts one virtual X server for the whole test process on the first get() and ends it when the
 * static object is destroyed. If the binary is absent, the spawn fails or no connection succeeds
 * within 15 seconds, name_ stays empty and running() is false.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

// Xlib's macros (Status, Bool, None) come last.
#include <X11/Xlib.h>

extern char** environ;

namespace kestrav::testing {
namespace fs = std::filesystem;

namespace {
std::string lock_file(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
}  // namespace

Xvfb& Xvfb::get() {
  static Xvfb server;
  return server;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

Xvfb::Xvfb() {
  const char* binary = "/usr/bin/Xvfb";
  if (!fs::exists(binary)) return;
  // Starting from the pid spreads parallel test processes over displays 150 to 449: pid 1003
  // begins at 150 + 103 = 253.
  int n = 150 + static_cast<int>(getpid() % 300);
  while (fs::exists(lock_file(n))) ++n;
  std::string display = ":" + std::to_string(n);
  // Without -noreset the server would reset when its last client leaves, as the probe connection
  // below does.
  std::vector<std::string> args = {binary, display, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Display* d = XOpenDisplay(display.c_str())) {
      XCloseDisplay(d);
      // The name is set only after a connection succeeded, so running() implies a server that
      // answers.
      name_ = display;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrav::testing
