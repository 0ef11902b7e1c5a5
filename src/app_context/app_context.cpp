/*
 * Assembles the application's context from constants compiled in here: identity, main window,
 * content policy, permission table, icon and package data. build_app_context fills the parts in
 * turn and panics if the development address or the version constant fails its parser. The
 * permission table is flattened from two static lists, one granted and one refused, and then
 * decides each shell call by facility, operation, window label and origin. The policy text and the
 * built-in table are also offered on their own, each built on first use and kept for the life of
 * the process.
 */
#include "app_context/app_context.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "crash/panic.h"

namespace kestrav::app_context {
namespace {

// Identity.
constexpr std::string_view kProductName = "Kestrav";
// Has to satisfy parse_semantic_version, because build_app_context panics on a version it can't
// parse.
constexpr std::string_view kVersion = "1.4.1";
constexpr std::string_view kIdentifier = "com.kestrav.app";
constexpr std::string_view kDescription = "Kestrav - A cross-platform desktop file management tool";
constexpr std::string_view kShortName = "kestrav";
constexpr std::string_view kAuthors = "";

// The window.
constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kMainContent = "index.html";
constexpr std::string_view kMainTitle = "Kestrav";
constexpr Size kInnerSize{1200, 800};
constexpr Size kMinInnerSize{800, 600};

// Build and packaging.
constexpr std::string_view kFrontendDist = "frontend/dist";
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";
constexpr std::array<std::string_view, 5> kPackageIcons = {"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
constexpr std::string_view kPackagingKind = "nsis";
constexpr std::string_view kUpdaterInstallMode = "passive";

// The shell's facilities, as the permission tables name them.
constexpr std::array<std::string_view, 15> kFacilities = {"core",    "app",       "events",  "images",  "menus",
                                                          "paths",   "resources", "tray",    "webview", "window",
                                                          "dialogs", "shortcuts", "process", "open",    "updater"};

// The trailing .+ needs one more character after the \w+ part, so "tel:1" fails while "tel:12"
// matches by giving the last digit to .+. Matching is case-sensitive and only the start is
// anchored.
constexpr std::string_view kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The views point at string literals, so rows can be kept in statics without owning any text.
struct GrantRow {
  std::string_view facility;
  std::vector<std::string_view> operations;
};

// What the page in window "main" may call of the shell; everything else is refused.
const std::vector<GrantRow>& granted_operations() {
  // Each facility name here must also appear in kFacilities, since check looks there first and
  // would answer "not found" before reaching the grant.
  static const std::vector<GrantRow> rows = {
      {"app", {"name", "version", "identifier", "shell_version", "package_kind", "add_listener", "remove_listener"}},
      {"events", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {// reading
        "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "current_monitor", "primary_monitor", "all_monitors", "monitor_at_point", "cursor_position", "all_windows",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        // acting
        "close", "minimize", "maximize", "unmaximize", "drag_region_toggle_maximize", "focus", "start_drag"}},
      {"webview", {"all_webviews", "position", "size", "set_zoom", "toggle_devtools"}},
      {"dialogs", {"ask", "confirm", "message", "open", "save"}},
      {"open", {"open_target"}},
      {"process", {"exit", "restart"}},
      {"updater", {"configured", "check", "download", "install", "download_and_install"}},
      {"paths", {"basename", "dirname", "extension", "is_absolute", "join", "normalize", "resolve", "resolve_base"}},
      {"images", {"new", "from_bytes", "from_path", "pixels", "size"}},
      {"menus",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu",
        "set_as_window_menu",
        "set_as_windows_menu",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "show_menu_on_left_click",
        "set_temp_dir", "set_title", "set_tooltip", "set_visible"}},
      {"resources", {"close"}},
  };
  return rows;
}

// Operations the shell's facilities have that the page is not granted.
const std::vector<GrantRow>& refused_operations() {
  // Being listed here changes only the message: check_known answers "not allowed by ACL" for these
  // names and "not found" for names in neither list. An operation becomes callable through
  // granted_operations, not by being removed from this list.
  static const std::vector<GrantRow> rows = {
      {"app",
       {"show", "hide", "set_theme", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_dock_visibility"}},
      {"window",
       {"set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_title",
        "set_icon",
        "set_decorations",
        "set_effects",
        "set_shadow",
        "set_theme",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_cursor_grab",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_skip_taskbar",
        "set_fullscreen",
        "set_focusable",
        "set_enabled",
        "set_closable",
        "set_maximizable",
        "set_minimizable",
        "set_resizable",
        "set_content_protected",
        "set_visible_on_all_workspaces",
        "set_title_bar_style",
        "set_background_color",
        "show",
        "hide",
        "center",
        "create",
        "destroy",
        "request_user_attention",
        "start_resize_dragging",
        "toggle_maximize",
        "unminimize"}},
      {"webview",
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_position", "set_webview_size", "set_webview_focus", "set_webview_background_color",
        "set_webview_auto_resize", "clear_all_browsing_data", "print", "reparent"}},
      {"open", {"execute", "spawn", "kill", "stdin_write"}},
      {"shortcuts", {"register", "register_all", "unregister", "unregister_all", "is_registered"}},
  };
  return rows;
}

// Turns the static rows into owned strings, with one Grant for each facility and operation pair.
PermissionTable build_permissions() {
  PermissionTable table;
  for (auto f : kFacilities) table.facilities.emplace_back(f);
  for (const auto& row : refused_operations()) {
    // Stored in the joined form, such as "window.show", that check_known builds for its lookup.
    for (auto op : row.operations) table.refused.push_back(fmt::format("{}.{}", row.facility, op));
  }
  table.open_pattern = std::string(kOpenPattern);
  for (const auto& row : granted_operations()) {
    for (auto op : row.operations) {
      Grant g;
      g.facility = std::string(row.facility);
      g.operation = std::string(op);
      // Every grant gets the same single entry: local origin only, and the label "main". The label
      // has no wildcard, so fnmatch accepts just that exact window.
      g.entries.push_back(GrantEntry{true, {std::string(kMainLabel)}});
      table.grants.push_back(std::move(g));
    }
  }
  return table;
}

// Returns false for empty text, which lets callers skip their own check for a missing number.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the dot-separated identifiers of a pre-release or build part. "rc.1" passes, "rc..1"
// fails on its empty middle part, and "01" passes only when the flag is false, as it is for build
// metadata.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The <= matters for a trailing dot: in "rc." start becomes 3, equal to the size, and the extra
  // pass finds an empty part and refuses it.
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // A lone "0" is allowed, and so is "01a", because the rule covers purely numeric parts only.
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// A dev server address: http(s)://host[:port]/...
bool valid_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return false;
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return false;
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (!all_digits(port)) return false;
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The error code catches digit runs too long for unsigned, and the last test catches those
    // that fit but exceed the port range, such as 70000.
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return false;
    if (colon == 0) return false;
  }
  return true;
}

}  // namespace

