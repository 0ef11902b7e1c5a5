/*
 * Grabs key combinations on the root window of an X display and reports their presses and releases
 * through a callback. Opening a grabber connects to the display, works out which modifier bits
 * this keyboard uses and starts a thread that waits on both the X connection and a wake-up pipe.
 * Callers' threads add and remove grabs on that same connection, so one mutex guards the
 * connection and the table of grabs. Requests to grab or release keys run under a temporary X
 * error handler, which turns a protocol error into a return value.
 */
#include "platform/global_shortcut_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

// Xlib defines macros such as Bool, Status and None: it comes after every other header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestrav::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler. While we grab, ours is in
// place: it records errors on our own connection and passes every other one on.
std::mutex g_trap_mu;
// These three are written under `g_trap_mu` and describe the one trap in place at a time.
Display* g_trap_display = nullptr;
int g_trap_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    // One batch of calls can raise several errors; the first is kept as the reason to report.
    if (g_trap_error == 0) g_trap_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Runs `calls` on `display` with the trap in place and returns the first error code (0: none).
template <class F>
int with_error_trap(Display* display, F&& calls) {
  // The mutex is not recursive, so `calls` must not start another trap. Callers that also need the
  // grabber's `mu` take that one first.
  std::lock_guard lock(g_trap_mu);
  g_trap_display = display;
  g_trap_error = 0;
  g_previous_handler = XSetErrorHandler(trap_handler);
  calls();
  // Xlib buffers requests and errors come back later, so this round trip makes the server answer
  // for each call while our handler is still installed.
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_previous_handler = nullptr;
  g_trap_display = nullptr;
  return g_trap_error;
}

struct NamedKeysym {
  std::string_view name;
  KeySym keysym;
};

constexpr NamedKeysym kKeysyms[] = {
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"Plus", XK_plus},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Backquote", XK_grave},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
};

// Exact, case-sensitive names from the table come first, then single characters, function keys and
// keypad digits; anything else gives no value.
std::optional<KeySym> keysym_for(std::string_view key) {
  for (const auto& k : kKeysyms) {
    if (k.name == key) return k.keysym;
  }
  if (key.size() == 1) {
    // Printable ASCII characters are their own key symbols; letters in their lower-case form.
    auto c = static_cast<unsigned char>(key[0]);
    // `A` and `a` both give the symbol of `a`, since a chord names the key and carries Shift
    // separately. The space character is refused here; its key goes by the name `Space`.
    if (c > ' ' && c < 0x7F) return static_cast<KeySym>(std::tolower(c));
    return std::nullopt;
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = std::atoi(std::string(key.substr(1)).c_str());
    // F-key symbols are consecutive: `F12` gives n = 12 and so XK_F1 + 11. `F0` and `F25` fall
    // outside the range and end with no value.
    if (n >= 1 && n <= 24) return static_cast<KeySym>(XK_F1 + (n - 1));
  }
  if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9') {
    return static_cast<KeySym>(XK_KP_0 + (key[6] - '0'));
  }
  return std::nullopt;
}

// The modifier bit that holds one of the key symbols, or `fallback`.
unsigned modifier_mask_of(Display* display, std::initializer_list<KeySym> keysyms, unsigned fallback) {
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return fallback;
  unsigned found = 0;
  for (int mod = 0; mod < 8 && !found; ++mod) {
    for (int k = 0; k < map->max_keypermod && !found; ++k) {
      // The map is eight rows, one per modifier bit, of `max_keypermod` key codes each, with 0 in
      // unused slots. Num Lock's code found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
      KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (code == 0) continue;
      for (KeySym sym : keysyms) {
        // Both the plain and the shifted symbol of the key are tried, because a symbol such as
        // Meta may sit only on the shifted level.
        if (XkbKeycodeToKeysym(display, code, 0, 0) == sym || XkbKeycodeToKeysym(display, code, 0, 1) == sym) {
          found = 1u << mod;
          break;
        }
      }
    }
  }
  XFreeModifiermap(map);
  return found ? found : fallback;
}

