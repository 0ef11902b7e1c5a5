#pragma once
// The shared scan record: a file found by a scan, as the front-end receives it, and the result
// field "files" that carries a list of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json.h"
#include "json/read.h"

namespace kestrav::file_guard {

// Fields in the order of the keys of its JSON object.
struct FileInfo {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> extension;  // JSON null when absent; the key is always written
  std::int64_t modified = 0;             // Unix seconds, never negative
  std::int64_t accessed = 0;             // Unix seconds, never negative
};

// The lower-cased text after the last dot of a file name; nothing for "..", a name without a
// dot, or one whose only dot is its first character. A name ending in a dot gives "".
std::optional<std::string> extension_of(std::string_view name);

// Whole seconds since 1970, rounded down; 0 for an earlier time.
std::int64_t unix_seconds(std::int64_t sec, std::int64_t nsec);

// A record from what a scan read of a file. `path` and the final name are made valid UTF-8.
FileInfo make_file_info(const std::filesystem::path& path, std::uint64_t size, std::int64_t modified_sec,
                        std::int64_t modified_nsec, std::int64_t accessed_sec, std::int64_t accessed_nsec);

// The record of the file at `path`, read from its attributes (links followed).
std::expected<FileInfo, std::error_code> file_info_for(const std::filesystem::path& path);

Json to_json(const FileInfo& info);
// The array of records in list order.
Json files_json(const std::vector<FileInfo>& files);
// Sets the key "files" of a result object.
void write_files(Json& result, const std::vector<FileInfo>& files);

// A record sent back by the front-end: the same six keys; `extension` may be missing or null.
json::Read<FileInfo> read_file_info(const Json& value);

}  // namespace kestrav::file_guard
