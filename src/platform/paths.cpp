/*
 * Finds the per-user data folder from the environment, falling back to the user database for the
 * home directory when HOME is missing.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrav::platform {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // Set but empty counts as unset, so an empty APPDATA falls through to XDG_DATA_HOME.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto v = env("APPDATA")) return std::filesystem::path(*v);
  if (auto v = env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  std::optional<std::string> home = env("HOME");
  if (!home) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share";
}

}  // namespace kestrav::platform
