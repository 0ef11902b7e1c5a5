#pragma once
// Change notifications for folders (inotify on Linux). One inotify instance and one reader
// thread serve every watch in the process; each watch has an ordered queue of its own and a
// handler thread that takes the notifications one after another.
//
// Kinds: a new entry (or one moved in from outside the watch) is `created`; a change of content
// or attributes is `modified`; a rename inside one folder gives one `modified` notification
// naming the old and the new path; a move between two folders of one watch is `removed` plus
// `created`; a deleted entry, or one moved out of the watch, is `removed`.
//
// A change of attributes, or a close after writing, that left the entry's size, last-write time,
// inode, mode and owner as the watch last saw them (only its access time moved, as when a backup
// tool sets both times back after reading) is no notification. Reads and `touch -a` give no
// notification of the kinds watched at all.
//
// A watch keeps to its folder's path: when the folder goes (removed, moved away, its file system
// unmounted, or its path leading elsewhere), the watch reports `gone` naming it, and as soon as
// a folder stands at the path again (looked up afresh) it watches that one, reports `back`
// naming it, and then `created` for every entry already in it.
//
// A recursive watch covers the tree as it stands at the start and every folder that appears in
// it later: a folder created inside gets its watch at once, and `created` is reported for the
// entries that reached it before the watch did (nested ones too).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrav::platform {

enum class ChangeKind { created, modified, removed, other, gone, back };

struct ChangeEvent {
  ChangeKind kind = ChangeKind::other;
  std::vector<std::filesystem::path> paths;
  bool operator==(const ChangeEvent&) const = default;
};

using ChangeHandler = std::function<void(const ChangeEvent&)>;

// A live watch. Destroying it stops delivery at once and waits until a notification that its
// handler is handling at that moment is finished (so that nothing the handler uses is gone while
// it runs); a handler that destroys its own watch does not wait for itself. The handler's thread
// then ends (it is never joined).
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// Starts watching `folder` (with all sub-folders when `recursive`). Fails with the system's
// description when the folder cannot be watched. `locate`, when given, answers the path to
// watch once the folder went (so that a link the user's path holds is followed afresh); an empty
// answer, or none given, keeps `folder`.
std::expected<std::unique_ptr<FolderWatch>, std::string> watch_folder(const std::filesystem::path& folder,
                                                                      bool recursive, ChangeHandler handler,
                                                                      std::function<std::filesystem::path()> locate = {});

}  // namespace kestrav::platform
