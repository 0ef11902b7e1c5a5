#pragma once
// The process's spine: run, the set-up step and the exit hook.

#include <string>
#include <vector>

#include "shell/app.h"

namespace kestrav {

inline constexpr const char* kAppIdentifier = "com.kestrav.app";

struct LaunchOptions {
  bool headless = false;
  int port = 0;
};

// Parses the command line; unknown arguments are ignored.
LaunchOptions parse_launch_options(const std::vector<std::string>& args);

// Starts the program and runs its event loop; returns the process's exit code.
int run(int argc, char** argv);

// The set-up step, called once on the main thread when the event loop is ready.
shell::Status setup_app(shell::App& app);

// The exit hook, called with the exit event.
void on_exit_event(shell::App& app);

}  // namespace kestrav
