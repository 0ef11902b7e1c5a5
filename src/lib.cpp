#include "lib.h"

#include <pthread.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "crash/crash_report.h"
#include "crash/log_dir.h"
#include "crash/panic.h"
#include "modules/activity_log/activity_log.h"
#include "modules/disk_guard/disks.h"
#include "modules/encryptor/erase.h"
#include "modules/disk_guard/protected_paths.h"
#include "modules/file_guard/file_guard.h"
#include "modules/global_hotkey/accelerator.h"
#include "modules/global_hotkey/shortcuts.h"
#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/hotkey.h"
#include "modules/quick_launcher/schedule.h"
#include "modules/rule_engine/registries.h"
#include "modules/rule_engine/restore.h"
#include "platform/crypto_library.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_file.h"
#include "platform/single_instance.h"
#include "platform/source_removal.h"
#include "platform/stack_thread.h"
#include "platform/window_backdrop.h"
#include "runtime/runtime.h"
#include "setup/earlier_database.h"
#include "shell/assets.h"
#include "shell/host.h"
#include "shell/updater.h"
#include "state/app_state.h"
#include "text/utf8.h"

namespace kestrav {
namespace fs = std::filesystem;

namespace {

// A port number written in decimal digits only, 0 to 65535.
std::expected<int, std::string> read_port(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("option --port needs a value"));
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(fmt::format("invalid port '{}': expected a number", text));
    port = port * 10 + (c - '0');
    if (port > 65535) return std::unexpected(fmt::format("invalid port '{}': expected 0 to 65535", text));
  }
  return port;
}

}  // namespace

std::expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::expected<int, std::string> port = 0;
    if (a == "--headless") {
      o.headless = true;
      continue;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    } else if (a == "--port") {
      if (i + 1 >= args.size()) return std::unexpected(std::string("option --port needs a value"));
      port = read_port(args[++i]);
    } else if (a.starts_with("--port=")) {
      port = read_port(std::string_view(a).substr(7));
    } else if (a.starts_with("-")) {
      return std::unexpected(fmt::format("unknown option '{}'", a));
    } else {
      return std::unexpected(fmt::format("unexpected argument '{}'", a));
    }
    if (!port) return std::unexpected(port.error());
    o.port = *port;
  }
  return o;
}

namespace {

constexpr std::string_view kScheduledEntriesWhere =
    "\n                 FROM launcher_entries WHERE schedule_secs > 0 OR (schedule_time IS NOT NULL AND "
    "schedule_time != '')";
constexpr std::string_view kRuleEngineCleared = "[rule_engine] 所有 watcher、定时任务和哈希索引已清理\n";
// A file whose removal after its copy a kill interrupted, and that could not get its name back.
constexpr std::string_view kRemovalPending =
    "[warn] {} holds a file whose removal was interrupted; it gets its name back at the next start: {}\n";
constexpr std::string_view kMicaUnavailable = "[window] Windows Mica 效果不可用（{}），尝试 Acrylic 降级\n";
constexpr std::string_view kAcrylicUnavailable = "[window] Windows Acrylic 效果也不可用（已降级）: {}\n";
constexpr std::string_view kHotkeyParseFailed = "[global_hotkey] parse '{}' failed: {}\n";
constexpr std::string_view kHotkeyRegisterFailed = "[global_hotkey] register '{}' failed: {}\n";
constexpr platform::Rgba kAcrylicTint{18, 18, 18, 125};

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// An environment variable that is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Arms the scheduled launcher entries whose target is valid. A database failure skips the
// step, an unreadable row is skipped.
void arm_launcher_schedules(const std::shared_ptr<db::Pool>& db) {
  auto conn = db->get();
  if (!conn) return;
  auto stmt = (*conn)->prepare(std::string(quick_launcher::kEntryColumns) + std::string(kScheduledEntriesWhere));
  if (!stmt) return;
  std::vector<quick_launcher::LauncherEntry> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto entry = quick_launcher::launcher_entry_from_row(*stmt)) entries.push_back(std::move(*entry));
  }
  for (const auto& entry : entries) {
    if (entry.is_valid && entry.has_schedule()) quick_launcher::schedule_launcher_entry(entry, db);
  }
}

