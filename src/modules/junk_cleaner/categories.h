#pragma once
// The fixed table of junk categories and the folders each one searches.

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
  // A folder other users write to as well (a temporary folder): only entries of the effective
  // user count, and never a socket, pipe or device.
  bool shared = false;
  // Entries of a whole-entries root that other categories cover.
  std::vector<std::string> skip_names;
};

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
