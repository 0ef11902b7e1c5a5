#pragma once
// The path-check and text-file utilities behind check_path_info, check_path_exists,
// read_text_file and write_text_file.

#include <cstdint>
#include <expected>
#include <string>

#include "json/json.h"

namespace kestrav::file_organizer {

inline constexpr std::uint64_t kMaxTextFileBytes = 64ull * 1024 * 1024;

// The whole file as UTF-8 text (a byte-order mark kept), or " {path}: {reason}".
std::expected<std::string, std::string> read_text_file_at(const std::string& path);

// Replaces the file's content through a temporary file in the same folder and a rename, so a
// failure leaves the old content whole. The file keeps its permission bits (and, where we may,
// its owner); a path that is a symbolic link writes to the link's target and the link stays.
std::expected<void, std::string> write_text_file_at(const std::string& path, const std::string& content);

// {canonical, exists, extension, is_dir, is_file, modified, size}, keys in that order.
Json path_info(const std::string& path);
bool path_exists(const std::string& path);

// The extension as check_path_info shows it: after the last dot, ASCII letters lower-cased; ""
// without a dot; a leading dot alone counts ("gitignore" for .gitignore).
std::string info_extension(std::string_view name);

}  // namespace kestrav::file_organizer
