#pragma once
// Secure erase: three overwrite passes (0x00, 0xFF, random), each flushed to the disk, then the
// deletion. Copy-on-write file systems, snapshots and flash remapping can still keep old blocks;
// the passes reach what the file system lets a program reach.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "modules/encryptor/format.h"

namespace kestrav::encryptor {

// The file calls an overwrite pass makes, replaceable in tests.
struct EraseIo {
  std::function<platform::SysResult<platform::File>(const std::filesystem::path&)> open =
      platform::open_existing_for_writing;
  std::function<platform::SysResult<void>(const platform::File&, std::span<const std::byte>)> write =
      platform::write_all;
  std::function<platform::SysResult<void>(const platform::File&)> sync = platform::sync_data;
  std::function<std::expected<void, std::string>(std::span<std::byte>)> random;  // empty: the system's
};

// One pass over the first `size` bytes; `pass` is 0, 1 or 2.
Status overwrite_pass(const std::filesystem::path& path, std::uint64_t size, int pass, const EraseIo& io = {});

// Overwrites the file three times and deletes it. A size-0 file is deleted without being opened.
// A link fails at pass 0 (the passes do not follow links) and nothing is touched.
Status secure_erase_file(const std::filesystem::path& path, const EraseIo& io = {});

// Erases every file below `folder`, removes links as links, then removes the folders, the given
// one last. The first failure ends the walk.
Status secure_erase_tree(const std::filesystem::path& folder, const EraseIo& io = {});

}  // namespace kestrav::encryptor
