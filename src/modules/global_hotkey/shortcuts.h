#pragma once
// The global-shortcut facility: system-wide hotkeys registered from accelerators, with one
// handler for the presses and releases of all of them.
//
// The system side is opened on the first registration, so the facility itself can always be
// set up; without a display that registration fails with the system side's text.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/global_hotkey/accelerator.h"

namespace kestrav::global_hotkey {

using Status = std::expected<void, std::string>;

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  Accelerator accelerator;
  ShortcutState state = ShortcutState::Pressed;
};

using ShortcutHandler = std::function<void(const ShortcutEvent&)>;

// What the facility asks of the system: grab and release key combinations, and report their
// presses and releases through the delivery function given when it is opened.
class ShortcutBackend {
 public:
  using Deliver = std::function<void(std::uint32_t id, ShortcutState state)>;
  virtual ~ShortcutBackend() = default;
  virtual Status grab(std::uint32_t id, const Accelerator& accelerator) = 0;
  virtual void ungrab(std::uint32_t id) = 0;
};

using BackendOpener =
    std::function<std::expected<std::unique_ptr<ShortcutBackend>, std::string>(ShortcutBackend::Deliver deliver)>;

// The X11 side on `display_name` (empty: $DISPLAY).
BackendOpener x11_backend(std::string display_name = {});

class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(BackendOpener opener);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Sets up the facility with its one handler; fails when it is set up already.
  Status install(ShortcutHandler handler);
  bool installed() const;

  // Registers a hotkey; fails when it is registered already or the system refuses it.
  Status register_shortcut(const Accelerator& accelerator);
  Status unregister(const Accelerator& accelerator);
  // Unregisters every hotkey; once it returns the handler is not called again for them.
  Status unregister_all();
  bool is_registered(const Accelerator& accelerator) const;
  std::vector<Accelerator> registered() const;

 private:
  void deliver(std::uint32_t id, ShortcutState state);

  BackendOpener opener_;
  mutable std::mutex mu_;
  std::unique_ptr<ShortcutBackend> backend_;
  bool installed_ = false;
  std::uint32_t next_id_ = 1;
  std::vector<std::pair<std::uint32_t, Accelerator>> registered_;
  // Held while the handler runs, so that unregistering waits for a call in progress.
  std::mutex handler_mu_;
  ShortcutHandler handler_;
};

// The process's facility, over X11.
GlobalShortcuts& global_shortcuts();

}  // namespace kestrav::global_hotkey
