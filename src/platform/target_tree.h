#pragma once
// The folders a command writes into.
//
// A run that copies or moves many files into a target (a rule's target, the organizer's output
// tree, the cold-file archive) must never be led out of it by a link: one already below the
// target when the run starts, or one swapped in while the run is busy with a large copy. So the
// target is resolved once, when the run starts (the links of the user's own path are followed
// then, as everywhere), opened without following links, and every folder below it is created
// and entered relative to that descriptor, one component at a time, never through a link. A
// writer then makes its temporary and its final name relative to the folder it was handed
// (DurableFile::create_in, AnchoredEntry::move_to), so the file lands in the folder that was
// checked or nowhere.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/anchored_entry.h"
#include "platform/file_ops.h"

namespace kestrav::platform {

// A folder a command writes into: opened without following links (O_PATH), with its absolute path.
class TargetFolder {
 public:
  const File& folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }
  // The entry `name` (a single component) inside it, anchored to this folder's descriptor.
  SysResult<AnchoredEntry> entry(const std::string& name) const;
  // Another descriptor of the same folder.
  SysResult<TargetFolder> duplicate() const;

 private:
  friend class TargetTree;
  TargetFolder(File folder, std::filesystem::path path) : folder_(std::move(folder)), path_(std::move(path)) {}

  File folder_;
  std::filesystem::path path_;
};

class TargetTree {
 public:
  // Resolves `root` once (resolve_user_path: the links the user's path holds now are followed),
  // creates it with its parents when it is missing and `create` says so, opens it without
  // following links and keeps its identity. A root that is not a folder fails with ENOTDIR.
  static SysResult<TargetTree> open(const std::filesystem::path& root, bool create = true);

  // The resolved root, absolute and folded.
  const std::filesystem::path& root() const { return root_; }

  // The folder `folder`: an absolute path at or below root(), or a path relative to it. The
  // root is checked to be still the folder that was opened (its path opened again without
  // links: link_in_path when a folder on it is a link now, folder_changed when it leads to
  // another folder), then every component below is entered relative to the root's descriptor
  // without following links, and created (0777 less the umask) when it is missing and `create`
  // says so. A component that is a link fails with link_in_path, one that is no folder with
  // ENOTDIR, a path outside the root ("..", another folder) with EXDEV.
  SysResult<TargetFolder> folder(const std::filesystem::path& folder, bool create = true) const;

  // Whether `folder` is still the folder its path leads to: the path entered again from the root
  // without links (nothing created), and the same device and inode found there. The errors are
  // folder()'s, and folder_changed when another folder stands at the path now.
  SysResult<void> still_leads_to(const TargetFolder& folder) const;

  // Whether `path` (absolute) is the root or lies below it, by its text.
  bool contains(const std::filesystem::path& path) const;

 private:
  TargetTree(File root_folder, std::filesystem::path root, std::uint64_t dev, std::uint64_t ino)
      : root_folder_(std::move(root_folder)), root_(std::move(root)), dev_(dev), ino_(ino) {}

  File root_folder_;
  std::filesystem::path root_;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
};

}  // namespace kestrav::platform
