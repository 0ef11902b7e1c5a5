#pragma once
// Secure erase: three overwrite passes (0x00, 0xFF, random), each flushed to the disk, then the
// deletion. Copy-on-write file systems, snapshots and flash remapping can still keep old blocks;
// the passes reach what the file system lets a program reach.
//
// An erase keeps to the file it checked. The path is anchored once (platform::AnchoredEntry: no
// link on the way to it); protection (by the path's spelling and by what the file is) and the
// file's link count are checked on the anchored entry; every pass writes through the one
// descriptor opened then (links not followed); and the entry removed is that same file (device
// and inode) in that same folder. Between the passes and before the removal the path is anchored
// again: a folder on it that became a link, or another folder or file under its name, stops the
// erase with PATH_CHANGED, so that nothing is removed outside the path. A file with other names
// (hard links) is never overwritten: its content is theirs too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "modules/encryptor/format.h"
#include "platform/anchored_entry.h"

namespace kestrav::encryptor {

// The file calls an overwrite pass makes, replaceable in tests.
struct EraseIo {
  std::function<platform::SysResult<platform::File>(const platform::AnchoredEntry&)> open =
      [](const platform::AnchoredEntry& entry) { return entry.open_for_writing(); };
  std::function<platform::SysResult<void>(const platform::File&, std::span<const std::byte>)> write =
      platform::write_all;
  std::function<platform::SysResult<void>(const platform::File&)> sync = platform::sync_data;
  std::function<std::expected<void, std::string>(std::span<std::byte>)> random;  // empty: the system's
};

// One pass over the first `size` bytes of an open file; `pass` is 0, 1 or 2.
Status overwrite_pass(const platform::File& file, std::uint64_t size, int pass, const EraseIo& io = {});

// Overwrites the file three times and deletes it. A size-0 file is deleted without being opened.
// A link, a folder, a protected file (under any of its names) and a file with other names are
// refused before anything is written.
Status secure_erase_file(const std::filesystem::path& path, const EraseIo& io = {});

// Erases every file below `folder`, removes links as links, then removes the folders, the given
// one last; all by descriptors below the anchored folder. The whole tree is checked first
// (protected items, files with other names, other file systems inside it): a refusal there
// leaves it untouched. Otherwise the first failure ends the walk.
Status secure_erase_tree(const std::filesystem::path& folder, const EraseIo& io = {});

}  // namespace kestrav::encryptor
