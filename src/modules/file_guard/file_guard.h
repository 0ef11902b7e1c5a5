#pragma once
// The guarded file layer: moves, copies and deletes single files for the feature modules without
// ever overwriting a file, without touching a file that another program still has open, and never
// into a target folder inside the source. Every operation blocks; call it from a blocking job.
//
// Each failure is one error text, an upper-case code, a colon, a blank and a detail (see
// messages.h). A path inside an error text is the path as the caller passed it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modules/file_guard/types.h"
#include "platform/anchored_entry.h"
#include "platform/file_copy.h"
#include "platform/target_tree.h"

namespace kestrav::file_guard {

using Path = std::filesystem::path;
using Status = std::expected<void, std::string>;
template <class T>
using Outcome = std::expected<T, std::string>;

// How `wait_until_stable` polls. The defaults are the rule: 30 seconds, a poll each half second.
// Tests shorten them; `sleep` (if set) replaces the pause between two polls.
struct StablePolicy {
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds interval{500};
  std::function<void(std::chrono::milliseconds)> sleep;
  // The stop or cancel token of the task that waits: once it answers true, the wait ends within
  // a poll with WAIT_CANCELLED and the file is left as it is.
  std::function<bool()> cancelled;
  // When set, the wait for a path that it watches is its answer (see StableWatch); nothing
  // (std::nullopt) for a path that it does not watch, which then waits on its own.
  std::function<std::optional<Status>(const Path&)> watched;
};

// What a scan recorded of an item. The guarded deletes and moves reach every item through its
// folders without following a link (a folder on the path that is a link now refuses the action
// with PATH_CHANGED, naming the path), and act on it only while it matches what is recorded
// here; nothing recorded: any item of that name.
using SeenItem = platform::SeenEntry;

// The refusal of an action whose path changed (`ec` an EntryChange error): PATH_CHANGED with the
// path as the caller passed it and what changed (for a link on the path, the folder that is a
// link now); "since the scan" unless `seen` says the command scanned nothing.
std::string path_changed_text(const Path& path, const std::error_code& ec, const SeenItem& seen = {});

// What a command that scanned nothing knows of the items it acts on: any item of the name,
// reached from the real paths the command resolved when it started.
SeenItem seen_since_start();

// A scanned file as its record describes it: a regular file of its size, and of its last-write
// second when that lies after 1970.
SeenItem seen_file(const FileInfo& info);

// Knobs of a copy or move; callers leave them at their defaults. The token of `stable` also ends a
// copy between two chunks (COPY_CANCELLED), and so does the program's exit. `after_chunk` is called with
// the running byte count after each chunk has been written to the destination. `source_seen`
// is what the caller's scan saw of the source. `copied`, when set, is told the source's state
// that a copy (`safe_copy`, `safe_copy_over`) read, once that copy stands under its name.
// `source_changed` says that the caller knows the source changed since it was last copied: a
// rule's copy then does not take a target of the same size and last-write second for it.
struct GuardOptions {
  StablePolicy stable;
  std::function<void(std::uint64_t)> after_chunk;
  SeenItem source_seen;
  std::function<void(const platform::FileStat&)> copied;
  bool source_changed = false;
};

inline constexpr std::size_t kCopyBufferSize = platform::kCopyChunk;
inline constexpr int kMaxNumberedNames = 9999;

// The absolute form of a path, through which every file-system call goes: an absolute path comes
// back unchanged, a relative one is joined onto the current folder ("." when that cannot be
// read). Nothing is resolved and no case is changed. Never fails.
Path to_long_path(const Path& path);

// True when the regular file at `path` opens and no other descriptor, in this process or any
// other, has it open. A folder, a device, a pipe and a missing file answer false. Where the file
// system cannot tell (no lease support, or another user's file without the right to test it)
// the file counts as unlocked.
bool is_file_unlocked(const Path& path);

// Waits until the file's size has stayed the same over two consecutive polls with the file
// unlocked each time (about one second for an untouched file). A link answers at once. A file
// that vanishes stops the wait at once with FILE_NOT_FOUND. A wait whose policy's token is
// cancelled, or any wait once end_stable_waits() was called, ends within a poll (a pause is cut
// short) with WAIT_CANCELLED.
Status wait_until_stable(const Path& path, const StablePolicy& policy = {});

// Whether an error text is that of an action its task's stop ended, while it waited for a stable
// file (WAIT_CANCELLED) or during its copy (COPY_CANCELLED): the task stops, nothing failed, and
// the file is as it was.
bool is_stopped(std::string_view error);

// Whether an error text is that of a copy whose source changed while it was copied (another
// program saved it meanwhile): no copy was left under any name and the source is as that program
// left it, so a caller may wait for the file to be quiet and try once more.
bool changed_while_copied(std::string_view error);

// Ends every wait for a stable file of the process, now and from now on, as a cancellation: the
// program is exiting. Never undone.
void end_stable_waits();

// The stability waits of many files at once, for a run that handles them one after the other:
// each wait polls, besides its own file, the files whose waits come next (in the order they were
// added), so that their quiet polls are behind them when their turn comes, and a run over N quiet
// files costs about one wait instead of N. Each file's test is wait_until_stable's (two
// consecutive polls that see the size unchanged and the file unlocked, the polls `interval`
// apart or more), and so are its deadline, which starts when its own wait begins, its
// cancellation and its texts. A file whose test passed before its turn is polled once more then,
// and starts over if that poll sees a change. One thread at a time.
class StableWatch {
 public:
  explicit StableWatch(StablePolicy policy) : policy_(std::move(policy)) {}
  StableWatch(const StableWatch&) = delete;
  StableWatch& operator=(const StableWatch&) = delete;

