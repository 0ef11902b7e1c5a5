// The global-shortcut facility: accelerator texts, registration and delivery, and the X11 key
// grabs (under Xvfb, when it is installed).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "modules/global_hotkey/accelerator.h"
#include "modules/global_hotkey/shortcuts.h"
#include "support/program.h"
#include "support/xvfb.h"

// Xlib's macros (Status, Bool, None) come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Checks shortcuts at three levels: accelerator texts alone, GlobalShortcuts over a fake backend,
// and GlobalShortcuts over a real X server. A parsed Accelerator is handed to the backend as a
// grab under a numeric id; key events come back as id and state and reach the installed handler as
// a ShortcutEvent. The fake keeps the Deliver callback, so a test plays the system side itself.
// The X11 tests press keys from a second client and wait on a Recorder.
extern char** environ;

using namespace kestrav::global_hotkey;
using kestrav::testing::Xvfb;
namespace fs = std::filesystem;

// Aliases, letter case and spacing all have to end in one canonical text. `Option+Ctrl+Ctrl+Q`
// becomes `Control+Alt+Q`: the repeated modifier counts once, and the order does not follow the
// input.
TEST(Accelerator, ParsesTheFormsTheFrontEndComposes) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  for (const auto& c : {
           Case{"CommandOrControl+Shift+Space", "Control+Shift+Space"},
           Case{"Ctrl+Alt+K", "Control+Alt+K"},
           Case{"F5", "F5"},
           Case{"CmdOrCtrl+shift+k", "Control+Shift+K"},
           Case{"Control + Alt + Delete", "Control+Alt+Delete"},
           Case{"Super+KeyA", "Super+A"},
           Case{"Meta+Digit7", "Super+7"},
           Case{"Alt+F24", "Alt+F24"},
           Case{"Shift+ArrowUp", "Shift+Up"},
           Case{"Ctrl+Esc", "Control+Escape"},
           Case{"Ctrl+Return", "Control+Enter"},
           Case{"Ctrl+-", "Control+Minus"},
           Case{"Ctrl+Shift+!", "Control+Shift+!"},
           Case{"Ctrl+Plus", "Control+Plus"},
           Case{"Ctrl+Numpad4", "Control+Numpad4"},
           Case{"Option+Ctrl+Ctrl+Q", "Control+Alt+Q"},
       }) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->text(), c.canonical) << c.text;
  }
}

// Position decides the message: `Nope` before a '+' is judged as a modifier, after the last one as
// a key. In `Ctrl+Nope+` the bad modifier is reported ahead of the missing key. A plus key has to
// be written `Plus`, since `Ctrl++` reads as an empty name.
TEST(Accelerator, RefusesWhatIsNoAccelerator) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const auto& c : {
           Case{"Ctrl+Nope+", "unknown modifier `Nope`"},
           Case{"Ctrl+Nope", "unknown key `Nope`"},
           Case{"Ctrl+", "no key after the last '+' in `Ctrl+`"},
           Case{"Ctrl+Shift", "no key in `Ctrl+Shift`: `Shift` is a modifier"},
           Case{"+K", "empty name before '+' in `+K`"},
           Case{"Ctrl++", "empty name before '+' in `Ctrl++`"},
           Case{"A+B", "unknown modifier `A`"},
           Case{"F25", "unknown key `F25`"},
           Case{"F0", "unknown key `F0`"},
           Case{"F99999999999", "unknown key `F99999999999`"},
           Case{"Ctrl+Ä", "unknown key `Ä`"},
           Case{"", "empty accelerator"},
       }) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error(), c.error) << c.text;
  }
}

namespace {

// A system side that records grabs and lets the test deliver key events.
struct FakeSide {
  std::mutex mu;
  std::vector<std::string> log;
  ShortcutBackend::Deliver deliver;
  std::string refuse;  // grab error, when set
  int opened = 0;
};

class FakeBackend final : public ShortcutBackend {
 public:
  // Keeps a reference, so the FakeSide has to outlive the backend; the tests declare it before the
  // GlobalShortcuts object, which is then destroyed first.
  explicit FakeBackend(FakeSide& side) : side_(side) {}
  std::expected<void, std::string> grab(std::uint32_t id, const Accelerator& a) override {
    std::lock_guard l(side_.mu);
    if (!side_.refuse.empty()) return std::unexpected(side_.refuse);
    side_.log.push_back("grab " + std::to_string(id) + " " + a.text());
    return {};
  }
  void ungrab(std::uint32_t id) override {
    std::lock_guard l(side_.mu);
    side_.log.push_back("ungrab " + std::to_string(id));
  }