// Cuts the text from the right, build first and then pre-release, and reads what remains as three
// numbers: "1.4.1-rc.1+b5" gives build "b5", pre-release "rc.1" and 1, 4, 1. On failure it returns
// nullopt and fills error if the pointer isn't null; on success error is left untouched.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<SemanticVersion> {
    if (error) *error = fmt::format("invalid version `{}`: {}", text, why);
    return std::nullopt;
  };
  SemanticVersion v;
  std::string_view core = text;
  // The plus has to be handled before the dash because build metadata may contain dashes:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("bad build metadata");
    core = core.substr(0, plus);
  }
  // The first dash is the separator; later ones belong to the pre-release, so "1.0.0-a-b" gives
  // "a-b".
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail("bad pre-release");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return fail("expected three numbers");
    std::string_view n = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    if (!all_digits(n) || (n.size() > 1 && n[0] == '0')) return fail("bad number");
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), *parts[i]);
    // from_chars reports a value beyond 64 bits instead of wrapping, so 18446744073709551616 is
    // refused.
    if (ec != std::errc() || p != n.data() + n.size()) return fail("number too large");
    // After the third number dot is npos and this wraps to 0, which does no harm because the loop
    // ends there.
    start = dot + 1;
  }
  return v;
}

// Joins directives with "; " and sources with spaces, as in "default-src 'self'; img-src 'self'
// data:". A directive without sources comes out as its bare name.
std::string ContentPolicy::text() const {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

ContentPolicy built_in_content_policy() {
  // connect-src: the page's own origin (the bridge), the message scheme and its plain-http
  // loopback origin. The product site's and the update server's origins join it with the
  // updater's settings.
  return ContentPolicy{{
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"frame-ancestors", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
  }};
}

const std::string& built_in_content_policy_text() {
  // Rendered once from the built-in policy, so later changes to a context's own content_policy
  // don't show up in this text.
  static const std::string text = built_in_content_policy().text();
  return text;
}

WindowIcon make_default_window_icon() {
  constexpr int w = WindowIcon::kWidth;
  constexpr int h = WindowIcon::kHeight;
  WindowIcon icon;
  // Everything starts at zero, alpha included, so pixels the loop skips stay transparent.
  icon.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);

  // The letter: a stem and two arms, as segments with a stroke half-width in pixels.
  struct Segment {
    double x0, y0, x1, y1;
  };
  constexpr Segment kLetter[] = {{11.0, 7.5, 11.0, 24.5}, {12.0, 16.5, 21.5, 7.5}, {14.5, 14.5, 22.0, 24.5}};
  constexpr double kHalfStroke = 1.75;
  // Finds the nearest point on each segment and compares its distance with the half stroke. For
  // (12.5, 16.5) the nearest point of the stem is (11, 16.5), 1.5 away, so the pixel is painted.
  auto on_letter = [&](double px, double py) {
    for (const auto& s : kLetter) {
      double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
      // The divisor is the squared length of the segment, so an entry in kLetter must not have two
      // equal ends.
      double t = ((px - s.x0) * dx + (py - s.y0) * dy) / (dx * dx + dy * dy);
      // Clamping keeps the nearest point between the two ends; without it the strokes would run on
      // across the icon as endless lines. It also rounds their tips.
      t = std::clamp(t, 0.0, 1.0);
      double qx = s.x0 + t * dx - px, qy = s.y0 + t * dy - py;
      if (std::sqrt(qx * qx + qy * qy) <= kHalfStroke) return true;
    }
    return false;
  };

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &icon.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // Folds the four corners onto one by measuring from the nearer edge: x = 0 and x = w - 1
      // both give cx = 0. A single test then trims every corner alike.
      int cx = std::min(x, w - 1 - x);
      int cy = std::min(y, h - 1 - y);
      if (cx + cy <= 2) continue;  // the rounded corners: six pixels each, transparent
      // The half-pixel offset samples the centre of the pixel. The answer is yes or no, so edges
      // are not blended.
      if (on_letter(x + 0.5, y + 0.5)) {
        p[0] = p[1] = p[2] = 255;
      } else {
        // A diagonal purple gradient, #6d28d9 at the top left to #a855f7 at the bottom right.
        double t = (x + y) / static_cast<double>(w + h - 2);
        // t is 0 at the first pixel and 1 at the last, where x + y equals w + h - 2, so both end
        // colours are reached exactly. Halfway, red is 109 + 0.5 * 59 = 138.5, rounded to 139.
        p[0] = static_cast<unsigned char>(std::lround(0x6d + t * (0xa8 - 0x6d)));
        p[1] = static_cast<unsigned char>(std::lround(0x28 + t * (0x55 - 0x28)));
        p[2] = static_cast<unsigned char>(std::lround(0xd9 + t * (0xf7 - 0xd9)));
      }
      p[3] = 255;
    }
  }
  return icon;
}