  // A file whose wait will be asked for, in the order of the waits. Also from the policy's
  // `sleep` during a wait (the same thread): the files added then are polled from the next poll.
  void add(const Path& path);
  // The outcome of wait_until_stable(path) for a watched path (after its link and presence
  // checks), or nothing for a path that is not watched.
  std::optional<Status> wait(const Path& path);
  // The watch's policy, whose waits go through this watch (which must outlive its use).
  StablePolicy policy();

 private:
  struct Entry {
    Path path;
    Path long_path;
    std::optional<std::uint64_t> last_size;
    bool quiet = false;   // the poll before saw the size unchanged and the file unlocked
    bool passed = false;  // the test passed before the file's turn
  };
  void pause() const;

  StablePolicy policy_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The folder exists afterwards (with its parents). Fails when the path names something that is
// not a folder, or when it cannot be created.
Status ensure_dir(const Path& folder);

// The Windows file-name rules, applied to one path component.
Status validate_file_name(std::string_view name);

// The free-name rule for `source`'s file name inside `target_folder`: the name itself, then
// name_1.ext, name_2.ext ... up to name_9999.ext (numbered names the file-name rules refuse are
// left out). Nothing is claimed: a writer gives its complete file one of these names without
// replacing anything and takes the next one when a name is taken.
class FreeNames {
 public:
  const Path& first() const { return first_; }
  // The candidate after the last one answered (first() excluded); nothing after the last number.
  std::optional<Path> next();
  // The same as a callable, for the durable writers (shares this object's position).
  std::function<std::optional<Path>()> source();

