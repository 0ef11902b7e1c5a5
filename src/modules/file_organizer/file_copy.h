#pragma once
// The organizer's file copy: into a name that did not exist, flushed, with the source's
// permission bits, removed again on any failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kestrav::file_organizer {

// Copies the regular file at `source` into a new file at `destination` (EEXIST when anything has
// that name) and answers the bytes written. The copy gets the source's permission bits and, when
// `modified_sec` is given, that last-write time (the access time is left as the copy made it).
// On failure the new file is removed.
std::expected<std::uint64_t, std::error_code> copy_to_new_file(const std::filesystem::path& source,
                                                               const std::filesystem::path& destination,
                                                               std::optional<std::int64_t> modified_sec);

// Like copy_to_new_file, into a fresh temporary name beside `destination`
// (".{name}.{pid}-{n}.part"); answers that name and the bytes written.
struct TemporaryCopy {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};
std::expected<TemporaryCopy, std::error_code> copy_beside(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination,
                                                          std::optional<std::int64_t> modified_sec);

// A fresh temporary name beside `path`, for a file created exclusively under it.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

}  // namespace kestrav::file_organizer
