#pragma once
// Secure erase: three overwrite passes (0x00, 0xFF, random), each flushed to the disk, then the
// deletion. Copy-on-write file systems, snapshots and flash remapping can still keep old blocks;
// the passes reach what the file system lets a program reach.
//
// An erase keeps to the file it checked. The path is anchored once (platform::AnchoredEntry: no
// link on the way to it); protection (by the path's spelling and by what the file is) and the
// file's link count are checked on the anchored entry; the file is opened for writing (links not
// followed) and compared with what was examined. A file with other names (hard links) is never
// overwritten: its content is theirs too.
//
// No pass ever writes under the user's name. Before the first pass the file is given a hidden
// name in its own folder (".kestrav-erase.{pid}-{n}.part", the durable writers' form, never
// replacing anything) and the folder is flushed; the passes then write through the descriptor
// opened before, and the hidden name is removed (by the anchored folder, only while it is that
// same file). A note of the erase in progress is written durably into the program's data folder
// before the rename and removed after the removal: a kill, a crash or a power cut leaves at most
// that hidden file and its note, and the next start finishes the erase of exactly that file
// (finish_interrupted_erases), never anything else of that form.
//
// A folder erase acts on a record of what was there (a PackedTree: what the packing read, each
// entry's device, inode, birth time, size and modification time), never on a new listing: an
// entry is erased only while what stands under its name still matches the record; anything else
// stays and is named in the outcome, and a folder that is not empty afterwards stays.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modules/encryptor/format.h"
#include "platform/anchored_entry.h"

namespace kestrav::db {
class Pool;
}

namespace kestrav::encryptor {

// The file calls an overwrite pass makes, replaceable in tests, and the stop flag.
struct EraseIo {
  std::function<platform::SysResult<platform::File>(const platform::AnchoredEntry&)> open =
      [](const platform::AnchoredEntry& entry) { return entry.open_for_writing(); };
  std::function<platform::SysResult<void>(const platform::File&, std::span<const std::byte>)> write =
      platform::write_all;
  std::function<platform::SysResult<void>(const platform::File&)> sync = platform::sync_data;
  std::function<std::expected<void, std::string>(std::span<std::byte>)> random;  // empty: the system's
  // Asked between files and between the passes of a file: true ends the erase there. A file
  // whose passes had begun is removed (its content is overwritten already), nothing after it is
  // touched.
  std::function<bool()> stop_requested;
  // A folder erase tells its progress: once before the first file, then after each recorded
  // file (done of total).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// One pass over the first `size` bytes of an open file; `pass` is 0, 1 or 2.
Status overwrite_pass(const platform::File& file, std::uint64_t size, int pass, const EraseIo& io = {});

// Overwrites the file three times and deletes it. A size-0 file is deleted without being opened.
// A link, a folder, a protected file (under any of its names) and a file with other names are
// refused before anything is written. A stop between the passes still removes the file (the
// answer is success: it is gone).
Status secure_erase_file(const std::filesystem::path& path, const EraseIo& io = {});
// The same for a file that was read before (an encryption's source): erased only while what
// stands under its name is still that file as it was read (device, inode, birth time, size,
// modification time); otherwise nothing is touched and the answer is text::kChangedSinceRead.
Status secure_erase_file_as_read(const std::filesystem::path& path, const platform::FileStat& read,
                                 const EraseIo& io = {});

// What a folder erase acts on: the folder and every entry below it as they were read, in the
// order of the walk (a folder before what it holds). One small record per entry.
struct PackedItem {
  std::string name;          // one component
  std::uint32_t parent = 0;  // the index of the folder holding it plus one; 0: the root
  bool packed = true;  // false: met but not packed (a link to a folder, a device): never erased
  // The entry as the packing read it (kind other: it could not be looked at).
  platform::FileStat st;
};
struct PackedTree {
  std::filesystem::path root;  // resolved, absolute
  platform::FileStat root_stat;
  std::vector<PackedItem> items;

  // The identity of an entry as read (for its kind, a link's own attributes).
  static PackedItem item_of(std::string name, std::uint32_t parent, const platform::FileStat& st, bool packed);
};

// Records a tree as it stands now (links not followed), for an erase of a whole folder.
std::expected<PackedTree, std::string> record_tree(const std::filesystem::path& folder);

// An entry the erase left, and why.
struct LeftEntry {
  std::string path;
  // text::kArrivedAfterPacking, kChangedAfterPacking, kNotPacked; for an erase refused,
  // kProtectedReason or kOtherNamesReason
  std::string reason;
};

struct TreeOutcome {
  std::uint64_t erased = 0;  // files and links removed
  // Files that stay: the ones named in `left` and, after a stop or a failure, the recorded ones
  // not reached.
  std::uint64_t staying = 0;
  std::vector<LeftEntry> left;  // at most kLeftNamed, in the order met
  std::uint64_t left_unnamed = 0;
  bool folder_removed = false;
  bool stopped = false;
  // Refused before anything was touched: `left` names each item that may not be erased and why.
  bool refused = false;
  std::optional<std::string> failure;  // the error that ended the erase early
};

inline constexpr std::size_t kLeftNamed = 200;

// Erases what the record holds, by descriptors below the anchored root, each entry only while
// it matches its record. The whole record is checked first: protected items and files with
// other names refuse the erase (`refused`, each of them named in `left`), another file system
// inside it is the outcome's failure; either leaves everything untouched. Otherwise a failure
// ends the walk where it happened.
TreeOutcome erase_recorded(const PackedTree& tree, const EraseIo& io = {});

// The entries an erase left, as "path (reason), ..." with at most `most` of them named.
std::string named_left(const TreeOutcome& out, std::size_t most = 10);

// record_tree + erase_recorded, answering the first failure as the status.
Status secure_erase_tree(const std::filesystem::path& folder, const EraseIo& io = {});

// Where the notes of erases in progress go (the data folder's "erases"); none: no notes, the
// hidden name alone keeps a kill from leaving overwritten bytes under the user's name.
void set_erase_note_folder(std::optional<std::filesystem::path> folder);

// Finishes the erases a kill interrupted, from their notes: the hidden file a note names is
// overwritten and removed only in the folder the note records (device, inode, birth time) and
// only while it is the file the note records (device, inode, birth time, generation, size). A
// note goes once its erase is done or proven not needed: its folder was opened and is that
// folder, and the hidden name is gone or holds another file (which stays). Otherwise (the folder
// moved away, another folder made under its path, its drive not mounted, the file not writable)
// the note stays for the next start, and the answer names the hidden file and why.
struct KeptErase {
  std::string hidden;  // the hidden file's path (the note's own, when it could not be read)
  std::string reason;
};
struct EraseRecovery {
  std::uint64_t finished = 0;
  std::vector<KeptErase> kept;
};
EraseRecovery finish_interrupted_erases();

// The same at start-up: each hidden file that still holds data is named in the activity log,
// once per start, with the reason it could not be reached.
void recover_interrupted_erases(const std::shared_ptr<db::Pool>& log);

}  // namespace kestrav::encryptor
