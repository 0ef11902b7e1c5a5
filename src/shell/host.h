#pragma once
// What `run` hands a host: the hooks of the event loop.

#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace kestrav::app_context {
struct AppContext;
}

namespace kestrav::shell {

struct HostHooks {
  // Called once on the main thread when the loop is ready and the window "main" exists.
  // An error text ends the process as a fatal error.
  std::function<Status(App&)> setup;
  // Called on the main thread with the exit event, the last event of the loop.
  std::function<void(App&)> on_exit;
  // Called once the loopback host listens, with its port and launch key (after the line is printed).
  std::function<void(int port, const std::string& key)> on_listening;
};

struct LoopbackOptions {
  int port = 0;     // 0: any free port
  std::string key;  // empty: a fresh launch key (a restart hands the old one over)
};

// Runs the loopback host until the exit event; returns the loop's exit code.
int run_loopback_host(const LoopbackOptions& options, const HostHooks& hooks);

// True when this build has the window host and a display can be opened: DISPLAY or
// WAYLAND_DISPLAY is set and GTK initialises on it. Call once, on the main thread, before
// run_window_host.
bool window_host_available();

// Runs the window host (GTK + WebKitGTK) until the exit event: creates the window "main" from
// the context, runs the set-up hook, loads the page from kestrav://app/ and serves it through
// the bridge; returns the loop's exit code.
int run_window_host(const app_context::AppContext& context, const HostHooks& hooks);

// The running host's application handle, for hand-overs that arrive from outside the loop
// (the single-instance guard); nullptr before the host starts.
App* running_app();
void set_running_app(App* app);

}  // namespace kestrav::shell
