// Builds without GTK have no window host: the program always runs the loopback host.

#ifndef KESTRAV_HAVE_GTK

#include "shell/host.h"

namespace kestrav::shell {

bool window_host_available() { return false; }

int run_window_host(const app_context::AppContext&, const HostHooks&) { return 1; }

}  // namespace kestrav::shell

#endif
