/*
 * Keeps the registered hotkeys under numeric ids and passes their presses and releases to one
 * handler. The first registration opens the backend, which then reports events by id; deliver
 * turns the id back into its accelerator and calls the handler. mu_ guards the list and the
 * backend, and handler_mu_ is held while the handler runs.
 */
#include "modules/global_hotkey/shortcuts.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "platform/global_shortcut_x11.h"

namespace kestrav::global_hotkey {
namespace {

// The flags are passed by position, so their order must match that of ShortcutChord.
platform::ShortcutChord chord_of(const Accelerator& a) {
  return platform::ShortcutChord{a.has(Modifier::Control), a.has(Modifier::Shift), a.has(Modifier::Alt),
                                 a.has(Modifier::Super), a.key};
}

class X11Backend final : public ShortcutBackend {
 public:
  explicit X11Backend(std::unique_ptr<platform::X11ShortcutGrabber> grabber) : grabber_(std::move(grabber)) {}
  Status grab(std::uint32_t id, const Accelerator& accelerator) override {
    return grabber_->grab(id, chord_of(accelerator));
  }
  void ungrab(std::uint32_t id) override { grabber_->ungrab(id); }

 private:
  std::unique_ptr<platform::X11ShortcutGrabber> grabber_;
};

}  // namespace

// Nothing is opened here; the returned function does that when called. It holds its own copy of
// the display name because it outlives this call.
BackendOpener x11_backend(std::string display_name) {
  return
      [display_name](ShortcutBackend::Deliver deliver) -> std::expected<std::unique_ptr<ShortcutBackend>, std::string> {
        auto grabber = platform::X11ShortcutGrabber::open(
            display_name, [deliver = std::move(deliver)](std::uint32_t id, platform::ShortcutKeyState s) {
              deliver(id, s == platform::ShortcutKeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released);
            });
        if (!grabber) return std::unexpected(grabber.error());
        return std::make_unique<X11Backend>(std::move(*grabber));
      };
}

GlobalShortcuts::GlobalShortcuts(BackendOpener opener) : opener_(std::move(opener)) {}

GlobalShortcuts::~GlobalShortcuts() {
  // The backend's event thread ends before the rest of the facility goes.
  std::unique_ptr<ShortcutBackend> backend;
  {
    std::lock_guard lock(mu_);
    // Only the pointer moves under the lock. The backend is destroyed after mu_ is released, since
    // a delivery still in progress needs mu_ to finish.
    backend = std::move(backend_);
  }
}

Status GlobalShortcuts::install(ShortcutHandler handler) {
  std::lock_guard lock(mu_);
  if (installed_) return std::unexpected(std::string("the global-shortcut facility is already registered"));
  installed_ = true;
  std::lock_guard hl(handler_mu_);
  handler_ = std::move(handler);
  return {};
}

bool GlobalShortcuts::installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

Status GlobalShortcuts::register_shortcut(const Accelerator& accelerator) {
  std::lock_guard lock(mu_);
  for (const auto& [id, a] : registered_) {
    if (a == accelerator) return std::unexpected(fmt::format("`{}` is already registered", accelerator.text()));
  }
  // A failed open leaves backend_ empty, so the next registration tries again.
  if (!backend_) {
    auto opened = opener_([this](std::uint32_t id, ShortcutState state) { deliver(id, state); });
    if (!opened) return std::unexpected(opened.error());
    backend_ = std::move(*opened);
  }
  // The id is used up even if the grab fails, so a late event for an old id does not match a newer
  // hotkey.
  std::uint32_t id = next_id_++;
  if (auto grabbed = backend_->grab(id, accelerator); !grabbed) return grabbed;
  // mu_ has been held since before the grab, so an immediate press waits in deliver until its id
  // is listed.
  registered_.emplace_back(id, accelerator);
  return {};
}

Status GlobalShortcuts::unregister(const Accelerator& accelerator) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mu_);
    auto it =
        std::find_if(registered_.begin(), registered_.end(), [&](const auto& r) { return r.second == accelerator; });
    if (it == registered_.end()) return std::unexpected(fmt::format("`{}` is not registered", accelerator.text()));
    id = it->first;
    registered_.erase(it);
    if (backend_) backend_->ungrab(id);
  }
  // Waits for a running handler call. mu_ is released first because deliver takes it while holding
  // handler_mu_. The handler itself must not unregister, as it would wait for its own end.
  std::lock_guard wait_for_handler(handler_mu_);
  return {};
}

Status GlobalShortcuts::unregister_all() {
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, a] : registered_) {
      if (backend_) backend_->ungrab(id);
    }
    // The backend stays open for later registrations.
    registered_.clear();
  }
  std::lock_guard wait_for_handler(handler_mu_);
  return {};
}

bool GlobalShortcuts::is_registered(const Accelerator& accelerator) const {
  std::lock_guard lock(mu_);
  return std::any_of(registered_.begin(), registered_.end(), [&](const auto& r) { return r.second == accelerator; });
}

std::vector<Accelerator> GlobalShortcuts::registered() const {
  std::lock_guard lock(mu_);
  std::vector<Accelerator> out;
  for (const auto& [id, a] : registered_) out.push_back(a);
  return out;
}

void GlobalShortcuts::deliver(std::uint32_t id, ShortcutState state) {
  // Taken before the lookup, so an unregister either removes the entry in time or waits until the
  // call is over.
  std::lock_guard hl(handler_mu_);
  // A copy, so that mu_ is free while the handler runs and it can call is_registered or
  // registered.
  std::optional<Accelerator> accelerator;
  {
    std::lock_guard lock(mu_);
    for (const auto& [rid, a] : registered_) {
      if (rid == id) accelerator = a;
    }
  }
  // A combination unregistered meanwhile reports nothing.
  if (!accelerator || !handler_) return;
  handler_(ShortcutEvent{*accelerator, state});
}

GlobalShortcuts& global_shortcuts() {
  // Built on the first call, which C++ makes safe across threads; the display is not opened until
  // a hotkey is registered.
  static GlobalShortcuts facility(x11_backend());
  return facility;
}

}  // namespace kestrav::global_hotkey
