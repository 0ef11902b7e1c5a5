// Each provider lists the roots Windows has (built from USERPROFILE and LOCALAPPDATA as given,
// with the Windows folder names as components), then the Linux ones (the XDG folders).

#include "modules/junk_cleaner/categories.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>
#include <utility>

#include "platform/anchored_entry.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/user_folders.h"

namespace kestrav::junk_cleaner {
namespace fs = std::filesystem;

namespace {

// Names below ~/.cache that a category of their own covers.
const std::vector<std::string> kCoveredCacheEntries = {"pip", "google-chrome", "chromium", "mozilla", "thumbnails"};

// The system's own entries of /tmp and /var/tmp, by whole name and by name start.
constexpr std::string_view kTempSystemNames[] = {
    ".X11-unix", ".ICE-unix", ".XIM-unix", ".font-unix", ".Test-unix",  // X11 and ICE sockets
    "snap-private-tmp",                                                // snapd's per-snap /tmp
    "lost+found",                                                      // fsck's folder of a /tmp volume
};
constexpr std::string_view kTempSystemPrefixes[] = {
    "systemd-private-",  // PrivateTmp= of running services
    "tmux-",             // tmux's socket folder
    "ssh-",              // ssh-agent's socket folder
    "krb5cc",            // Kerberos credential caches
    "serverauth.",       // startx's X authority file
    "xauth",             // display managers' X authority files
    ".xauth",
    ".s.PGSQL.",         // PostgreSQL's socket lock file
    "pulse-",            // PulseAudio's socket folder
    ".vbox-",            // VirtualBox's IPC folder
    "orbit-",            // ORBit's socket folder
    "gdm",               // the GNOME display manager
    "sddm",              // the SDDM display manager
    "lightdm",           // the LightDM display manager
};

// The system clock, or the test seam's value when it holds a whole number.
std::int64_t now_seconds() {
  if (auto v = platform::env(kTestNowVariable)) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc() && end == v->data() + v->size()) return n;
  }
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::optional<fs::path> env_path(const char* name) {
  auto v = platform::env(name);
  if (!v) return std::nullopt;
  return fs::path(*v);
}

void add(std::vector<JunkRoot>& roots, const fs::path& p) {
  roots.push_back(JunkRoot{p.string(), false, {}});
}

void add_below(std::vector<JunkRoot>& roots, const std::optional<fs::path>& base,
               std::initializer_list<const char*> parts) {
  if (!base) return;
  fs::path p = *base;
  for (const char* part : parts) p /= part;
  add(roots, p);
}

}  // namespace

std::string_view safety_text(JunkSafety safety) {
  switch (safety) {
    case JunkSafety::safe:
      return "safe";
    case JunkSafety::caution:
      return "caution";
    case JunkSafety::risky:
      return "risky";
  }
  return "safe";
}