// Registers the stored hotkey; a blank text registers nothing, a failure is only printed.
void register_stored_hotkey(const std::shared_ptr<db::Pool>& db) {
  std::string text = quick_launcher::read_global_hotkey(db);
  if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) return;
  auto accelerator = global_hotkey::parse_accelerator(text);
  if (!accelerator) {
    fmt::print(stderr, fmt::runtime(kHotkeyParseFailed), text, accelerator.error());
    return;
  }
  if (auto registered = global_hotkey::global_shortcuts().register_shortcut(*accelerator); !registered) {
    fmt::print(stderr, fmt::runtime(kHotkeyRegisterFailed), text, registered.error());
  }
}

// The application's default window icon, taken from the built-in configuration once `run` has
// built it.
std::optional<WindowIcon>& default_icon_slot() {
  static std::optional<WindowIcon> icon;
  return icon;
}
const WindowIcon* default_window_icon() {
  auto& icon = default_icon_slot();
  return icon ? &*icon : nullptr;
}

}  // namespace

void apply_window_effects(shell::Window& window, const WindowIcon* icon) {
  if (icon && !icon->rgba.empty()) (void)window.set_icon(icon->rgba.data(), icon->width, icon->height);
  auto mica = platform::apply_mica_backdrop(window.native_handle());
  if (mica) return;
  fmt::print(stderr, fmt::runtime(kMicaUnavailable), mica.error());
  auto acrylic = platform::apply_acrylic_backdrop(window.native_handle(), kAcrylicTint);
  if (!acrylic) fmt::print(stderr, fmt::runtime(kAcrylicUnavailable), acrylic.error());
}

shell::Status setup_app(shell::App& app) {
  // 1-2. The data folder.
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::unexpected(std::string("unknown path"));
  fs::path data_dir = *roaming / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));

  // 3. An earlier installation's database, when this one has none yet.
  fs::path db_path = data_dir / "kestrav.db";
  setup::take_over_earlier_database(db_path, unicode_env("APPDATA"));

  // 4-6. The logs folder, the crash report and VMR_LOG_DIR.
  fs::path logs_dir = data_dir / "logs";
  fs::create_directories(logs_dir, ec);
  set_panic_hook(crash_report_hook(logs_dir));
  ::setenv(log_dir::kLogDirVariable, path_text(logs_dir).c_str(), 1);

  // 7-8. The database and the managed state.
  auto state = AppState::create(path_text(db_path));
  if (!state) return std::unexpected(state.error().text());
  app.manage(std::make_shared<AppState>(std::move(*state)));
  activity_log::install();

  std::shared_ptr<db::Pool> db = app.state()->db;

  // A copied source that a kill left under its hidden name gets its name back before anything
  // else runs (no watcher, walk or command sees it missing, and none is removing one meanwhile).
  platform::set_removal_note_folder(data_dir / "removals");
  for (const auto& kept : platform::finish_interrupted_removals().kept) {
    fmt::print(stderr, fmt::runtime(kRemovalPending), kept.hidden, kept.reason);
  }

  // 9. The rule engine restores its watchers and intercepts in the background.
  auto& workers = runtime::Runtime::get().workers();
  workers.submit([&app, db] { rule_engine::restore_rule_watchers(app, db); });
  workers.submit([&app, db] { rule_engine::restore_intercepts(app, db); });

  // Erases a kill interrupted are finished from their notes, in the background; the activity log
  // names each hidden file that could not be reached.
  encryptor::set_erase_note_folder(data_dir / "erases");
  workers.submit([db] { encryptor::recover_interrupted_erases(db); });

  // 10-11. Launcher schedules and protected paths.
  arm_launcher_schedules(db);
  disk_guard::load_protected_paths(db);

  // 12-13. The global-shortcut facility and the stored hotkey.
  auto installed = global_hotkey::global_shortcuts().install([&app](const global_hotkey::ShortcutEvent& event) {
    if (event.state != global_hotkey::ShortcutState::Pressed) return;
    quick_launcher::handle_global_hotkey(app, event);
  });
  if (!installed) return std::unexpected(installed.error());
  register_stored_hotkey(db);

  // 14. The window.
  auto* window = app.window("main");
  if (!window) return std::unexpected(std::string("window not found"));
  apply_window_effects(*window, default_window_icon());
  return {};
}