 private:
  FakeSide& side_;
};

// With `fail_first` set, the first opening fails with that text and later ones succeed. `opened`
// counts the failed attempt too, because it is incremented before the text is looked at.
BackendOpener fake_opener(FakeSide& side, std::string fail_first = {}) {
  return [&side, fail_first](
             ShortcutBackend::Deliver deliver) -> std::expected<std::unique_ptr<ShortcutBackend>, std::string> {
    std::lock_guard l(side.mu);
    if (side.opened++ == 0 && !fail_first.empty()) return std::unexpected(fail_first);
    side.deliver = std::move(deliver);
    return std::make_unique<FakeBackend>(side);
  };
}

// The text has to be a valid accelerator, since the result is dereferenced unchecked.
Accelerator acc(const char* text) { return *parse_accelerator(text); }

}  // namespace

// Installing opens nothing; the first registration does. When that opening fails, its error comes
// back unchanged, the shortcut is not recorded, and the next registration tries to open again.
TEST(GlobalShortcuts, InstallsOnceAndOpensTheSystemSideOnFirstRegistration) {
  FakeSide side;
  GlobalShortcuts f(fake_opener(side, "no X display to grab keys on (DISPLAY is not set)"));
  ASSERT_TRUE(f.install([](const ShortcutEvent&) {}));
  EXPECT_EQ(f.install([](const ShortcutEvent&) {}).error(), "the global-shortcut facility is already registered");
  EXPECT_EQ(side.opened, 0);

  auto first = f.register_shortcut(acc("Ctrl+K"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "no X display to grab keys on (DISPLAY is not set)");
  EXPECT_FALSE(f.is_registered(acc("Ctrl+K")));

  ASSERT_TRUE(f.register_shortcut(acc("Ctrl+K")));
  // Duplicates are found by parsed value, not by spelling: `Control+k` and `Ctrl+K` both become
  // `Control+K`.
  EXPECT_EQ(f.register_shortcut(acc("Control+k")).error(), "`Control+K` is already registered");
  side.refuse = "the key combination is already taken by another program";
  EXPECT_EQ(f.register_shortcut(acc("Alt+F5")).error(), "the key combination is already taken by another program");
  EXPECT_EQ(f.registered(), std::vector<Accelerator>{acc("Ctrl+K")});
}

// Grabs are numbered 1, 2 in order of registration, and the test delivers events under those
// numbers directly.
TEST(GlobalShortcuts, DeliversPressesAndReleasesUntilUnregistered) {
  FakeSide side;
  GlobalShortcuts f(fake_opener(side));
  std::vector<std::pair<std::string, ShortcutState>> seen;
  ASSERT_TRUE(f.install([&](const ShortcutEvent& e) { seen.emplace_back(e.accelerator.text(), e.state); }));
  ASSERT_TRUE(f.register_shortcut(acc("CommandOrControl+Shift+Space")));
  ASSERT_TRUE(f.register_shortcut(acc("F5")));

  side.deliver(1, ShortcutState::Pressed);
  side.deliver(2, ShortcutState::Released);
  side.deliver(99, ShortcutState::Pressed);  // not ours
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::pair(std::string("Control+Shift+Space"), ShortcutState::Pressed));
  EXPECT_EQ(seen[1], std::pair(std::string("F5"), ShortcutState::Released));

  ASSERT_TRUE(f.unregister(acc("F5")));
  EXPECT_EQ(f.unregister(acc("F5")).error(), "`F5` is not registered");
  ASSERT_TRUE(f.unregister_all());
  // An event that arrives late, for an id already released, has to be dropped.
  side.deliver(1, ShortcutState::Pressed);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(f.registered().empty());
  EXPECT_EQ(side.log, (std::vector<std::string>{"grab 1 Control+Shift+Space", "grab 2 F5", "ungrab 2", "ungrab 1"}));
}