bool temp_system_entry(std::string_view name) {
  for (auto n : kTempSystemNames) {
    if (name == n) return true;
  }
  for (auto p : kTempSystemPrefixes) {
    if (name.starts_with(p)) return true;
  }
  // The X server's display locks: ".X0-lock", ".X1024-lock".
  if (name.starts_with(".X") && name.ends_with("-lock") && name.size() > 7) {
    auto digits = name.substr(2, name.size() - 7);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::vector<JunkRoot> existing_roots(std::vector<JunkRoot> roots) {
  std::vector<JunkRoot> out;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (auto& r : roots) {
    auto st = platform::stat_path(r.path, true);
    if (!st) continue;
    if (!seen.insert({st->dev, st->ino}).second) continue;
    // The real folder is walked, so that what the scan reports reaches its items without a link.
    r.path = platform::resolve_user_path(r.path).string();
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<JunkRoot> temp_roots() {
  std::vector<fs::path> paths = {platform::temp_folder()};
  if (auto local = env_path("LOCALAPPDATA")) paths.push_back(*local / "Temp");
  // The Windows folder "C:\Windows\Temp" stands for the system-wide temporary folder here.
  if (auto system = platform::system_temp_folder()) paths.push_back(*system);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const std::int64_t busy_since = now_seconds() - kTempQuietSeconds;
  std::vector<JunkRoot> roots;
  for (const auto& p : paths) roots.push_back(JunkRoot{p.string(), true, {}, busy_since});
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> package_cache_roots() {
  std::vector<JunkRoot> roots;
  auto profile = env_path("USERPROFILE");
  if (profile) {
    add_below(roots, env_path("LOCALAPPDATA"), {"npm-cache"});
    add_below(roots, profile, {".cargo", "registry", "cache"});
    add_below(roots, profile, {"AppData", "Local", "pip", "Cache"});
  }
  auto home = platform::home_folder();
  add_below(roots, home, {".npm", "_cacache"});
  add_below(roots, platform::cache_folder(), {"pip"});
  add_below(roots, home, {".cargo", "registry", "cache"});
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> user_folder_roots() {
  std::vector<JunkRoot> roots;
  auto profile = env_path("USERPROFILE");
  add_below(roots, profile, {"Desktop"});
  add_below(roots, profile, {"Downloads"});
  add_below(roots, profile, {"Documents"});
  for (auto which : {platform::UserFolder::desktop, platform::UserFolder::download, platform::UserFolder::documents}) {
    if (auto folder = platform::user_folder(which)) add(roots, *folder);
  }
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> browser_cache_roots() {
  std::vector<JunkRoot> roots;
  auto local = env_path("LOCALAPPDATA");
  if (env_path("USERPROFILE") && local) {
    add_below(roots, local, {"Google", "Chrome", "User Data", "Default", "Cache"});
    add_below(roots, local, {"Microsoft", "Edge", "User Data", "Default", "Cache"});
    add_below(roots, local, {"Mozilla", "Firefox", "Profiles"});
  }
  auto cache = platform::cache_folder();
  add_below(roots, cache, {"google-chrome", "Default", "Cache"});
  add_below(roots, cache, {"chromium", "Default", "Cache"});
  add_below(roots, cache, {"mozilla", "firefox"});
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> app_cache_roots() {
  std::vector<JunkRoot> roots;
  if (auto cache = platform::cache_folder()) roots.push_back(JunkRoot{cache->string(), false, kCoveredCacheEntries});
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> thumbnail_roots() {
  std::vector<JunkRoot> roots;
  add_below(roots, platform::cache_folder(), {"thumbnails"});
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> log_roots() {
  std::vector<JunkRoot> roots;
  if (auto state = platform::state_folder()) add(roots, *state);
  return existing_roots(std::move(roots));
}

std::vector<JunkRoot> dev_roots() {
  std::vector<JunkRoot> roots;
  if (auto profile = env_path("USERPROFILE")) {
    for (const char* name : {"Documents", "Projects", "Developer", "dev", "code", "workspace", "repos", "src"}) {
      add(roots, *profile / name);
    }
  }
  if (auto home = platform::home_folder()) {
    for (const char* name : {"Projects", "Developer", "dev", "code", "workspace", "repos", "src"}) {
      add(roots, *home / name);
    }
  }
  return existing_roots(std::move(roots));
}

const std::vector<JunkCategory>& junk_categories() {
  static const std::vector<JunkCategory> table = {
      {"system_temp", JunkKind::whole_entries, false, {}, temp_roots, JunkSafety::safe},
      {"package_cache", JunkKind::whole_entries, false, {}, package_cache_roots, JunkSafety::safe},
      {"crash_dumps",
       JunkKind::file_patterns,
       false,
       {"*.dmp", "*.stackdump", "*.crash"},
       temp_roots,
       JunkSafety::safe},
      {"os_metadata",
       JunkKind::file_patterns,
       true,
       {"Thumbs.db", ".DS_Store", "desktop.ini", "ehthumbs.db"},
       user_folder_roots,
       JunkSafety::safe},
      {"browser_cache", JunkKind::whole_entries, false, {}, browser_cache_roots, JunkSafety::caution},
      {"app_cache", JunkKind::whole_entries, false, {}, app_cache_roots, JunkSafety::caution},
      {"thumbnails", JunkKind::whole_entries, false, {}, thumbnail_roots, JunkSafety::caution},
      {"logs", JunkKind::file_patterns, true, {"*.log"}, log_roots, JunkSafety::caution},
      {"dev_artifacts",
       JunkKind::folder_names,
       false,
       {"node_modules", "target", ".gradle", "__pycache__", ".next", "dist", "build"},
       dev_roots,
       JunkSafety::risky},
  };
  return table;
}

}  // namespace kestrav::junk_cleaner
