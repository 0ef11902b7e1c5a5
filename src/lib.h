#pragma once
// The process's spine: run, the set-up step and the exit hook.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace kestrav {

inline constexpr const char* kAppIdentifier = "com.kestrav.app";

struct LaunchOptions {
  bool headless = false;
  int port = 0;
  bool help = false;
};

// What `kestrav --help` prints.
inline constexpr const char* kUsage =
    "usage: kestrav [--headless] [--port N]\n"
    "  --headless   serve the page and the command bridge on 127.0.0.1 instead of opening a window\n"
    "  --port N     the loopback port (0 or none: a free one; 1 to 65535)\n"
    "  --help       print this text\n";

// Parses the command line (without the program name). A bad port value, a missing value and
// any option or argument not listed in kUsage answer a one-line message for standard error;
// the caller then exits with status 2.
std::expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args);

namespace shell {
struct UpdaterSettings;
}

// Starts the program and runs its event loop; returns the process's exit code. The program
// updates itself with the built-in updater settings; `run` with settings of its own is for the
// test executable only.
int run(int argc, char** argv);
int run(int argc, char** argv, const shell::UpdaterSettings& updater);

// The variables through which a restart hands the loopback host's port and launch key to the
// new image (never the command line, which every user can read).
inline constexpr const char* kHandoverPortVariable = "KESTRAV_HANDOVER_PORT";
inline constexpr const char* kHandoverKeyVariable = "KESTRAV_HANDOVER_KEY";

// The set-up step, called once on the main thread when the event loop is ready.
shell::Status setup_app(shell::App& app);

// The exit hook, called with the exit event.
void on_exit_event(shell::App& app);

// A second launch handed over to this copy: brings the window "main" forward (focus, then out
// of the minimized state). Runs on the main thread; the arguments and folder are not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// A window icon as 32-bit RGBA pixels.
struct WindowIcon {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
};

// Gives the window "main" the application's icon (when it has one) and its backdrop effect;
// failures are only printed.
void apply_window_effects(shell::Window& window, const WindowIcon* icon);

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 0x800000;

// Runs `job` on the context thread (8 MiB of stack) and waits for it. A thread that cannot be
// created is a panic ("unable to create thread with 8MiB stack").
void run_on_context_thread(std::function<void()> job);

}  // namespace kestrav