namespace {

// Key presses through the XTest extension, from a client of their own.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Keyboard() {
    if (d_) XCloseDisplay(d_);
  }
  Display* display() const { return d_; }
  // Modifiers belong at the front of the list: keys go down in order and up in reverse, so the
  // modifiers stay held around the last key. XSync waits until the server has processed the
  // requests.
  void chord(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    XSync(d_, False);
  }
  void key(KeySym k, bool down) { XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), down ? True : False, CurrentTime); }

 private:
  Display* d_;
};

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, ShortcutState>> events;

  void operator()(const ShortcutEvent& e) {
    std::lock_guard l(mu);
    events.emplace_back(e.accelerator.text(), e.state);
    cv.notify_all();
  }
  // `count` is the total since the start, not the number of new events. It is tested before
  // sleeping as well, so earlier events are not missed. Gives false after five seconds.
  bool wait_for(std::size_t count) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return events.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard l(mu);
    return events.size();
  }
};

}  // namespace

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Xvfb::get().running()) GTEST_SKIP() << "Xvfb is not installed";
  }
};

TEST_F(X11Shortcuts, AKeyPressReachesTheHandlerAlsoWithNumLockOn) {
  const std::string display = Xvfb::get().name();
  Recorder rec;
  GlobalShortcuts f(x11_backend(display));
  // The lambda refers to the recorder, because a type that holds a mutex cannot be copied.
  ASSERT_TRUE(f.install([&](const ShortcutEvent& e) { rec(e); }));
  auto r = f.register_shortcut(acc("Ctrl+Alt+K"));
  ASSERT_TRUE(r) << r.error();

  Keyboard kb(display);
  ASSERT_NE(kb.display(), nullptr);
  kb.chord({XK_Control_L, XK_Alt_L, XK_k});
  ASSERT_TRUE(rec.wait_for(2));
  {
    // This lock has to end with the block: wait_for takes the same mutex again below, and
    // std::mutex is not recursive.
    std::lock_guard l(rec.mu);
    EXPECT_EQ(rec.events[0], std::pair(std::string("Control+Alt+K"), ShortcutState::Pressed));
    EXPECT_EQ(rec.events[1], std::pair(std::string("Control+Alt+K"), ShortcutState::Released));
  }

  // Num Lock adds a modifier bit to the key state, and an X key grab matches that state exactly,
  // so a grab for Control and Alt alone would miss the next chord.
  kb.chord({XK_Num_Lock});  // Num Lock on
  kb.chord({XK_Control_L, XK_Alt_L, XK_k});
  // Two earlier events plus two new ones. A failure here does not end the test, so Num Lock is
  // still switched off on the display that other tests use.
  EXPECT_TRUE(rec.wait_for(4));
  kb.chord({XK_Num_Lock});  // and off again

  // The plain key, or the key with other modifiers, is not ours.
  ASSERT_TRUE(f.unregister_all());
  std::size_t before = rec.size();
  kb.chord({XK_Control_L, XK_Alt_L, XK_k});
  // An event that must not come cannot be waited for, so it gets 200 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rec.size(), before);
}

TEST_F(X11Shortcuts, AKeyHeldByAnotherProgramIsRefused) {
  const std::string display = Xvfb::get().name();
  Keyboard other(display);
  Display* d = other.display();
  ASSERT_NE(d, nullptr);
  XGrabKey(d, XKeysymToKeycode(d, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  // Xlib buffers requests, so without this the other program's grab might not be in place when the
  // facility asks for the same keys.
  XSync(d, False);

  GlobalShortcuts f(x11_backend(display));
  ASSERT_TRUE(f.install([](const ShortcutEvent&) {}));
  auto r = f.register_shortcut(acc("Ctrl+Alt+J"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the key combination is already taken by another program");
  // Another combination still works on the same connection.
  EXPECT_TRUE(f.register_shortcut(acc("Ctrl+Alt+L")));
}

// The display is opened at the first registration, so install succeeds even though this display
// cannot be opened.
TEST(X11ShortcutsWithoutDisplay, RegistrationFailsWithAClearText) {
  GlobalShortcuts f(x11_backend(":9876"));
  ASSERT_TRUE(f.install([](const ShortcutEvent&) {}));
  EXPECT_EQ(f.register_shortcut(acc("F5")).error(), "cannot open the X display `:9876`");
}

TEST_F(X11Shortcuts, TheProgramRegistersTheDefaultHotkeyOnADisplay) {
  kestrav::testing::ProgramOptions o;
  o.env["DISPLAY"] = Xvfb::get().name();
  kestrav::testing::Program p(o);
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // Success is judged by silence: a message tagged `[global_hotkey]` on stderr would mean the
  // start-up registration had something to report.
  EXPECT_EQ(p.stderr_text().find("[global_hotkey]"), std::string::npos) << p.stderr_text();
  EXPECT_EQ(p.terminate(), 0);
}
