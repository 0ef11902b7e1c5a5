// The file filter: compiling it once per run, and testing one file against it.

#include "modules/file_organizer/filter.h"

#include "platform/text_case.h"
#include "text/trim.h"

namespace kestrav::file_organizer {

CompiledOrganizeFilter compile_organize_filter(const OrganizeFilter& filter) {
  CompiledOrganizeFilter out;
  out.min_size = filter.min_size;
  out.max_size = filter.max_size;
  for (const auto& dir : filter.exclude_dirs) {
    std::string entry = platform::unicode_lower(text::trim_unicode_space(dir));
    if (!entry.empty()) out.excluded_dirs.push_back(std::move(entry));
  }
  for (const auto& ext : filter.exclude_extensions) {
    std::string_view trimmed = text::trim_unicode_space(ext);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    std::string entry = platform::unicode_lower(trimmed);
    if (!entry.empty()) out.excluded_extensions.insert(std::move(entry));
  }
  if (filter.include_glob) {
    std::string pattern = platform::unicode_lower(text::trim_unicode_space(*filter.include_glob));
    if (!pattern.empty()) out.include_pattern = std::move(pattern);
  }
  out.active = out.min_size || out.max_size || !out.excluded_dirs.empty() || !out.excluded_extensions.empty() ||
               out.include_pattern;
  return out;
}

namespace {

// The components of a path as texts: "/" for the root, then every name between separators
// ("." and ".." as they stand).
bool any_component_in(std::string_view path, const std::vector<std::string>& names) {
  auto listed = [&](std::string_view component) {
    std::string lower = platform::unicode_lower(component);
    for (const auto& n : names) {
      if (n == lower) return true;
    }
    return false;
  };
  if (path.starts_with('/') && listed("/")) return true;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > i && listed(path.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

}  // namespace

bool passes_organize_filter(const CompiledOrganizeFilter& filter, const file_guard::FileInfo& file) {
  if (!filter.active) return true;
  if (filter.min_size && file.size < *filter.min_size) return false;
  if (filter.max_size && file.size > *filter.max_size) return false;
  if (!filter.excluded_extensions.empty()) {
    std::string ext = platform::unicode_lower(file.extension.value_or(""));
    if (filter.excluded_extensions.contains(ext)) return false;
  }
  if (!filter.excluded_dirs.empty() && any_component_in(file.path, filter.excluded_dirs)) return false;
  if (filter.include_pattern) return wildcard_match(*filter.include_pattern, platform::unicode_lower(file.name));
  return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // position of the last "*" seen
  std::size_t resume = 0;                     // where in the name that "*" would take the next byte
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Let the last "*" swallow one more byte and try again from just after it. Going back to
      // an earlier "*" can never help: the last one can already absorb anything it could.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kestrav::file_organizer
