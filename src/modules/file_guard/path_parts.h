#pragma once
// The final name and the parent of a path, read from its text: separators repeated or at the
// end and "." components in the middle or at the end do not count, so "a/b/" and "a/b/." both
// end in "b". A path ending in ".." has no final name.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrav::file_guard {

std::optional<std::string> final_name(const std::filesystem::path& path);

// The path without its last component ("" for a single relative component); nothing for a root
// and for an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

}  // namespace kestrav::file_guard
