/*
 * Routes an operation the page asks for, given as a facility and an operation name, to the
 * application, one of its windows, the updater or the system opener. run_shell_operation asks the
 * permission tables first and then walks a chain of branches: a branch that knows the operation
 * passes an answer to `done` and returns, and whatever no branch takes ends in one closing
 * refusal. Dialogs take `done` over, and update checks and installs answer from the blocking pool,
 * so a caller must not count on having the answer when the function returns.
 */
#include "shell/shell_ops.h"

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "runtime/runtime.h"
#include "shell/host.h"
#include "shell/updater.h"

namespace kestrav::shell {
namespace {

constexpr std::string_view kNoWindow = "window not found";
constexpr std::string_view kNoUpdater = "the updater is not available";

// For example, facility "process" with operation "exit" gives "Command process.exit not allowed by
// ACL".
std::string not_allowed(std::string_view facility, std::string_view operation) {
  return fmt::format("Command {}.{} not allowed by ACL", facility, operation);
}

using Answer = std::expected<Json, std::string>;

// Success becomes JSON null, so an operation without a result still has something to answer with.
Answer from_status(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}

// `handled` ends up false only when the name matches no window operation, and the returned value
// must then be ignored. The window is looked up before the name is compared, so an unknown label
// counts as handled and is answered with the missing-window error.
Answer window_operation(App& app, std::string_view operation, std::string_view label, bool& handled) {
  handled = true;
  Window* w = app.window(label);
  if (!w) return std::unexpected(std::string(kNoWindow));
  if (operation == "is_maximized") {
    auto m = w->is_maximized();
    if (!m) return std::unexpected(m.error());
    return Json(*m);
  }
  if (operation == "minimize") return from_status(w->minimize());
  if (operation == "maximize") return from_status(w->maximize());
  if (operation == "unmaximize") return from_status(w->unmaximize());
  if (operation == "close") return from_status(w->close());
  if (operation == "focus") return from_status(w->set_focus());
  if (operation == "start_drag") return from_status(w->start_drag());
  // The state is read first and the opposite is requested: a maximized window is unmaximized, any
  // other is maximized. If the state can't be read, that error is the answer and the window is
  // left alone.
  if (operation == "drag_region_toggle_maximize") {
    auto m = w->is_maximized();
    if (!m) return std::unexpected(m.error());
    return from_status(*m ? w->unmaximize() : w->maximize());
  }
  handled = false;
  return Json(nullptr);
}

// Arguments that are no object, a missing key and a value that is no string all give an empty
// string, so callers can't tell these cases from an empty text.
std::string text_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(std::string(key));
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string open_target_refusal(std::string_view target) {
  // The bytes are compared as unsigned: in a signed char the bytes of a UTF-8 letter would be
  // negative and fall below 0x20. So 0xC3 0xA9 passes, while a line feed (0x0A) is refused.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return "the target holds a control character";
  }
  if (!app_context::built_in_permissions().allows_open_target(target)) {
    return fmt::format("Not allowed to open {}", target);
  }
  return {};
}

// The target is checked here as well as reported on by open_target_refusal, so the spawner is not
// reached with a refused one. It travels as a single list element, and a blank inside it does not
// split it.
std::expected<void, std::string> open_with_system(std::string_view target, const platform::Spawner& spawner) {
  if (auto refusal = open_target_refusal(target); !refusal.empty()) return std::unexpected(refusal);
  return spawner({"xdg-open", std::string(target)});
}

void run_shell_operation(App& app, std::string_view facility, std::string_view operation, const Json& args,
                         std::string_view window_label, ShellAnswer done) {
  // Only pages the shell serves itself reach this point (the key and the origin are checked).
  std::string refusal = app_context::built_in_permissions().check_known(facility, operation, window_label, true);
  if (!refusal.empty()) {
    done(std::unexpected(refusal));
    return;
  }

  if (facility == "app") {
    if (operation == "version") return done(Json(std::string(app_context::version_text())));
    if (operation == "name") return done(Json(std::string(app_context::product_name())));
    if (operation == "identifier") return done(Json(std::string(app_context::identifier())));
  } else if (facility == "window") {
    bool handled = false;
    auto answer = window_operation(app, operation, window_label, handled);
    if (handled) return done(std::move(answer));
  } else if (facility == "webview") {
    if (operation == "set_zoom") {
      // A missing `value`, or arguments that are no object, leave the pointer null and share the
      // error of a value that is no number.
      const Json* value = args.is_object() && args.contains("value") ? &args["value"] : nullptr;
      if (!value || !value->is_number()) return done(std::unexpected(std::string("set_zoom needs a numeric `value`")));
      double factor = value->get<double>();
      // Written as a negated comparison so that NaN is refused too. A factor of 10 is still
      // accepted, 0 is not.
      if (!(factor > 0) || factor > 10) return done(std::unexpected(std::string("zoom factor out of range")));
      return done(from_status(app.set_zoom(factor)));
    }
  } else if (facility == "dialogs") {
    if (operation == "open" || operation == "save" || operation == "message" || operation == "ask" ||
        operation == "confirm") {
      // The dialog gets an object even when the page sent none. `done` is moved away here, so the
      // branch must return without touching it again.
      app.dialog(operation, args.is_object() ? args : Json::object(), std::move(done));
      return;
    }
  } else if (facility == "updater") {
    if (operation == "configured") {
      auto updater = app.updater();
      // Without an updater the answer is false, not an error, unlike the two operations below.
      return done(Json(updater && updater->configured()));
    }
    if (operation == "check" || operation == "download_and_install") {
      auto updater = app.updater();
      if (!updater) return done(std::unexpected(std::string(kNoUpdater)));
      // The network is slow: the work runs on the blocking pool and answers from there.
      std::string version = text_arg(args, "version");
      bool check = operation == "check";
      // Everything is captured by value because the job may run after this function has returned,
      // when `args` and the other references may be gone.
      auto job = [updater, check, version, done]() {
        if (check) return done(updater->check());
        // The download may outlast the loop: events go to the host that runs, if any.
        auto installed = updater->download_and_install(version, [](const Json& payload) {
          if (auto* running = running_app()) running->emit(kUpdaterProgressEvent, payload);
        });
        if (!installed) return done(std::unexpected(installed.error()));
        done(Json(nullptr));
      };
      // The job holds its own copy of `done`, so this one is still usable when the pool turns the
      // job down.
      if (!runtime::Runtime::get().blocking().submit(job)) done(std::unexpected(std::string(kNoUpdater)));
      return;
    }
  } else if (facility == "process") {
    if (operation == "restart") {
      // The answer is handed over before the restart is requested; in the other order the restart
      // could overtake it.
      done(Json(nullptr));
      app.request_restart();
      return;
    }
  } else if (facility == "open") {
    if (operation == "open_target") {
      auto opened = open_with_system(text_arg(args, "target"), platform::system_spawner());
      if (!opened) return done(std::unexpected(opened.error()));
      return done(Json(nullptr));
    }
  }
  // Granted by the tables, but nothing in the page uses it: the shell offers no such road.
  done(std::unexpected(not_allowed(facility, operation)));
}

}  // namespace kestrav::shell