void on_exit_event(shell::App&) {
  // Runs, migrations and watcher actions that wait for a file to become stable end now (as a
  // stop) instead of after their deadline: the exit waits for the calls still under way.
  file_guard::end_stable_waits();
  rule_engine::clear_rule_watchers();
  rule_engine::clear_rule_schedules();
  rule_engine::clear_intercept_watchers();
  rule_engine::clear_intercept_hash_index();
  rule_engine::clear_rule_running_flags();
  rule_engine::clear_rule_stop_flags();
  (void)!::write(STDERR_FILENO, kRuleEngineCleared.data(), kRuleEngineCleared.size());
  quick_launcher::clear_launcher_schedules();
  quick_launcher::clear_launcher_in_flight();
  (void)global_hotkey::global_shortcuts().unregister_all();
  disk_guard::close_io_monitor_events();
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  auto* window = app.window("main");
  if (!window) return;
  (void)window->set_focus();
  (void)window->unminimize();
}

void run_on_context_thread(std::function<void()> job) {
  auto ran = platform::run_on_thread_with_stack("kestrav-context", kContextThreadStack, std::move(job));
  if (!ran) panic("unable to create thread with 8MiB stack");
}

namespace {

// SIGINT and SIGTERM end the event loop as the exit event does. Libraries may start threads
// of their own before main() (the web engine does), with these signals unblocked, so waiting
// for them with sigwait in one thread is not enough: a handler, run by whichever thread takes
// the signal, writes its number to a pipe that the signal thread reads.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_exit_signal(int sig) {
  unsigned char number = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_pipe[1], &number, 1);
}

void start_signal_thread() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread([] {
    pthread_setname_np(pthread_self(), "kestrav-signal");
    // Every thread the program starts blocks the two signals; this one takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
      unsigned char sig = 0;
      ssize_t n = ::read(g_signal_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (auto* app = shell::running_app()) {
        app->exit(0);
      } else {
        std::_Exit(128 + sig);
      }
    }
  }).detach();
}

// The single-instance guard: this copy becomes the running one, or hands its arguments and
// working folder to the copy that runs already. Hand-overs reach on_second_instance on the
// main thread.
std::expected<platform::SingleInstanceOutcome, std::string> start_single_instance(std::vector<std::string> argv) {
  std::optional<fs::path> data_dir;
  if (auto roaming = platform::roaming_app_data()) data_dir = *roaming / kAppIdentifier;
  auto socket = platform::single_instance_socket_path(kAppIdentifier, data_dir);
  if (!socket) return std::unexpected(std::string("no folder for the single-instance socket"));
  std::error_code ec;
  platform::HandOver mine{std::move(argv), fs::current_path(ec).native()};
  return platform::acquire_single_instance(*socket, mine, [](platform::HandOver h) {
    auto* app = shell::running_app();
    if (!app) return;
    app->post_main([app, h = std::move(h)] { on_second_instance(*app, h.args, h.cwd); });
  });
}

// The loopback host's port and launch key, as a restart hands them to the new image.
struct Handover {
  int port = 0;
  std::string key;
};

