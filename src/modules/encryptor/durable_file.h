#pragma once
// Writes a file so that a crash or a failure never leaves it half written: the bytes go to a
// private temporary in the target's folder, which is flushed to the disk, renamed over the
// target and followed by a flush of the folder. Until commit() succeeds the target is untouched,
// and a writer dropped without a commit removes its temporary.

#include <filesystem>
#include <span>

#include "platform/file_ops.h"

namespace kestrav::encryptor {

class DurableFile {
 public:
  // Creates the temporary beside `target` (mode 0600 while it is written).
  static platform::SysResult<DurableFile> create(const std::filesystem::path& target);

  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&&) = delete;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  const platform::File& file() const { return file_; }
  const std::filesystem::path& temporary() const { return temp_; }
  platform::SysResult<void> write(std::span<const std::byte> data) { return platform::write_all(file_, data); }

  // Flushes the data, gives the file the mode a plain create would, renames it over the target
  // and flushes the folder. On failure the temporary is removed and the target left as it was
  // (after a failed folder flush the new content is in place but may not be durable).
  platform::SysResult<void> commit();

 private:
  DurableFile(platform::File file, std::filesystem::path temp, std::filesystem::path target)
      : file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}
  void discard();

  platform::File file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  bool done_ = false;
};

// The folder that holds `path`: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

}  // namespace kestrav::encryptor
