#pragma once
// The organizer's file filter in its compiled form, and its wildcard matcher.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "modules/file_guard/types.h"
#include "modules/file_organizer/types.h"

namespace kestrav::file_organizer {

// The filter prepared once per run: lists trimmed of Unicode white space and lower-cased, blank
// entries dropped, extensions without their leading dots.
struct CompiledOrganizeFilter {
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::vector<std::string> excluded_dirs;
  std::unordered_set<std::string> excluded_extensions;
  std::optional<std::string> include_pattern;
  bool active = false;
};

CompiledOrganizeFilter compile_organize_filter(const OrganizeFilter& filter);

// True when the file stays in the run: sizes inclusive, then extensions, then every component
// of its path (the walked folder's own ones and the file's name included), then the pattern
// against the lower-cased name.
bool passes_organize_filter(const CompiledOrganizeFilter& filter, const file_guard::FileInfo& file);

// Whole-name match, byte by byte: "?" is any one byte (so one per UTF-8 byte), "*" any run of
// bytes; every other byte, "[" included, stands for itself. "" matches only "". Linear in
// practice: on a mismatch it only goes back to the last "*".
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace kestrav::file_organizer
