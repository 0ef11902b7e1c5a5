#pragma once
// The organizer's walk: every regular file below a folder as a scan record, with the texts of
// the errors met on the way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/file_guard/types.h"

namespace kestrav::file_organizer {

// A listed file: its record (UTF-8 texts for the page) and the raw bytes of its path, through
// which the file itself is opened or moved.
struct WalkedFile {
  file_guard::FileInfo info;
  std::string raw_path;
  // Its identity as the walk saw it (0 and 0: not known).
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

struct OrganizeWalk {
  std::vector<WalkedFile> files;    // walk order: names in byte order, a subfolder's files in its place
  std::vector<std::string> errors;  // in the order met
};

// Hidden means a leading dot in the last component; no attribute is read.
bool is_hidden_entry(std::string_view path);

// Appends every file below `folder` (only its own files unless `recursive`) to `out`. Links and
// mount points are never listed or entered, nor pipes, sockets or devices; with `skip_hidden`
// hidden entries are left out with everything below them. Never fails as a whole: a folder that
// cannot be listed adds ": {path}" (access refused) or " {path}: {reason}", an entry whose
// attributes cannot be read adds ": {reason}".
void walk_organize_tree(const std::string& folder, OrganizeWalk& out, bool recursive, bool skip_hidden);

}  // namespace kestrav::file_organizer
