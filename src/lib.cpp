#include "lib.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "crash/panic.h"
#include "modules/activity_log/activity_log.h"
#include "platform/paths.h"
#include "shell/host.h"
#include "state/app_state.h"

namespace kestrav {
namespace fs = std::filesystem;

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--headless") {
      o.headless = true;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      try {
        o.port = std::stoi(args[++i]);
      } catch (const std::exception&) {
        o.port = 0;
      }
    } else if (args[i].starts_with("--port=")) {
      try {
        o.port = std::stoi(args[i].substr(7));
      } catch (const std::exception&) {
        o.port = 0;
      }
    }
  }
  return o;
}

shell::Status setup_app(shell::App& app) {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::unexpected(std::string("unknown path"));
  fs::path data_dir = *roaming / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());

  fs::path db_path = data_dir / "kestrav.db";
  auto state = AppState::create(db_path.string());
  if (!state) return std::unexpected(state.error().text());
  app.manage(std::make_shared<AppState>(std::move(*state)));
  activity_log::install();

  if (!app.window("main")) return std::unexpected(std::string("window not found"));
  return {};
}

void on_exit_event(shell::App&) {}

namespace {

// SIGINT and SIGTERM end the event loop as the exit event does. They are blocked in every
// thread and taken by one thread with sigwait.
void start_signal_thread() {
  std::thread([] {
    pthread_setname_np(pthread_self(), "kestrav-signal");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (auto* app = shell::running_app()) {
        app->exit(0);
      } else {
        std::_Exit(128 + sig);
      }
    }
  }).detach();
}

}  // namespace

int run(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  install_terminate_handler();

  std::vector<std::string> args(argv + 1, argv + argc);
  LaunchOptions options = parse_launch_options(args);
  start_signal_thread();

  shell::HostHooks hooks;
  hooks.setup = [](shell::App& app) {
    auto s = setup_app(app);
    if (!s) panic(fmt::format("Failed to setup app: error encountered during setup hook: {}", s.error()));
    return s;
  };
  hooks.on_exit = on_exit_event;

  shell::LoopbackOptions lo;
  lo.port = options.port;
  return shell::run_loopback_host(lo, hooks);
}

}  // namespace kestrav
