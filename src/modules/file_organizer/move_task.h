#pragma once
// The per-file work of organize_execute: destination, conflict strategy, the move with its copy
// fallback, progress, cancellation, and the undo journal at the end.

#include <chrono>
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

namespace kestrav::shell {
class App;
}

namespace kestrav::file_organizer {

struct Move {
  std::string from;
  std::string to;
};

struct RunState {
  std::vector<WalkedFile> files;
  std::vector<std::string> errors;  // the walk's
  std::vector<OrganizeDimension> dimensions;
  std::filesystem::path output_folder;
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
};

// Where a move across volumes puts its copy (long forms).
struct Destination {
  std::filesystem::path first;
  // Replace what stands at `first` ("overwrite", "keep-newer"); otherwise nothing is replaced.
  bool replace = false;
  // Without `replace`: the next name after a taken one (none: only `first`).
  std::function<std::optional<std::filesystem::path>()> next;
  // The failure text when every name was taken.
  std::optional<std::string> conflict;
};

// The move across volumes: copy `source` (raw path) into a fresh hidden temporary beside the
// destination and check its length; give the flushed copy its final name (replacing only with
// `replace`, where the older file is kept aside until the source is gone) and flush the folder;
// only then delete the source. A failed source deletion removes the copy again (or puts the
// older file back). Answers the name the copy took, or the failure text.
std::expected<std::filesystem::path, std::string> copy_move_file(const Destination& destination,
                                                                 const std::string& source,
                                                                 const std::string& shown_path, std::uint64_t size,
                                                                 std::int64_t modified, const CopyHooks& hooks = {});

// The journal document (keys in byte order) for `moves`.
Json journal_document(const std::vector<Move>& moves, const std::string& output_path, std::uint64_t created_at);

// At most this many moves, or this long, stand done but not journalled while a run goes on.
inline constexpr std::size_t kJournalBatchMoves = 100;
inline constexpr std::chrono::milliseconds kJournalBatchTime{1000};

// Keeps a run's undo journal on disk as the run goes: the whole document, rewritten as a file
// replaced whole, so that a kill leaves the journal of the moves done up to its last write.
class JournalKeeper {
 public:
  // No journal without a folder or for a task id that is not one plain name.
  JournalKeeper(std::optional<std::filesystem::path> folder, const std::string& task_id, std::string output_path);
  // Writes when `now`, or when a batch is due (kJournalBatchMoves moves or kJournalBatchTime
  // since the last write), and only when moves are not journalled yet.
  void keep_up(const std::vector<Move>& moves, bool now);
  // The end of the run: true when the journal on disk names every move (none without moves).
  bool finish(const std::vector<Move>& moves);

 private:
  bool write(const std::vector<Move>& moves);

  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> path_;
  std::string output_path_;
  std::size_t journalled_ = 0;  // moves on disk
  std::size_t attempted_ = 0;   // moves in the last write tried
  bool written_ok_ = false;
  std::chrono::steady_clock::time_point last_write_;
};

}  // namespace kestrav::file_organizer