// Starts the program file again in this process, with the same arguments; the loopback host's
// port and key go along in the environment. Answers only when that failed.
int restart_in_place(const std::vector<std::string>& argv, const Handover& listening) {
  auto program = platform::program_path();
  if (!program) {
    fmt::print(stderr, "kestrav: cannot restart: {}\n", program.error());
    return 1;
  }
  std::map<std::string, std::string> env;
  if (listening.port > 0) {
    env[kHandoverPortVariable] = std::to_string(listening.port);
    env[kHandoverKeyVariable] = listening.key;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::string failed = platform::exec_in_place(*program, argv, env, {kHandoverPortVariable, kHandoverKeyVariable});
  fmt::print(stderr, "kestrav: cannot restart: {}\n", failed);
  return 1;
}

// A handover from the restart of an earlier image, taken out of the environment at once so that
// no program started later inherits it.
std::optional<Handover> take_handover() {
  auto port_text = unicode_env(kHandoverPortVariable);
  auto key = unicode_env(kHandoverKeyVariable);
  ::unsetenv(kHandoverPortVariable);
  ::unsetenv(kHandoverKeyVariable);
  if (!port_text || !key || key->size() < 32 || key->size() > 128) return std::nullopt;
  for (char c : *key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  auto port = read_port(*port_text);
  if (!port || *port == 0) return std::nullopt;
  return Handover{*port, *key};
}

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, shell::built_in_updater_settings()); }

int run(int argc, char** argv, const shell::UpdaterSettings& updater_settings) {
  platform::limit_allocator_arenas();
  platform::keep_crypto_library_until_exit();
  // The program's path is read before anything can replace the file.
  (void)platform::program_path();
  std::optional<Handover> handover = take_handover();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  install_terminate_handler();

  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_launch_options(args);
  if (!parsed) {
    fmt::print(stderr, "kestrav: {}\n{}", parsed.error(), kUsage);
    return 2;
  }
  if (parsed->help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  LaunchOptions options = *parsed;
  start_signal_thread();

  // The single-instance guard lives until the exit event, which it receives before the exit hook.
  std::unique_ptr<platform::SingleInstanceGuard> instance_guard;

  shell::HostHooks hooks;
  hooks.setup = [&updater_settings](shell::App& app) {
    auto s = setup_app(app);
    if (!s) {
      panic(fmt::format("Failed to setup app: {}", fmt::format("error encountered during setup hook: {}", s.error())));
    }
    app.set_updater(std::make_shared<shell::Updater>(updater_settings));
    return s;
  };
  bool restart = false;
  hooks.on_exit = [&instance_guard, &restart](shell::App& app) {
    instance_guard.reset();
    on_exit_event(app);
    restart = app.restart_requested();
  };
  Handover listening;
  hooks.on_listening = [&listening](int port, const std::string& key) { listening = Handover{port, key}; };

  // The application context is built on a thread of its own with an 8 MiB stack while this
  // thread waits.
  std::optional<app_context::AppContext> context;
  run_on_context_thread([&context] { app_context::run_context_builder(shell::EMBEDDED_ASSETS, context); });
  if (context && !context->default_window_icon.rgba.empty()) {
    default_icon_slot() = WindowIcon{context->default_window_icon.rgba, app_context::WindowIcon::kWidth,
                                     app_context::WindowIcon::kHeight};
  }

  // Building the shell initialises its facilities in order, the single-instance guard first:
  // a second launch hands over and ends here, before any window or set-up.
  auto instance = start_single_instance(std::vector<std::string>(argv, argv + argc));
  if (!instance) {
    fmt::print(stderr, ": {}\n", instance.error());
    return 1;
  }
  if (std::holds_alternative<platform::HandedOver>(*instance)) return 0;
  instance_guard = std::move(std::get<std::unique_ptr<platform::SingleInstanceGuard>>(*instance));

  // The event loop runs in the window host when this build has it, --headless is not given and
  // a display can be opened; in the loopback host otherwise (which prints its listening line).
  int code = 0;
  if (!handover && !options.headless && shell::window_host_available()) {
    code = shell::run_window_host(*context, hooks);
  } else {
    shell::LoopbackOptions lo;
    lo.port = handover ? handover->port : options.port;
    if (handover) lo.key = handover->key;
    code = shell::run_loopback_host(lo, hooks);
  }
  if (!restart) return code;
  return restart_in_place(std::vector<std::string>(argv, argv + argc), listening);
}

}  // namespace kestrav
