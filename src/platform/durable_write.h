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
//
// A writer opens the target's folder once, when it is created, and makes, renames and removes
// its temporary relative to that descriptor: the file is named in the folder that holds its
// temporary, even when a folder on the path is swapped meanwhile. A writer into a target tree
// is handed a folder that was opened without following links (create_in).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_ops.h"


namespace kestrav::platform {

class TargetFolder;

// A fresh hidden temporary name beside `target`: ".{name}.{pid}-{n}.part", the name shortened
// (at a character boundary) so that the whole stays a valid file name.
std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

// Whether a file name has that form (of this process or an earlier one): the program's own
// temporaries, the erase's hidden names ".kestrav-erase.{pid}-{n}.part" among them, which
// watchers and scans leave alone.
bool is_temporary_name(std::string_view name);

// Gives the complete file at `from` the name `to` without replacing anything; both lie in one
// folder. EEXIST when `to` is taken; `from` is gone on success.
SysResult<void> link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A second name `to` for the file at `from` (link(2)); EEXIST when `to` is taken.
SysResult<void> hard_link(const std::filesystem::path& from, const std::filesystem::path& to);

// The next name to try after a taken one; nothing when the rule has no more names.
using NameSource = std::function<std::optional<std::filesystem::path>()>;

class DurableFile {
 public:
  // Creates the temporary beside `target` (O_EXCL, mode 0600, close-on-exec). The target's
  // folder is opened once, here, through the links its path holds now.
  static SysResult<DurableFile> create(const std::filesystem::path& target);
  // The same inside a folder of a target tree: `name` is a single component, and every name
  // of commit_new's source must lie in that same folder (EXDEV otherwise).
  static SysResult<DurableFile> create_in(const TargetFolder& folder, const std::string& name);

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
  // `check`, when given, is called right before the rename with the target's attributes as
  // they are then (links not followed; nothing when no file has the name): an error keeps the
  // target, removes the temporary and is the answer.
  using TargetCheck = std::function<SysResult<void>(const std::optional<FileStat>& now)>;
  SysResult<void> commit(const TargetCheck& check = {});

  // Gives the file the target's name, or when that is taken the next name of `next` (none: only
  // the target), never replacing anything; answers the name given. EEXIST when every name was
  // taken. On any failure the temporary is removed.
  SysResult<std::filesystem::path> commit_new(const NameSource& next = {});

  // Removes the temporary (also done by the destructor of an uncommitted writer).
  void discard();

 private:
  DurableFile(File folder, File file, std::filesystem::path temp, std::filesystem::path target)
      : folder_(std::move(folder)), file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}
  static SysResult<DurableFile> create_at(File folder, const std::filesystem::path& target);
  SysResult<void> seal();
  SysResult<void> sync_folder_entries() const;

  File folder_;  // the folder of the temporary and of every final name
  File file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::optional<std::uint32_t> final_mode_;
  bool sealed_ = false;
  bool done_ = false;
};

// Writes `bytes` as the whole new content of `path` (DurableFile::commit).
SysResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// A record that grows by whole lines, for what must be on disk before each of many steps and is
// too small to rewrite a file for: each append is one write(2) of one line with O_APPEND,
// followed by a flush of the file's data. The file is created (0600, a link as its name refused)
// or emptied on the first append, and its folder flushed then. A kill after an append leaves
// the line whole; a power loss during one can leave only the last line partial, which readers
// skip.
class AppendRecord {
 public:
  explicit AppendRecord(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // Appends `line` and a line break, flushed.
  SysResult<void> append(std::string_view line);
  // Closes and removes the record (a missing file is no error).
  SysResult<void> remove();

 private:
  std::filesystem::path path_;
  File file_;
};

}  // namespace kestrav::platform