std::string x_error_text(Display* display, int code) {
  // The server answers XGrabKey with BadAccess when another client already holds the same key and
  // modifiers on that window.
  if (code == BadAccess) return "the key combination is already taken by another program";
  char buf[256] = {0};
  XGetErrorText(display, code, buf, sizeof buf);
  return fmt::format("the X server refused the grab: {}", buf);
}

}  // namespace

// The masks, the root window and the callback are set before the thread starts and not changed
// afterwards, so they are read without `mu`.
struct X11ShortcutGrabber::Impl {
  struct Grab {
    KeyCode code;
    // Kept without the lock-key bits; `lock_variants` adds those when grabbing and releasing.
    unsigned mods;
  };

  Display* display = nullptr;
  ::Window root = 0;
  unsigned alt_mask = Mod1Mask;
  unsigned super_mask = Mod4Mask;
  unsigned num_lock_mask = Mod2Mask;
  Callback callback;
  std::mutex mu;  // the display connection and `grabs`
  std::map<std::uint32_t, Grab> grabs;
  int wake_read = -1;
  int wake_write = -1;
  std::thread thread;

  // The lock-key states a grab must also cover, so that Caps Lock and Num Lock do not hide it.
  std::vector<unsigned> lock_variants() const {
    // X matches a grab's modifiers exactly, so each lock state needs a grab of its own. With
    // LockMask 2 and Num Lock on 16, the variants are 0, 2, 16 and 18.
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask, static_cast<unsigned>(LockMask) | num_lock_mask};
  }

  // Makes the thread look at Xlib's queue again without stopping it. When the pipe is full the
  // write is dropped, and the unread bytes wake the thread anyway.
  void wake() {
    char one = 1;
    (void)!::write(wake_write, &one, 1);
  }

  void run() {
    // Linux allows 15 characters in a thread name, and this one uses all of them.
    pthread_setname_np(pthread_self(), "kestrav-hotkeys");
    const int x_fd = ConnectionNumber(display);
    for (;;) {
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno != EINTR) return;
      bool stop = false;
      if (fds[1].revents) {
        char buf[64];
        ssize_t n = ::read(wake_read, buf, sizeof buf);
        // A 0 byte means stop and a 1 byte is only a wake-up; both may arrive in one read, so
        // every byte is checked.
        for (ssize_t i = 0; i < n; ++i) stop = stop || buf[i] == 0;
      }
      if (stop) return;
      std::vector<std::pair<std::uint32_t, ShortcutKeyState>> fired;
      {
        std::lock_guard lock(mu);
        // The queue is emptied completely, because events Xlib has already read from the socket no
        // longer make `poll` return.
        while (XPending(display) > 0) {
          XEvent ev;
          XNextEvent(display, &ev);
          if (ev.type != KeyPress && ev.type != KeyRelease) continue;
          unsigned relevant = ShiftMask | ControlMask | alt_mask | super_mask;
          // Drops the lock and mouse-button bits, so each lock variant compares equal to the
          // stored chord. Control+Alt with Num Lock on arrives as 4 + 8 + 16 = 28 and becomes 12
          // when Alt is on Mod1.
          unsigned mods = ev.xkey.state & relevant;
          for (const auto& [id, g] : grabs) {
            if (g.code == ev.xkey.keycode && g.mods == mods) {
              fired.emplace_back(id, ev.type == KeyPress ? ShortcutKeyState::Pressed : ShortcutKeyState::Released);
            }
          }
        }
      }
      // Called after `mu` is released, so that a callback may itself call `grab` or `ungrab`,
      // which take that mutex.
      for (auto [id, state] : fired) {
        if (callback) callback(id, state);
      }
    }
  }

  // The caller holds `mu`. Releasing a variant that was never granted has no effect, so this also
  // cleans up after a grab that succeeded only in part.
  void ungrab_locked(const Grab& g) {
    with_error_trap(display, [&] {
      for (unsigned variant : lock_variants()) XUngrabKey(display, g.code, g.mods | variant, root);
    });
  }
};

