#pragma once
// The two ways this program writes a file so that a crash, a kill or a full disk never leaves a
// partial file under a final name:
//
// - a file replaced whole (commit): the bytes go to a hidden temporary in the target's folder,
//   which is flushed, renamed over the target, and followed by a flush of the folder. A reader
//   sees the old file or the new one.
// - a new file that appears complete under a free name (commit_new): the same temporary, flushed,
//   then given its final name without replacing anything (renameat2 with RENAME_NOREPLACE, or a
//   hard link and the removal of the temporary where the file system cannot rename that way),
//   then the folder flush. When the name was taken meanwhile, the caller's naming rule gives the
//   next one; nothing is ever claimed by an empty file.
//
// Until a commit succeeds nothing under a final name is touched, and a writer dropped without a
// commit removes its temporary. A kill leaves at most the temporary ".{name}.{pid}-{n}.part"
// beside the target (mode 0600, never a final name).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file_ops.h"

namespace kestrav::platform {

// A fresh hidden temporary name beside `target`: ".{name}.{pid}-{n}.part", the name shortened
// (at a character boundary) so that the whole stays a valid file name.
std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

// Gives the complete file at `from` the name `to` without replacing anything; both lie in one
// folder. EEXIST when `to` is taken; `from` is gone on success.
SysResult<void> link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A second name `to` for the file at `from` (link(2)); EEXIST when `to` is taken.
SysResult<void> hard_link(const std::filesystem::path& from, const std::filesystem::path& to);

// The next name to try after a taken one; nothing when the rule has no more names.
using NameSource = std::function<std::optional<std::filesystem::path>()>;

class DurableFile {
 public:
  // Creates the temporary beside `target` (O_EXCL, mode 0600, close-on-exec).
  static SysResult<DurableFile> create(const std::filesystem::path& target);

  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&&) = delete;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  const File& file() const { return file_; }
  const std::filesystem::path& temporary() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  SysResult<void> write(std::span<const std::byte> data) { return write_all(file_, data); }

  // The permission bits the file gets when it is committed; the mode a plain create would give
  // (0666 less the umask) unless set.
  void set_final_mode(std::uint32_t mode) { final_mode_ = mode; }

  // Replaces the target whole. On failure the temporary is removed and the target left as it
  // was (after a failed folder flush the new content is in place but may not be durable).
  SysResult<void> commit();

  // Gives the file the target's name, or when that is taken the next name of `next` (none: only
  // the target), never replacing anything; answers the name given. EEXIST when every name was
  // taken. On any failure the temporary is removed.
  SysResult<std::filesystem::path> commit_new(const NameSource& next = {});

  // Removes the temporary (also done by the destructor of an uncommitted writer).
  void discard();

 private:
  DurableFile(File file, std::filesystem::path temp, std::filesystem::path target)
      : file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}
  SysResult<void> seal();

  File file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::optional<std::uint32_t> final_mode_;
  bool sealed_ = false;
  bool done_ = false;
};

// Writes `bytes` as the whole new content of `path` (DurableFile::commit).
SysResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrav::platform
