#pragma once
// The per-file work of organize_execute: destination, conflict strategy, the move with its copy
// fallback, progress, cancellation, and the undo journal at the end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async_task/task_registry.h"
#include "json/json.h"
#include "modules/file_organizer/types.h"
#include "modules/file_organizer/walk.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/target_tree.h"

namespace kestrav::shell {
class App;
}

namespace kestrav::file_organizer {

// A file's identity: what an undo compares to find the very file a run moved, never its name.
// The birth time tells apart a file made under a device and inode that a deleted one had; it is
// empty where the file system does not report it (and in journals of earlier versions).
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<platform::BirthTime> btime = std::nullopt;
  bool operator==(const FileId&) const = default;
};

// The identity of what a stat found.
FileId id_of(const platform::FileStat& st);
// Whether two identities name one file: the same device and inode, and the same birth time
// where both have one.
bool same_file(const FileId& a, const FileId& b);
// What an anchored check compares for the identity.
platform::SeenEntry seen_as(const FileId& id);

// A file an overwrite sent to the Trash before its name was taken: where it lies there, so that
// an undo can give it its name back.
struct ReplacedFile {
  std::string trash;  // the trash folder (holding files/ and info/)
  std::string name;   // its name under files/
  // The file sent there (the same identity in the Trash: trashing renames) and the `Path` value
  // of its info file, as written; an undo brings back only that file.
  std::optional<FileId> id = std::nullopt;
  std::optional<std::string> info_path = std::nullopt;
};

struct Move {
  std::string from;
  std::string to;
  std::optional<ReplacedFile> replaced;
  // The moved file's identity at `to` (none in journals of earlier versions).
  std::optional<FileId> id = std::nullopt;
};

struct RunState {
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;  // the walk's
  std::vector<OrganizeDimension> dimensions;
  std::filesystem::path output_folder;
  // The folder the output folder is made in (the request's target, resolved when the command
  // started): the run's target tree. Empty: the output folder's parent.
  std::filesystem::path target_base;
  std::string source_folder;
  std::string conflict_strategy;
  std::string task_id;
  std::string output_path;
  std::optional<std::filesystem::path> journal_folder;
  CancelToken token;
  std::map<std::string, std::string> category_labels;
  shell::App* app = nullptr;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_files = 0;
  bool preserve_structure = false;
  int current_year = 1970;
  // What an "overwrite" or "keep-newer" move does with the file it replaces: true sends it to the
  // trash first, false lets the move replace it (the command sets it from the delete preference).
  bool delete_to_trash = false;
  // Called where the run leaves the task registry (before the journal is written).
  std::function<void()> unregister;
};

struct RunResult {
  std::vector<std::string> errors;
  std::string output_path;
  std::optional<std::string> undo_id;
  std::uint64_t moved = 0;
  std::uint64_t skipped = 0;
};

RunResult run_organize_task(RunState state);

// Test hooks of the copy step: run between its stages.
struct CopyHooks {
  std::function<void()> after_copy;    // before the verification
  std::function<void()> after_verify;  // after the copy took its name, before the source is deleted
  // The run's stop: answering true while bytes are left to copy ends the copy, and nothing moves.
  std::function<bool()> stopped;
  // The source's removal is made durable by the caller (a run with a journal, whose record of
  // the copy makes a removal lost to a power cut a duplicate the undo finds): given the removed
  // source's folder, and the folder is not flushed here.
  std::function<void(const platform::AnchoredEntry& removed)> source_removed = {};
  // The copy is complete and checked, before it takes its name: the copy's and the source's
  // identities. The journal names the copy here, before the source can go; false (the journal
  // could not be written) drops the copy and the source stays.
  std::function<bool(const FileId& copy, const FileId& source)> copied = {};
};

// Where a move across volumes puts its copy: names in one folder of the run's target tree.
struct Destination {
  std::filesystem::path first;
  // Replace what stands at `first` ("overwrite", "keep-newer"); otherwise nothing is replaced.
  bool replace = false;
  // Without `replace`: the next name after a taken one (none: only `first`).
  std::function<std::optional<std::filesystem::path>()> next;
  // The failure text when every name was taken.
  std::optional<std::string> conflict;
  // With `replace`: the file the copy is to replace, as the move decided on it. It is compared
  // again right before the copy takes its name, and a change refuses the move (PATH_CHANGED).
  std::optional<platform::SeenEntry> replacing = std::nullopt;
  // The folder of `first`, entered without links; every name lies in it. None: `first`'s folder
  // is opened (without links) by the copy itself.
  const platform::TargetFolder* into = nullptr;
  // Whether `into` is still the folder its path leads to: asked right before the copy takes its
  // name and again before the source goes. An error drops the copy, keeps the source and is the
  // answer (kFolderMoved). None: not asked.
  std::function<platform::SysResult<void>()> still_there = {};
};

// The failure of a move whose destination folder left its path: the run stops there.
bool is_folder_moved(const std::string& failure);

