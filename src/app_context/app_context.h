#pragma once
// The application context: the one record of built-in data that the shell is built with. Every
// value in it is a constant of the program; nothing is read from a file or changes at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace kestrav::app_context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

// "1.4.1", "2.0.0-beta.1+exp.sha.5114f85"; an error text for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text, std::string* error = nullptr);

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string short_name;
  std::string authors;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct MainWindowSettings {
  std::string label;
  std::string content;  // the embedded page the window loads
  std::string title;
  Size inner_size;
  Size min_inner_size;
  std::optional<Size> max_inner_size;
  bool centered = true;  // no position is set: the window is centred when created
  bool create_at_start = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = false;  // the page draws its own title bar
  bool transparent = true;
  bool shadow = true;
  bool drag_drop_enabled = true;  // dropped files are reported to the page
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool zoom_hotkeys_enabled = false;  // the page has its own zoom setting
  bool incognito = false;             // the web view keeps its storage between runs
  bool use_https_scheme = false;      // the page origin is the plain form of the shell's scheme
};

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The page's content policy, directive by directive, in the order they are sent.
struct ContentPolicy {
  std::vector<PolicyDirective> directives;
  // "default-src 'self'; img-src 'self' data: ...".
  std::string text() const;
};

struct BuildSettings {
  std::string frontend_dist;  // the front-end build's output folder, relative to the source tree
  std::string dev_url;        // the development server's address (not used by a release build)
  bool dev_url_valid = false;
  std::vector<std::string> before_commands;  // none
};

struct PackagingSettings {
  std::vector<std::string> icons;
  std::string packaging_kind;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// 32 × 32 pixels, 8-bit red, green, blue and alpha, rows from the top.
struct WindowIcon {
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 32;
  std::vector<unsigned char> rgba;  // kWidth * kHeight * 4 bytes
};

// The page talks to the shell directly: no isolating frame in between.
enum class PagePattern { Plain };

// Who may call one shell operation: pages served by the shell itself, from a window whose label
// matches one of the patterns (glob syntax), in any web view of it.
struct GrantEntry {
  bool local_origin_only = true;
  std::vector<std::string> window_patterns;
};

struct Grant {
  std::string facility;
  std::string operation;
  std::vector<GrantEntry> entries;
};

// Which of the shell's own operations the page may call. The program's own commands are not in
// it: the page may call every one of them.
struct PermissionTable {
  std::vector<Grant> grants;
  // The facilities whose operations are known to the shell, granted or not.
  std::vector<std::string> facilities;
  // What the open-with-system operation may open: mail and telephone links and web addresses.
  std::string open_pattern;

  // Operations the shell has but does not grant (a call of them is refused, not unknown).
  std::vector<std::string> refused;

  const Grant* find(std::string_view facility, std::string_view operation) const;
  // Empty when the call may run; otherwise the refusal text ("Command {} not allowed by ACL",
  // "plugin {} not found"). `check` refuses every name it does not grant; `check_known` also
  // tells an operation the shell does not have ("Command {} not found").
  std::string check(std::string_view facility, std::string_view operation, std::string_view window_label,
                    bool local_origin) const;
  std::string check_known(std::string_view facility, std::string_view operation, std::string_view window_label,
                          bool local_origin) const;
  // Whether the open-with-system operation may open `target` (a file or folder path may not).
  bool allows_open_target(std::string_view target) const;
};

struct AppContext {
  Identity identity;
  std::vector<MainWindowSettings> windows;
  ContentPolicy content_policy;
  BuildSettings build;
  PackagingSettings packaging;
  // The updater's endpoint and public key are settings of the updater; only its install mode
  // is fixed here.
  std::string updater_install_mode;
  const shell::FrontendFileSet* frontend_files = nullptr;
  WindowIcon default_window_icon;
  bool has_app_icon = false;
  bool has_tray_icon = false;
  PackageInfo package_info;
  PagePattern pattern = PagePattern::Plain;
  PermissionTable permissions;
  bool global_interface_scripts = false;  // the shell puts no global object into the page

  const MainWindowSettings* window(std::string_view label) const;
};

// The permission tables of the built-in context, built once.
const PermissionTable& built_in_permissions();
// The program's version text ("1.4.1"), name and identifier.
std::string_view version_text();
std::string_view product_name();
std::string_view identifier();

// The built-in content policy (without the script sources and nonces that are added per page).
ContentPolicy built_in_content_policy();
const std::string& built_in_content_policy_text();

// The default window icon: a purple rounded square with a white "K"; the 24 corner pixels
// outside the rounding are fully transparent.
WindowIcon make_default_window_icon();

// Builds the complete context from the constants and the front-end file set. A constant that
// does not parse is a fault of the program: it panics.
AppContext build_app_context(const shell::FrontendFileSet& files);

// The body of the context thread: builds the context and stores it in `slot`.
void run_context_builder(const shell::FrontendFileSet& files, std::optional<AppContext>& slot);

}  // namespace kestrav::app_context
