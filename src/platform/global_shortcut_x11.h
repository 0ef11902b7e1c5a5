#pragma once
// System-wide key combinations on X11: passive key grabs on the root window of a display, with
// an event thread of its own that reports presses and releases.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kestrav::platform {

struct ShortcutChord {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key's canonical name, as the accelerator parser writes it ("K", "7", "F5", "Space",
  // "Minus", "Numpad4", or one printable character).
  std::string key;
};

enum class ShortcutKeyState { Pressed, Released };

class X11ShortcutGrabber {
 public:
  // Called on the event thread for every press and release of a grabbed chord.
  using Callback = std::function<void(std::uint32_t id, ShortcutKeyState state)>;

  // Opens `display_name` (empty: $DISPLAY) and starts the event thread. Fails with a text when
  // there is no display.
  static std::expected<std::unique_ptr<X11ShortcutGrabber>, std::string> open(const std::string& display_name,
                                                                              Callback callback);
  ~X11ShortcutGrabber();
  X11ShortcutGrabber(const X11ShortcutGrabber&) = delete;
  X11ShortcutGrabber& operator=(const X11ShortcutGrabber&) = delete;

  // Grabs the chord under `id`, also with Caps Lock and Num Lock on. Fails when the key has no
  // key code here or another client holds the combination.
  std::expected<void, std::string> grab(std::uint32_t id, const ShortcutChord& chord);
  void ungrab(std::uint32_t id);

  struct Impl;
  explicit X11ShortcutGrabber(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrav::platform