 private:
  friend Outcome<FreeNames> free_names(const Path& source, const Path& target_folder);
  struct State {
    Path folder;
    std::string stem;
    std::string extension;  // with its dot
    int number = 0;
  };
  Path first_;
  std::shared_ptr<State> state_;
};

// Fails for a source without a valid final name (INVALID_PATH, the file-name rules' texts).
Outcome<FreeNames> free_names(const Path& source, const Path& target_folder);

// The first name of that rule that nothing holds right now (not reserved: see FreeNames), or
// DEST_CONFLICT when every one is taken.
Outcome<Path> unique_destination(const Path& source, const Path& target_folder);

// Copies `source` over `destination` (created or truncated; a link at the destination is not
// followed) and answers the number of bytes written. A read or write failure deletes the
// destination. The destination is not flushed to the disk.
Outcome<std::uint64_t> copy_in_chunks(const Path& source, const Path& destination);

// Copies a stable source into `target_folder` under a free name; answers the copy's path. The
// copy is written to a hidden temporary there, checked for length and flushed, and only then
// given its name: no failure or kill leaves a partial file under a name of the rule. Every copy
// here holds one version of its source (platform/file_copy.h): a source that changed while it was
// copied fails with "COPY_VERIFY_FAILED: source modified during copy: {}" and leaves no copy.
Outcome<Path> safe_copy(const Path& source, const Path& target_folder, const GuardOptions& options = {});

// Replaces the existing file `destination` with a copy of a stable source, so that a failure
// never leaves neither version: the bytes go to a hidden temporary beside the destination, are
// checked for length, flushed (stamped with the source's last-write time when
// `preserve_timestamps`) and only then renamed over it. A failure removes the temporary and
// leaves the old file whole. Answers the destination; the failure texts are safe_copy's.
Outcome<Path> safe_copy_over(const Path& source, const Path& destination, bool preserve_timestamps,
                             const GuardOptions& options = {});

// Moves a stable source into `target_folder` under a free name; answers the new path. A rename
// that replaces nothing when the file system allows it; otherwise a copy into a hidden temporary
// that is checked (size, and the source unchanged since the copy began), flushed and given its
// free name (the folder flushed too) before the source is deleted. The source is anchored
// (see SeenItem) and checked again right before it is renamed, and the rename, the checks of the
// copy's source and its removal all act in the folder that was checked. No failure or kill
// leaves the file in none of the two places, or partial under a final name.
Outcome<Path> safe_move(const Path& source, const Path& target_folder, bool preserve_timestamps,
                        const GuardOptions& options = {});

// ---- Into a target tree ----------------------------------------------------------------------
// The same copies and moves into a folder of a platform::TargetTree, which the run resolved and
// anchored when it started: the temporary, the final name and the rename are made relative to
// that folder's descriptor, so nothing lands outside the folder that was checked. The path-based
// forms above resolve and anchor their folder when they are called.

Outcome<Path> safe_copy(const Path& source, const platform::TargetFolder& into, const GuardOptions& options = {});
Outcome<Path> safe_move(const Path& source, const platform::TargetFolder& into, bool preserve_timestamps,
                        const GuardOptions& options = {});

// A move onto another file system that was ended (a kill) after its copy took its name and
// before its source went: the name `name` in `into` holds a regular file, another file than the
// source, whose bytes are the source's (its size first, then its content, streamed). Then the
// source, anchored, as `options.source_seen` saw it, stable and unlocked as for the move, is
// removed, and only while it is the very file compared (device, inode, birth time, size and
// last-write time unchanged since the comparison began): the move is finished, and the answer is
// the copy's path. Nothing when the name holds anything else (the source stays) or the source is
// gone; the move's
// failure texts otherwise (a stop during the wait or the comparison: is_stopped).
Outcome<std::optional<Path>> finish_interrupted_move(const Path& source, const platform::TargetFolder& into,
                                                     const std::string& name, const GuardOptions& options = {});

// The last test of a replace, made right before the copy is renamed over the existing file,
// given that file's attributes as they are then (links not followed): an error text keeps the
// file, discards the copy and is the answer. A replace decides here, not when its copy began.
using ReplaceCheck = std::function<Status(const platform::FileStat& now)>;

// safe_copy_over of `name` in `into`. The protection test and `check` run right before the
// rename (the pause point "target-before-replace" comes just before them); a name that nothing
// holds by then is simply given.
Outcome<Path> safe_copy_over(const Path& source, const platform::TargetFolder& into, const std::string& name,
                             bool preserve_timestamps, const ReplaceCheck& check, const GuardOptions& options = {});

// Deletes one file (or link) permanently, unless another descriptor has it open.
Status safe_remove_file(const Path& path, const SeenItem& seen = {});

// ---- Protected paths -------------------------------------------------------------------------

// The lookup key of a path: back-slashes become '/', every trailing '/' goes, and the text is
// lower-cased by the Unicode mapping. Nothing else changes.
std::string normalize_protected_path(std::string_view path);

// The canonical form of a path for the protection test: made absolute, "." and ".." and
// repeated or trailing separators folded, the folder holding it resolved through its links (as
// far as it exists), and the final name kept as written, so that a link is judged as itself.
std::string canonical_protected_form(std::string_view path);

// One protected path as the set holds it: the stored lookup key, and the key of the path's
// canonical form (empty when unknown).
struct ProtectedEntry {
  std::string key;
  std::string canonical_key;
  // The spellings under which the protected item can be looked up on the disk (its canonical
  // form and the path as given, case kept), for the test by identity; empty when unknown.
  std::vector<std::string> spellings;
};

// The entry of a path as the user gave it (the text a row's display_path holds).
ProtectedEntry protected_entry_for(std::string_view path);

// The process-wide set of protected paths behind one readers-writer lock; empty until the
// set-up step fills it. A path matches when its key or its canonical key equals an entry's key
// or an entry's canonical key.
class ProtectedPathSet {
 public:
  // Swaps in a complete new content at once: readers see the old set or the new one.
  void replace_entries(std::vector<ProtectedEntry> entries);
  void replace(std::vector<std::string> keys);
  // True when the key was not yet present.
  bool insert_entry(ProtectedEntry entry);
  bool insert(std::string key) { return insert_entry(ProtectedEntry{std::move(key), {}, {}}); }
  // True when the key was present.
  bool remove(std::string_view key);
  // Whether the key is an entry's own key.
  bool contains(std::string_view key) const;
  // Whether either key matches an entry's key or canonical key.
  bool matches(std::string_view key, std::string_view canonical_key) const;
  // Whether an entry's key or canonical key lies below either key ("/" boundary).
  bool has_below(std::string_view key, std::string_view canonical_key) const;
  // Every spelling of every entry (its key where none was given), for the test by identity.
  std::vector<std::string> spellings() const;
  std::size_t size() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using Map = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

