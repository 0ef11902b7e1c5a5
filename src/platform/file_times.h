#pragma once
// A file's size and times by path, creation (birth) time included where the file system keeps
// one. Links are followed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace kestrav::platform {

struct FileTimes {
  bool is_folder = false;
  bool is_file = false;  // a regular file
  std::uint64_t size = 0;
  // Whole Unix seconds, rounded down; may be negative for times before 1970.
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  // Absent when the file system does not record a birth time.
  std::optional<std::int64_t> created;
};

std::expected<FileTimes, std::error_code> file_times(const std::filesystem::path& path);

}  // namespace kestrav::platform
