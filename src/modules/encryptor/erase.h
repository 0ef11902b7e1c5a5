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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modules/encryptor/format.h"
#include "platform/anchored_entry.h"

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
  std::string reason;  // text::kArrivedAfterPacking, kChangedAfterPacking, kNotPacked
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
  std::optional<std::string> failure;  // the error that ended the erase early
};

inline constexpr std::size_t kLeftNamed = 200;

// Erases what the record holds, by descriptors below the anchored root, each entry only while
// it matches its record. The whole record is checked first (protected items, files with other
// names, other file systems inside it): a refusal there leaves everything untouched and is the
// outcome's failure. Otherwise a failure ends the walk where it happened.
TreeOutcome erase_recorded(const PackedTree& tree, const EraseIo& io = {});

// record_tree + erase_recorded, answering the first failure as the status.
Status secure_erase_tree(const std::filesystem::path& folder, const EraseIo& io = {});

// Where the notes of erases in progress go (the data folder's "erases"); none: no notes, the
// hidden name alone keeps a kill from leaving overwritten bytes under the user's name.
void set_erase_note_folder(std::optional<std::filesystem::path> folder);

// Finishes the erases a kill interrupted, from their notes: the hidden file a note names is
// overwritten and removed only while it is the file the note records (device, inode, birth
// time); a note whose file is gone or is another file is dropped, and that file stays. Answers
// the number of files finished.
std::uint64_t finish_interrupted_erases();

}  // namespace kestrav::encryptor