// The move across volumes: copy `source` (raw path) into a fresh hidden temporary in the
// destination's folder (relative to its descriptor) and check its length; tell `hooks.copied`
// the copy's identity; give the flushed copy its final name (replacing only with `replace`, and
// only the file `replacing` names, where the older file is kept aside until the source is gone)
// and flush the folder; only then delete the source. A failed source deletion removes the copy again (or puts the
// older file back). Answers the name the copy took, or the failure text.
std::expected<std::filesystem::path, std::string> copy_move_file(const Destination& destination,
                                                                 const std::string& source,
                                                                 const std::string& shown_path, std::uint64_t size,
                                                                 std::int64_t modified, const CopyHooks& hooks = {});

// A move the run is about to make, as its journal names it: the file (its size then) and the
// name it is to take.
struct PlannedMove {
  std::string from;
  std::string to;
  std::uint64_t size = 0;
  std::optional<ReplacedFile> replaced;
  // The identity the file has at `to` once moved (a rename keeps the source's), and, for a copy
  // across volumes, the source's own (written once the copy exists, before the source goes).
  std::optional<FileId> id = std::nullopt;
  std::optional<FileId> source = std::nullopt;
  // The copy replaces a file that stood at `to` and is kept in no record of the run (the delete
  // preference says permanent): an undo after a kill cannot put that file back.
  bool overwrites = false;
};

// The journal document (keys in byte order) for the moves done and the moves planned but not
// known done yet (the key `planned` only when there are any).
Json journal_document(const std::vector<Move>& moves, const std::vector<PlannedMove>& planned,
                      const std::string& output_path, std::uint64_t created_at);

// A run plans its moves in batches and writes each plan into its journal before the batch's
// first move: at least this many moves a batch, and as the run goes half as many as it has made
// so far, up to kPlanBatchMost (the journal is rewritten whole each time).
inline constexpr std::size_t kPlanBatchMoves = 100;
inline constexpr std::size_t kPlanBatchMost = 2000;
std::size_t plan_batch_size(std::size_t moves_done);

// The companion of the journal `journal` ("{task_id}.json"): "{task_id}.copies", one line a copy
// across volumes, appended while a batch runs and folded into the journal by its next write.
std::filesystem::path companion_of(const std::filesystem::path& journal);
// One companion line: the planned move's `from` and `to`, the copy's identity, the source's, and
// `overwrites` (keys in byte order).
Json companion_line(const PlannedMove& move);

// Keeps a run's undo journal on disk as the run goes, so that it names every move before the
// move is made: each batch's plan is written (with every move done so far) before the batch
// starts, and a move that has to go elsewhere than planned is written again before it is made.
// Every write replaces the file whole (platform::DurableFile); nothing is flushed per rename. A
// copy across volumes is named by one line appended to the companion (one flush), which the next
// whole write folds in. A write that fails breaks the keeper: the run stops before its next move,
// and the journal on disk (with its companion) still names every move made.
class JournalKeeper {
 public:
  // No journal without a folder or for a task id that is not one plain name.
  JournalKeeper(std::optional<std::filesystem::path> folder, const std::string& task_id, std::string output_path);
  // A new batch (the one before is done with): written before this returns. Entries are
  // addressed by their place in `batch`.
  void plan(std::vector<PlannedMove> batch);
  // The planned move `index` goes to another name or has another size or identity now: written
  // before it is made.
  void replan(std::size_t index, std::string to, std::uint64_t size, std::optional<FileId> id);
  void replan(std::size_t index, std::string to) {
    replan(index, std::move(to), plan_[index].size, plan_[index].id);
  }
  // The planned move `index` goes by a copy across volumes: the copy's identity and the source's,
  // appended to the companion before the copy takes its name. False when it could not be.
  bool copied(std::size_t index, FileId copy, FileId source, bool overwrites);
  // The identity the planned move's file has, learnt at its move and not worth a write (the birth
  // time the walk does not give); the next write has it.
  void learnt(std::size_t index, FileId id) { plan_[index].id = id; }
  // The file at the planned move's destination went to the Trash for it: written before the move.
  void replaced(std::size_t index, ReplacedFile file);
  // The planned move `index` was made (to `to`), or will not be made.
  void done(std::size_t index, std::string to);
  void dropped(std::size_t index);
  // The end of the run: the journal names the moves done and nothing planned. True when the
  // journal on disk names every move; with no moves there is none (a plan written for moves that
  // never happened is removed).
  bool finish();
  const std::vector<Move>& moves() const { return moves_; }
  const std::optional<FileId>& planned_id(std::size_t index) const { return plan_[index].id; }
  // Whether the run has a journal at all (a folder and a plain task id).
  bool keeps_journal() const { return path_.has_value(); }
  // A write failed: no move may follow. failure() names the journal and the reason.
  bool broken() const { return broken_; }
  std::string failure() const;

 private:
  bool write();
  void fail(std::error_code ec);

  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> path_;
  std::string output_path_;
  std::vector<Move> moves_;
  std::vector<PlannedMove> plan_;
  std::vector<bool> open_;      // plan entries neither done nor dropped
  bool written_ = false;        // a journal of this run stands on disk
  bool broken_ = false;
  std::error_code error_;
  std::optional<platform::AppendRecord> companion_;  // open while it holds lines not folded in
};

}  // namespace kestrav::file_organizer
