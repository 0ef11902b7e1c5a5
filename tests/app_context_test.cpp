// The built-in application context: identity, window settings, content policy, icon and the
// permission tables of the shell's operations.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app_context/app_context.h"
#include "shell/assets.h"

using namespace kestrav::app_context;

namespace {

// Builds the context on the first call and returns the same object afterwards. The tests that call
// it therefore share one instance, and it is const so that no test can change what another one
// reads. It is built from the embedded assets, which the address check on frontend_files depends
// on.
const AppContext& context() {
  static const AppContext ctx = build_app_context(kestrav::shell::EMBEDDED_ASSETS);
  return ctx;
}

}  // namespace

TEST(AppContext, IdentityAndPackageInformation) {
  const auto& c = context();
  EXPECT_EQ(c.identity.product_name, "Kestrav");
  EXPECT_EQ(c.identity.version, "1.4.1");
  EXPECT_EQ(c.identity.identifier, "com.kestrav.app");
  EXPECT_EQ(c.identity.description, "Kestrav - A cross-platform desktop file management tool");
  EXPECT_EQ(c.identity.short_name, "kestrav");
  EXPECT_EQ(c.identity.authors, "");
  EXPECT_EQ(c.package_info.name, "Kestrav");
  // The extra parentheses are needed: braces do not protect commas from the preprocessor, which
  // would otherwise split the version into several macro arguments.
  EXPECT_EQ(c.package_info.version, (SemanticVersion{1, 4, 1, "", ""}));
  EXPECT_EQ(c.packaging.packaging_kind, "nsis");
  EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
  EXPECT_EQ(c.updater_install_mode, "passive");
  EXPECT_EQ(c.build.dev_url, "http://127.0.0.1:1420/");
  EXPECT_TRUE(c.build.dev_url_valid);
  // Compares addresses, not contents. The context must point at the embedded set itself; an equal
  // copy would fail here.
  EXPECT_EQ(c.frontend_files, &kestrav::shell::EMBEDDED_ASSETS);
  EXPECT_FALSE(c.has_app_icon);
  EXPECT_FALSE(c.has_tray_icon);
  EXPECT_FALSE(c.global_interface_scripts);
}

TEST(AppContext, OneUndecoratedMainWindow) {
  const auto& c = context();
  ASSERT_EQ(c.windows.size(), 1u);
  const MainWindowSettings* w = c.window("main");
  // ASSERT rather than EXPECT, because window() answers null for an unknown label and the lines
  // below dereference the result.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(c.window("other"), nullptr);
  EXPECT_EQ(w->title, "Kestrav");
  EXPECT_EQ(w->content, "index.html");
  EXPECT_EQ(w->inner_size, (Size{1200, 800}));
  EXPECT_EQ(w->min_inner_size, (Size{800, 600}));
  EXPECT_FALSE(w->max_inner_size.has_value());
  EXPECT_TRUE(w->centered);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->drag_drop_enabled);
  EXPECT_TRUE(w->resizable && w->maximizable && w->minimizable && w->closable);
  EXPECT_TRUE(w->visible && w->focused && w->create_at_start);
  // These flags must be off together. One that is on fails the whole expression, and the failure
  // does not say which, so split the line when hunting for it.
  EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top || w->skip_taskbar || w->incognito);
  EXPECT_FALSE(w->zoom_hotkeys_enabled);
  EXPECT_TRUE(w->transparent && w->shadow);
}

TEST(AppContext, ContentPolicyText) {
  EXPECT_EQ(built_in_content_policy_text(),
            "default-src 'self'; img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; frame-ancestors 'none'; "
            "object-src 'none'; base-uri 'self'");
  // The policy held by the context must give back the same string, so directive order, spacing and
  // separators all count.
  EXPECT_EQ(context().content_policy.text(), built_in_content_policy_text());
}