  void add_match_locked(const std::string& key);
  void drop_match_locked(const std::string& key);

  mutable std::shared_mutex lock_;
  Map<std::string> entries_;     // key -> canonical key
  Map<std::vector<std::string>> spellings_;  // key -> the spellings it was given with
  Map<std::size_t> match_keys_;  // every key and canonical key, with the number of entries naming it
};

ProtectedPathSet& PROTECTED_PATHS();

// The writers' entry points (keys made with normalize_protected_path).
void replace_protected_entries(std::vector<ProtectedEntry> entries);
void replace_protected_paths(std::vector<std::string> keys);
bool insert_protected_entry(ProtectedEntry entry);
bool insert_protected_path(std::string key);
bool remove_protected_path(std::string_view key);

// Whether this path is protected: its key, or the key of its canonical form, matches an entry
// (a file inside a protected folder is not protected by it).
bool is_protected(const Path& path);

// Whether a protected path lies inside this folder, at any depth: deleting the folder whole would
// delete it. Same keys as is_protected, compared as a prefix followed by "/".
bool has_protected_below(const Path& path);

// PROTECTED_FILE, naming the path as given, when the path is protected; every remover of a
// user's file asks this before it writes or removes anything.
Status refuse_protected(const Path& path);

// The same for a folder that goes whole: PROTECTED_FILE when the folder or anything at any
// depth inside it is protected.
Status refuse_protected_tree(const Path& folder);

// The protected items as they are on the disk now: the device, inode and birth time (where the
// file system reports it) of every protected path that exists (links not followed). An item is
// the same file under any of its names, so an action that writes a file's bytes asks this as well
// as the spelling of its path; a file made under a protected item's numbers after that item was
// deleted is another file when both report birth times that differ.
class ProtectedIdentities {
 public:
  // Looked up once (a stat per protected path); cheap to ask afterwards.
  static ProtectedIdentities now();
  bool contains(const platform::FileStat& item) const;
  bool empty() const { return ids_.empty(); }

 private:
  struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::optional<platform::BirthTime> btime;
  };
  std::vector<Identity> ids_;
};

// PROTECTED_FILE, naming the path as given, when the path is protected by its spelling, or when
// the item it names (`now`: its own attributes, links not followed) is a protected item under
// another name: the test of every action about to overwrite or erase a file's content.
Status refuse_protected_content(const Path& path, const platform::FileStat& now,
                                const ProtectedIdentities& protected_items = ProtectedIdentities::now());

// The one protection test of a writer that replaces or renames a user's file at `path`: the
// spelling of the path, and, when something is there now, what it is (refuse_protected_content).
Status refuse_protected_target(const Path& path);

// The caller's last test, made right before the item goes, given the item's attributes as they
// are now (its own, links not followed); an error text refuses the deletion.
using DeleteCheck = std::function<Status(const platform::FileStat& now)>;

// The one guarded delete: refuses protected paths, folders holding a protected path, and links,
// counts an item that is gone as deleted, refuses a path whose folders changed or an item that
// does not match `seen`, runs the caller's `last_check` (if any), then sends the item (a file or
// a folder with its content) to the trash, or deletes the file permanently through
// safe_remove_file. Either way the item leaves the folder that was checked, never another one.
Status safe_delete(const Path& path, bool to_trash, const DeleteCheck& last_check = {}, const SeenItem& seen = {});

// A path in the long "\\?\" form (as the Windows build reports canonical paths) in the form a
// user knows: "\\?\UNC\server\share" becomes "\\server\share" and "\\?\C:\x" becomes "C:\x".
// Any other text, which includes every path on this system, comes back unchanged.
std::string to_display_path(std::string_view path);

}  // namespace kestrav::file_guard