X11ShortcutGrabber::X11ShortcutGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<X11ShortcutGrabber>, std::string> X11ShortcutGrabber::open(
    const std::string& display_name, Callback callback) {
  std::string name = display_name;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return std::unexpected(std::string("no X display to grab keys on (DISPLAY is not set)"));
    name = env;
  }
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return std::unexpected(fmt::format("cannot open the X display `{}`", name));

  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->root = DefaultRootWindow(display);
  impl->callback = std::move(callback);
  impl->alt_mask = modifier_mask_of(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
  impl->super_mask = modifier_mask_of(display, {XK_Super_L, XK_Super_R, XK_Hyper_L}, Mod4Mask);
  impl->num_lock_mask = modifier_mask_of(display, {XK_Num_Lock}, Mod2Mask);
  // Holding a combination down then gives presses only, not a release before every repeat.
  XkbSetDetectableAutoRepeat(display, True, nullptr);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    // `Impl` has no destructor that closes the connection, so this early return has to do it.
    XCloseDisplay(display);
    return std::unexpected(fmt::format("cannot start the hotkey thread: {}", std::strerror(errno)));
  }
  impl->wake_read = wake[0];
  impl->wake_write = wake[1];
  // The thread keeps a plain pointer to the `Impl`, which stays at its address when the unique_ptr
  // moves into the grabber. It starts last, once every field it reads is set.
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::make_unique<X11ShortcutGrabber>(std::move(impl));
}

X11ShortcutGrabber::~X11ShortcutGrabber() {
  char zero = 0;
  (void)!::write(impl_->wake_write, &zero, 1);
  // The thread must end before the connection and the pipe it waits on are closed. Joining also
  // waits for a running callback, so the grabber must not be destroyed from inside its own
  // callback.
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [id, g] : impl_->grabs) impl_->ungrab_locked(g);
    impl_->grabs.clear();
    XCloseDisplay(impl_->display);
  }
  ::close(impl_->wake_read);
  ::close(impl_->wake_write);
}

std::expected<void, std::string> X11ShortcutGrabber::grab(std::uint32_t id, const ShortcutChord& chord) {
  auto sym = keysym_for(chord.key);
  if (!sym) return std::unexpected(fmt::format("the key `{}` has no X11 key symbol", chord.key));
  std::lock_guard lock(impl_->mu);
  Display* d = impl_->display;
  KeyCode code = XKeysymToKeycode(d, *sym);
  // Xlib answers 0 when no key of the current layout carries the symbol.
  if (code == 0) return std::unexpected(fmt::format("the key `{}` is not on this keyboard", chord.key));
  unsigned mods = (chord.control ? ControlMask : 0) | (chord.shift ? ShiftMask : 0) |
                  (chord.alt ? impl_->alt_mask : 0) | (chord.super ? impl_->super_mask : 0);
  Impl::Grab g{code, mods};
  int error = with_error_trap(d, [&] {
    for (unsigned variant : impl_->lock_variants()) {
      // The asynchronous modes keep keyboard and pointer events flowing during the grab; a
      // synchronous one would freeze them until released with XAllowEvents.
      XGrabKey(d, code, mods | variant, impl_->root, False, GrabModeAsync, GrabModeAsync);
    }
  });
  // XSync may have queued events that the event thread has not seen arrive.
  impl_->wake();
  // One refused variant fails the whole grab, and the variants that were granted are given back,
  // so the shortcut never works in only some lock states.
  if (error != 0) {
    impl_->ungrab_locked(g);
    return std::unexpected(x_error_text(d, error));
  }
  impl_->grabs[id] = g;
  return {};
}

void X11ShortcutGrabber::ungrab(std::uint32_t id) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->grabs.find(id);
  // An id with no grab is ignored, so releasing twice does nothing the second time.
  if (it == impl_->grabs.end()) return;
  impl_->ungrab_locked(it->second);
  impl_->grabs.erase(it);
  impl_->wake();
}

}  // namespace kestrav::platform