// Returns the first match or null. The pointer refers into grants, so adding or removing grants
// can invalidate it.
const Grant* PermissionTable::find(std::string_view facility, std::string_view operation) const {
  for (const auto& g : grants) {
    if (g.facility == facility && g.operation == operation) return &g;
  }
  return nullptr;
}

// An empty string means the call is allowed; any other result is the refusal message. Callers must
// therefore test for emptiness and not take returned text as success.
std::string PermissionTable::check(std::string_view facility, std::string_view operation, std::string_view window_label,
                                   bool local_origin) const {
  if (std::find(facilities.begin(), facilities.end(), facility) == facilities.end()) {
    return fmt::format("plugin {} not found", facility);
  }
  std::string name = fmt::format("{}.{}", facility, operation);
  const Grant* g = find(facility, operation);
  if (!g) return fmt::format("Command {} not allowed by ACL", name);
  // fnmatch needs a terminated string, which a string_view doesn't guarantee.
  std::string label(window_label);
  for (const auto& e : g->entries) {
    // Entries are alternatives: one whose origin rule or patterns don't fit is passed over, and a
    // single fitting entry is enough.
    if (e.local_origin_only && !local_origin) continue;
    for (const auto& pattern : e.window_patterns) {
      if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return {};
    }
  }
  return fmt::format("Command {} not allowed by ACL", name);
}

