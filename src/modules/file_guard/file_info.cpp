// The scan record's fields, its JSON form, and display paths.

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/path_parts.h"
#include "modules/file_guard/types.h"
#include "platform/file_ops.h"
#include "platform/text_case.h"
#include "text/utf8.h"

namespace kestrav::file_guard {

// Takes what follows the last dot in lower case, so "Photo.TAR.GZ" gives "gz". A name whose only
// dot comes first, such as ".profile", has no extension, while "notes." has an empty one, which is
// not the same as none.
std::optional<std::string> extension_of(std::string_view name) {
  // The last dot of ".." is at index 1, so without this test it would pass as a name with an empty
  // extension.
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return platform::unicode_lower(name.substr(dot + 1));
}

std::int64_t unix_seconds(std::int64_t sec, std::int64_t nsec) {
  // A normalised time keeps its nanoseconds in [0, 1e9), so the seconds are already rounded down.
  if (nsec < 0) --sec;
  // Times before 1970 become 0: sec 0 with nsec -1 is first lowered to -1 and then raised to 0
  // here.
  return sec < 0 ? 0 : sec;
}

FileInfo make_file_info(const std::filesystem::path& path, std::uint64_t size, std::int64_t modified_sec,
                        std::int64_t modified_nsec, std::int64_t accessed_sec, std::int64_t accessed_nsec) {
  FileInfo info;
  info.path = text::lossy_utf8(path.native());
  info.name = text::lossy_utf8(final_name(path).value_or(""));
  info.size = size;
  // Read from the name just set, so a path without a final name has an empty name and no
  // extension.
  info.extension = extension_of(info.name);
  info.modified = unix_seconds(modified_sec, modified_nsec);
  info.accessed = unix_seconds(accessed_sec, accessed_nsec);
  return info;
}

SeenItem seen_file(const FileInfo& info) {
  // The device and inode are not filled in, because a FileInfo does not carry them.
  SeenItem seen;
  seen.kind = platform::FileKind::regular;
  seen.size = info.size;
  // A time before 1970 is recorded as 0, which says nothing about the second.
  if (info.modified > 0) seen.mtime_sec = info.modified;
  return seen;
}

std::expected<FileInfo, std::error_code> file_info_for(const std::filesystem::path& path) {
  // Links are followed here: size and times are those of the target, while the path and name stay
  // those of the link.
  auto st = platform::stat_path(path, true);
  if (!st) return std::unexpected(st.error());
  return make_file_info(path, st->size, st->mtime_sec, st->mtime_nsec, st->atime_sec, st->atime_nsec);
}

Json to_json(const FileInfo& info) {
  Json out = Json::object();
  out["path"] = info.path;
  out["name"] = info.name;
  out["size"] = info.size;
  // The key is written even without an extension, as null, which keeps "none" apart from the empty
  // extension of "notes.".
  out["extension"] = info.extension ? Json(*info.extension) : Json(nullptr);
  out["modified"] = info.modified;
  out["accessed"] = info.accessed;
  return out;
}

Json files_json(const std::vector<FileInfo>& files) {
  Json out = Json::array();
  for (const auto& f : files) out.push_back(to_json(f));
  return out;
}

void write_files(Json& result, const std::vector<FileInfo>& files) { result["files"] = files_json(files); }

json::Read<FileInfo> read_file_info(const Json& value) {
  json::Record r(value, "FileInfo");
  FileInfo info;
  info.path = r.get<std::string>("path");
  info.name = r.get<std::string>("name");
  info.size = r.get<std::uint64_t>("size");
  info.extension = r.get_opt<std::string>("extension");
  info.modified = r.get<std::int64_t>("modified");
  info.accessed = r.get<std::int64_t>("accessed");
  return r.finish(std::move(info));
}

std::string to_display_path(std::string_view path) {
  constexpr std::string_view kLong = "\\\\?\\";
  constexpr std::string_view kUnc = "UNC\\";
  if (path.starts_with(kLong)) {
    std::string_view rest = path.substr(kLong.size());
    // The UNC form must be tested before the plain one: "\\?\UNC\srv\share" becomes "\\srv\share",
    // while "\\?\C:\a" merely loses its prefix and becomes "C:\a".
    if (rest.starts_with(kUnc)) return "\\\\" + std::string(rest.substr(kUnc.size()));
    return std::string(rest);
  }
  return std::string(path);
}

}  // namespace kestrav::file_guard
