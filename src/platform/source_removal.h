#pragma once
// The removal of a file whose copy stands complete under its own name: the source of every move
// by copy (the organizer across volumes and its undo, the guarded move that rules, duplicate
// intercepts and cold migration use), and a fresh copy that is not wanted after all.
//
// The copy holds its source to one version (platform/file_copy.h), but flushing and naming a
// large copy takes a while, and another program may save the source in place meanwhile (an
// editor, a database). A look at the source followed by an unlink of its name leaves a gap in
// which such a save is lost, and an unlink removes whatever the name holds by then (a file that
// an editor saved under it by a rename). So the source goes in the narrowest form the system
// allows, through its anchored folder:
//
//   1. Its state is compared in full with the state the copy read (same_content_state: device,
//      inode, size, last-write time and change time).
//   2. A note of the step goes into the data folder (see below).
//   3. The entry is renamed within its folder to a hidden name ".{name}.{pid}-{n}.part" that no
//      other program knows (is_temporary_name: watchers and walks pass over it). What the user's
//      name holds from then on is not touched.
//   4. What the hidden name holds is compared again: the same file, with the same size and
//      last-write time. The change time cannot be compared the same way: on Linux a rename
//      stamps the renamed file's change time itself (ext4, xfs, btrfs and tmpfs do), so after it
//      the change time is the rename's own or that of a later change, and the two cannot be told
//      apart. It is compared in full in step 1, right before the rename; after the rename it only
//      may not be older than it was then (one that went back is not the state compared, whatever
//      the reason). A save between steps 1 and 4 moves the size or the last-write time; only one
//      that also set the last-write time back to the nanosecond within those few system calls,
//      through a descriptor opened before, would pass. (Where the entry is a link and its target
//      is what was copied, the target is not renamed and is compared in full after the rename.)
//   5. A match is removed (unlinkat of the hidden name). Anything else gets its user's name back,
//      and, when another file took that name meanwhile, the first free one of "{stem}_{n}{ext}"
//      (n from 1) beside it; the folder is flushed then, so that a power cut cannot leave the
//      user's newer file under the hidden name.
//
// What stays open is a write through a descriptor opened before, between the last look and the
// unlink two system calls later: no system call removes a name only while its file is unchanged.
//
// Crash safety. A kill between steps 3 and 5 leaves the file under its hidden name, beside its
// copy under the copy's name. The note (one line, written whole before the rename, in the record
// this process keeps in the data folder's "removals"; see docs/formats/removal_note.md) names the
// folder (its path and identity), the hidden name, the user's name and the file's identity and
// state; at the next start, before any command runs,
// finish_interrupted_removals gives each such file its name back (or the first free one beside
// it), which is what a kill right after the copy took its name leaves: the file whole in both
// places, which each caller already knows how to finish. The note is not flushed (nor is the
// rename): a kill keeps both, and a power cut that loses the note can only leave a hidden
// duplicate of a copy that was flushed under its name before the source was touched. So the
// removal costs no flush of its own (and, the record being one file kept open, no file made and
// removed per removal either); the callers flush the source's folder as before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/anchored_entry.h"
#include "platform/file_ops.h"

namespace kestrav::platform {

// A copied source that was not removed, and where it is now.
struct SourceKept {
  // CopyError::source_changed: the file is not the version the copy read (written since, or its
  // times set); EntryChange::entry_changed: another file is under its name (or the entry is not
  // the file the copy read); or the system's error.
  std::error_code error;
  // The name the file has now in its folder: its own, another free one when its own was taken
  // meanwhile, or its hidden name when it could get neither (its note then tries again at the
  // next start).
  std::string name;
  // Nothing was under the name (someone else removed or moved the file meanwhile): nothing was
  // touched, and the copy is now the only one.
  bool missing = false;
};

// Removes `source` (a file, or with `follow_last` a link whose target is what was copied) only
// while it is the version `copied` describes (the state the copy read from its descriptor), as
// described above. On success the name is gone; the caller flushes the folder when it needs the
// removal durable. The fault point "source-set-aside" and the pause point of the same name come
// right after the rename to the hidden name.
std::expected<void, SourceKept> remove_copied_source(const AnchoredEntry& source, const FileStat& copied,
                                                     bool follow_last = false);

// The folder the notes of removals in progress go to (the data folder's "removals", made when
// the first note is written); none (the default): no notes are written, and a kill in the middle
// leaves the hidden file to the user.
void set_removal_note_folder(std::optional<std::filesystem::path> folder);

// The notes of removals that a kill interrupted, finished at start: each hidden file a note names
// gets its name back, or the first free one beside it ("{stem}_{n}{ext}"), when the folder is
// still the folder the note names (device and inode), the hidden name still holds the file the
// note names (device, inode and, where both have one, birth time; where not, also its size and
// last-write time), and the file was not removed.
// A note is dropped when its file got a name, or when the hidden name is gone or holds another
// file (which is left alone); it stays, for the next start, when its folder cannot be reached or
// is another folder now, or the rename fails. Runs before any command (nothing else is removed
// meanwhile).
struct RemovalRecovery {
  std::uint64_t named = 0;  // files given a name again
  // A note that stays: the hidden file's path and why it could not get its name.
  struct Kept {
    std::string hidden;
    std::string reason;
  };
  std::vector<Kept> kept;
};
RemovalRecovery finish_interrupted_removals();

}  // namespace kestrav::platform
