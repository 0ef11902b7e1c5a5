#pragma once
// The fixed table of junk categories and the folders each one searches.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrav::junk_cleaner {

enum class JunkKind {
  whole_entries,  // every entry directly inside a root is one item
  file_patterns,  // files whose names match a pattern
  folder_names,   // folders whose names equal one of the names
};

enum class JunkSafety { safe, caution, risky };

std::string_view safety_text(JunkSafety safety);

// One folder to search.
struct JunkRoot {
  std::string path;
  // A temporary folder, which other users and running programs write to as well. Its entries
  // count only when they are the effective user's, are no socket, pipe or device and hold none,
  // are not one of the system's own entries (temp_system_entry), and nothing in them was
  // modified or changed at or after `busy_since`: on Linux a file in use can be deleted, so age
  // is what tells a left-over from a live one.
  bool shared = false;
  // Entries of a whole-entries root that other categories cover.
  std::vector<std::string> skip_names;
  // For a shared root: Unix seconds; an entry with a modification or change time at or after it
  // is in use.
  std::int64_t busy_since = 0;
};

// How long an entry of a temporary folder must have been left alone before it is junk.
inline constexpr std::int64_t kTempQuietSeconds = 24 * 60 * 60;

// The test seam of the temporary folders' clock: Unix seconds the scan takes as "now" (change
// times cannot be set back, so tests move the clock instead). Unset: the system clock.
inline constexpr const char* kTestNowVariable = "KESTRAV_TEST_JUNK_NOW";

// Whether a name directly inside a temporary folder belongs to the system or to a running
// session (the X11 and ICE socket folders, X server locks and authority files, systemd's and
// snap's private folders, terminal-multiplexer, agent and Kerberos entries, ...), never junk.
bool temp_system_entry(std::string_view name);

using RootProvider = std::vector<JunkRoot> (*)();

struct JunkCategory {
  std::string_view id;
  JunkKind kind;
  bool descend;
  std::vector<std::string_view> patterns;
  RootProvider roots;
  JunkSafety safety;
};

// The nine categories, in the order of the scan result.
const std::vector<JunkCategory>& junk_categories();

// The providers (environment read at every call; every list already through existing_roots).
std::vector<JunkRoot> temp_roots();
std::vector<JunkRoot> package_cache_roots();
std::vector<JunkRoot> user_folder_roots();
std::vector<JunkRoot> browser_cache_roots();
std::vector<JunkRoot> app_cache_roots();
std::vector<JunkRoot> thumbnail_roots();
std::vector<JunkRoot> log_roots();
std::vector<JunkRoot> dev_roots();

// Keeps, in order, the roots whose metadata can be read (links followed), each folder once.
std::vector<JunkRoot> existing_roots(std::vector<JunkRoot> roots);

}  // namespace kestrav::junk_cleaner