// Differs from check only in telling unknown operations from refused ones: "window.fly" gives "not
// found", while "shortcuts.register" passes the lookup and is then turned down by check for want
// of a grant.
std::string PermissionTable::check_known(std::string_view facility, std::string_view operation,
                                         std::string_view window_label, bool local_origin) const {
  if (std::find(facilities.begin(), facilities.end(), facility) == facilities.end()) {
    return fmt::format("plugin {} not found", facility);
  }
  std::string name = fmt::format("{}.{}", facility, operation);
  if (!find(facility, operation) && std::find(refused.begin(), refused.end(), name) == refused.end()) {
    return fmt::format("Command {} not found", name);
  }
  return check(facility, operation, window_label, local_origin);
}

// This table is separate from the copy that build_app_context stores in the context, so changing
// that copy has no effect here.
const PermissionTable& built_in_permissions() {
  static const PermissionTable table = build_permissions();
  return table;
}

std::string_view version_text() { return kVersion; }
std::string_view product_name() { return kProductName; }
std::string_view identifier() { return kIdentifier; }

bool PermissionTable::allows_open_target(std::string_view target) const {
  // An empty expression would match any target, so a table whose open_pattern was never set falls
  // back to the built-in one. The expression is compiled on each call, and a malformed one throws
  // std::regex_error.
  const std::regex pattern(open_pattern.empty() ? std::string(kOpenPattern) : open_pattern);
  return std::regex_search(target.begin(), target.end(), pattern);
}

// The pointer refers into windows and becomes invalid if that vector reallocates. Null means no
// window has the label.
const MainWindowSettings* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext build_app_context(const shell::FrontendFileSet& files) {
  AppContext ctx;
  // These fields are filled by position and are all strings, so a swapped pair would still
  // compile. PackageInfo below takes authors before description, unlike the order here.
  ctx.identity = Identity{std::string(kProductName), std::string(kVersion),   std::string(kIdentifier),
                          std::string(kDescription), std::string(kShortName), std::string(kAuthors)};

  MainWindowSettings main;
  main.label = std::string(kMainLabel);
  main.content = std::string(kMainContent);
  main.title = std::string(kMainTitle);
  main.inner_size = kInnerSize;
  main.min_inner_size = kMinInnerSize;
  ctx.windows.push_back(std::move(main));

  ctx.content_policy = built_in_content_policy();

  ctx.build.frontend_dist = std::string(kFrontendDist);
  ctx.build.dev_url = std::string(kDevUrl);
  ctx.build.dev_url_valid = valid_http_url(kDevUrl);
  if (!ctx.build.dev_url_valid)
    panic(fmt::format("building the application context failed: invalid development address `{}`", kDevUrl));

  for (auto icon : kPackageIcons) ctx.packaging.icons.emplace_back(icon);
  ctx.packaging.packaging_kind = std::string(kPackagingKind);
  ctx.updater_install_mode = std::string(kUpdaterInstallMode);

  // Only the address is kept, so the file set must outlive the context and any copy of it.
  ctx.frontend_files = &files;
  ctx.default_window_icon = make_default_window_icon();

  std::string error;
  auto version = parse_semantic_version(kVersion, &error);
  // The next statement dereferences version, so this relies on panic not returning.
  if (!version) panic(fmt::format("building the application context failed: {}", error));
  ctx.package_info = PackageInfo{std::string(kProductName), *version, std::string(kAuthors), std::string(kDescription),
                                 std::string(kShortName)};

  ctx.permissions = build_permissions();
  return ctx;
}

// The new context is complete before emplace destroys the one already in slot, so a failed build
// can't leave slot half filled. Pointers into the old context, such as those from window(), are
// invalid afterwards.
void run_context_builder(const shell::FrontendFileSet& files, std::optional<AppContext>& slot) {
  slot.emplace(build_app_context(files));
}

}  // namespace kestrav::app_context
