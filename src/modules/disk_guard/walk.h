#pragma once
// The filtered walk shared by the duplicate scan and the cold-file scan.
//
// The folder filter is a raw byte prefix, case-sensitive and blind to separators, tested on the
// root and on every folder before it is entered ("" skips everything; ".../tmp" skips
// ".../tmp2" too). The extension filter holds lower-cased extensions without leading dots. Only
// regular files are recorded; links, mount points, pipes and devices never are.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "modules/file_guard/types.h"
#include "platform/file_ops.h"

namespace kestrav::disk_guard {

inline constexpr std::size_t kWalkCap = 1'000'000;

struct WalkFilters {
  std::vector<std::string> folders;
  std::unordered_set<std::string> extensions;
};

// The filters of a request's `exclude_dirs` (taken as sent) and `exclude_extensions` (leading
// dots removed, Unicode lower-cased).
WalkFilters make_filters(const std::vector<std::string>& exclude_dirs,
                         const std::vector<std::string>& exclude_extensions);

// A recorded file with what the listing said beyond its record.
struct WalkedFile {
  file_guard::FileInfo info;
  std::string raw_path;  // the bytes to open the file with, when they differ from info.path
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<platform::BirthTime> btime;  // where the file system reports it
  std::int64_t changed = 0;                  // the inode's change time, whole seconds

  const std::string& open_path() const { return raw_path.empty() ? info.path : raw_path; }
};

// Appends the files below `root` (only those directly in it unless `recursive`) to `files` in
// depth-first pre-order, and a text for each folder or entry that could not be read to
// `errors`. Reads no new folder once `files` holds `cap` records (a folder being read is
// finished, so the list can end a little above it). `on_file`, when set, is called with each
// record as soon as it is appended (on the calling thread), so that a scan can start on the
// files before the walk is through.
void walk_files_filtered(const std::string& root, std::vector<WalkedFile>& files, std::vector<std::string>& errors,
                         const WalkFilters& filters, bool recursive, std::size_t cap = kWalkCap,
                         const std::function<void(const WalkedFile&)>& on_file = {});

}  // namespace kestrav::disk_guard