// A version needs exactly three numbers without leading zeros. A pre-release part may follow '-'
// and build data '+', so "2.10.3-beta.1+build.5" splits into 2, 10, 3, "beta.1" and "build.5". An
// empty pre-release is refused, and so is a numeric one with a leading zero, such as "-01". The
// twenty nines do not fit in 64 bits and must be refused rather than wrapped.
TEST(AppContext, SemanticVersions) {
  struct Case {
    std::string text;
    std::optional<SemanticVersion> parsed;
  };
  for (const auto& c : std::vector<Case>{
           {"1.4.1", SemanticVersion{1, 4, 1, "", ""}},
           {"0.0.0", SemanticVersion{0, 0, 0, "", ""}},
           {"2.10.3-beta.1+build.5", SemanticVersion{2, 10, 3, "beta.1", "build.5"}},
           {"1.4", std::nullopt},
           {"1.4.1.0", std::nullopt},
           {"01.4.1", std::nullopt},
           {"1.4.x", std::nullopt},
           {"1.4.1-", std::nullopt},
           {"1.4.1-01", std::nullopt},
           {"", std::nullopt},
           {"99999999999999999999.0.0", std::nullopt},
       }) {
    std::string error;
    auto v = parse_semantic_version(c.text, &error);
    EXPECT_EQ(v, c.parsed) << c.text;
    if (!c.parsed) {
      // A refusal has to quote the text it refused, so that the message is of use to the caller.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

TEST(AppContext, DefaultWindowIcon) {
  const auto& icon = context().default_window_icon;
  // 32 x 32 pixels of four bytes each make 4096. The test stops here on another size, because the
  // loop below reads up to byte 4095.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  int transparent = 0, white = 0, purple = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Pixels are stored row by row, so x=5, y=2 starts at byte (2*32+5)*4 = 276.
      const unsigned char* p = &icon.rgba[(y * 32 + x) * 4];
      if (p[3] == 0) {
        ++transparent;
        // Transparency is confined to the four 3 x 3 corner squares, columns and rows 0 to 2 and
        // 29 to 31. These hold 36 pixels, of which 24 are expected to be clear.
        EXPECT_TRUE((x < 3 || x > 28) && (y < 3 || y > 28)) << x << "," << y;
        continue;
      }
      EXPECT_EQ(p[3], 255);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
      else if (p[2] > p[1] + 100 && p[0] > p[1]) ++purple;
    }
  }
  EXPECT_EQ(transparent, 24);
  EXPECT_GT(white, 60) << "the letter";
  // 1024 is the full pixel count, so a pixel that fell in none of the three classes would leave
  // the sum short.
  EXPECT_EQ(purple + white + transparent, 1024);
  EXPECT_EQ(icon.rgba, make_default_window_icon().rgba) << "the icon is a constant";
}

TEST(AppContext, PermissionsGrantExactlyTheListedShellOperations) {
  const auto& p = context().permissions;
  struct Case {
    std::string facility, operation;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"window", "minimize", true},
           {"window", "maximize", true},
           {"window", "unmaximize", true},
           {"window", "is_maximized", true},
           {"window", "inner_size", true},
           {"window", "close", true},
           {"window", "focus", true},
           {"window", "start_drag", true},
           {"window", "drag_region_toggle_maximize", true},
           {"window", "toggle_maximize", false},
           {"window", "unminimize", false},
           {"window", "set_size", false},
           {"window", "set_title", false},
           {"window", "show", false},
           {"window", "hide", false},
           {"webview", "set_zoom", true},
           {"webview", "print", false},
           {"app", "version", true},
           {"app", "set_theme", false},
           {"dialogs", "open", true},
           {"open", "open_target", true},
           {"open", "execute", false},
           {"process", "restart", true},
           {"updater", "download_and_install", true},
           {"updater", "configured", true},
           {"shortcuts", "register", false},
           {"shortcuts", "unregister_all", false},
       }) {
    // check() answers an empty text for a granted operation and the reason for a refusal. The last
    // argument tells whether the page is a local one. Grants go by exact operation name:
    // "maximize" is allowed while "toggle_maximize" is not.
    std::string refusal = p.check(c.facility, c.operation, "main", true);
    if (c.allowed) {
      EXPECT_EQ(refusal, "") << c.facility << "." << c.operation;
    } else {
      EXPECT_EQ(refusal, "Command " + c.facility + "." + c.operation + " not allowed by ACL");
    }
  }
  EXPECT_EQ(p.check("window", "maximize", "settings", true), "Command window.maximize not allowed by ACL")
      << "only the window \"main\" has grants";
  EXPECT_EQ(p.check("window", "maximize", "main", false), "Command window.maximize not allowed by ACL")
      << "a remote page gets nothing";
  // A facility that is not known at all gets a different text from a known facility whose
  // operation lacks a grant.
  EXPECT_EQ(p.check("clipboard", "read", "main", true), "plugin clipboard not found");
}

TEST(AppContext, OpenWithSystemTakesAddressesNotPaths) {
  const auto& p = context().permissions;
  for (std::string t : {"https://example.com/docs", "http://localhost:8080", "mailto:someone@example.com", "tel:12345"}) {
    EXPECT_TRUE(p.allows_open_target(t)) << t;
  }
  for (std::string t : {"/home/user/file.txt", "file:///etc/passwd", "C:\\Windows", "https://", "javascript:alert(1)"}) {
    EXPECT_FALSE(p.allows_open_target(t)) << t;
  }
}

TEST(AppContext, ContextBuilderFillsTheSlot) {
  std::optional<AppContext> slot;
  std::thread t([&] { run_context_builder(kestrav::shell::EMBEDDED_ASSETS, slot); });
  // The join must come before the slot is read: the builder writes it from the other thread
  // through a reference, and only the join orders that write before the checks.
  t.join();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->identity.identifier, "com.kestrav.app");
}
