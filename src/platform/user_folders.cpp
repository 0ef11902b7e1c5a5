/*
 * Resolves per-user and temporary folders from environment variables, with fixed fallbacks below
 * the home folder or the system's temporary paths. For the desktop, download and documents
 * folders, the configuration folder is resolved first, then its user-dirs.dirs is scanned, and the
 * fallback name applies only when the scan finds no usable entry. Folders are neither created nor
 * checked for existence here.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace kestrav::platform {
namespace fs = std::filesystem;

namespace {

// An XDG base-directory variable: used only when it holds an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
  auto v = env(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

// An absolute value in the variable wins even when there is no home; a relative one counts as
// unset.
std::optional<fs::path> base_folder(const char* variable, const fs::path& below_home) {
  if (auto v = absolute_env(variable)) return v;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / below_home;
}

struct UserDirKey {
  std::string_view variable;
  std::string_view fallback;
};

UserDirKey key_of(UserFolder which) {
  switch (which) {
    case UserFolder::desktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case UserFolder::download:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case UserFolder::documents:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
  }
  return {"", ""};
}

// Keeps "not named" apart from "turned off": the first leads to the fallback folder, the second to
// no folder at all.
enum class Named { absent, off, folder };

// The value of `variable` in a user-dirs.dirs file: NAME="$HOME/sub" or NAME="/absolute".
Named read_user_dir(const fs::path& file, std::string_view variable, const fs::path& home, fs::path& out) {
  std::ifstream in(file);
  if (!in) return Named::absent;
  Named found = Named::absent;
  std::string line;
  // The scan runs to the end of the file, so the last usable entry for a variable wins.
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#' || !l.starts_with(variable)) continue;
    l.remove_prefix(variable.size());
    if (!l.starts_with("=\"")) continue;
    l.remove_prefix(2);
    auto close = l.rfind('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(0, close);
    if (value.starts_with("$HOME")) {
      // Leading slashes go because joining an absolute path would discard `home`: "$HOME/Desk"
      // leaves "Desk", which gives home/Desk.
      std::string_view rest = value.substr(5);
      while (rest.starts_with("/")) rest.remove_prefix(1);
      if (rest.empty()) {
        found = Named::off;
        continue;
      }
      // `rest` is not empty here, so index 5 exists; "$HOMEx/a" is skipped, as its "x" continues
      // the variable name.
      if (value[5] != '/') continue;
      out = home / fs::path(std::string(rest));
      found = Named::folder;
    } else if (value.starts_with("/")) {
      out = fs::path(std::string(value));
      found = Named::folder;
    }
  }
  return found;
}

}  // namespace

std::optional<fs::path> home_folder() {
  auto v = env("HOME");
  if (!v) return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> cache_folder() { return base_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<fs::path> state_folder() { return base_folder("XDG_STATE_HOME", fs::path(".local") / "state"); }

std::optional<fs::path> user_folder(UserFolder which) {
  auto home = home_folder();
  const UserDirKey key = key_of(which);
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  if (config && home) {
    fs::path named;
    switch (read_user_dir(*config / "user-dirs.dirs", key.variable, *home, named)) {
      case Named::folder:
        return named;
      case Named::off:
        return std::nullopt;
      case Named::absent:
        break;
    }
  }
  if (!home) return std::nullopt;
  return *home / std::string(key.fallback);
}

fs::path temp_folder() {
  if (auto v = absolute_env("TMPDIR")) return *v;
  return "/tmp";
}

std::optional<fs::path> system_temp_folder() {
  // Set but empty must stay distinct from unset: the first gives nothing, the second /var/tmp.
  if (const char* v = std::getenv("KESTRAV_SYSTEM_TEMP")) {
    if (!*v) return std::nullopt;
    return fs::path(v);
  }
  return fs::path("/var/tmp");
}

}  // namespace kestrav::platform
