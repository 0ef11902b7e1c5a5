#pragma once
// The shell's application handle as the back-end sees it: windows, events, the main-thread
// queue, exit, and managed state. Two hosts implement it: the loopback HTTP host and the
// GTK/WebKitGTK window host.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "json/json.h"

namespace kestrav {
struct AppState;
}

namespace kestrav::shell {

class Updater;

using Status = std::expected<void, std::string>;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status minimize() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // The ordinary close request, as the title bar's close button sends it.
  virtual Status close() = 0;
  virtual Status set_focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  // Sets the window icon from 32-bit RGBA pixels.
  virtual Status set_icon(const unsigned char* rgba, int width, int height) = 0;
  // Starts moving the window with the pointer (the title bar's drag region). A window without
  // pixels has nothing to move.
  virtual Status start_drag() { return {}; }
  // The system's own window object (a GtkWindow* in the window host), for the effects the OS
  // layer applies to it; nullptr for a window without one.
  virtual void* native_handle() const { return nullptr; }
};

// The answer of a shell operation that completes later (a dialog the user answers).
using ShellAnswer = std::function<void(std::expected<Json, std::string>)>;

class App {
 public:
  virtual ~App() = default;

  // Delivers an event to every web view (and every loopback subscriber). Thread-safe.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The window with this label, or nullptr. Call on the main thread.
  virtual Window* window(std::string_view label) = 0;
  // Runs `fn` on the main thread (the event loop's thread).
  virtual void post_main(std::function<void()> fn) = 0;
  // Ends the event loop; the exit event follows.
  virtual void exit(int code) = 0;

  // The web view's zoom factor. The loopback host has no web view of its own: the page zooms
  // itself.
  virtual Status set_zoom(double /*factor*/) {
    return std::unexpected(std::string("the loopback host has no web view zoom; the page zooms itself"));
  }
  // A native dialog: "open", "save", "message", "ask" or "confirm" with the page's options;
  // `done` gets the answer (paths, a path, a choice, or null). The loopback host has none: the
  // page asks the user itself.
  virtual void dialog(std::string_view /*kind*/, const Json& /*options*/, ShellAnswer done) {
    done(std::unexpected(std::string("the loopback host has no dialogs; the page asks the user itself")));
  }

  // Managed state: set once by the set-up step.
  void manage(std::shared_ptr<AppState> state) {
    std::lock_guard lock(state_mu_);
    state_ = std::move(state);
  }
  std::shared_ptr<AppState> state() const {
    std::lock_guard lock(state_mu_);
    return state_;
  }

  // The self-update, set once at start-up (none in a host that was started without it).
  void set_updater(std::shared_ptr<Updater> updater) {
    std::lock_guard lock(state_mu_);
    updater_ = std::move(updater);
  }
  std::shared_ptr<Updater> updater() const {
    std::lock_guard lock(state_mu_);
    return updater_;
  }

  // Ends the loop as exit(0) does and asks the program to start again in place once the exit
  // event has run.
  void request_restart() {
    restart_requested_ = true;
    exit(0);
  }
  bool restart_requested() const { return restart_requested_; }

 private:
  mutable std::mutex state_mu_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<Updater> updater_;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace kestrav::shell
