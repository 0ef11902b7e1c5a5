#pragma once
// The per-file work of organize_execute: destination, conflict strategy, the move with its copy
// fallback, progress, cancellation, and the undo journal at the end.

#include <cstdint>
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
  std::function<void()> after_verify;  // before the source is deleted
};

// The move across volumes: copy `source` (raw path) into a fresh temporary file beside
// `destination`, check its length, delete the source, then give the copy the destination's name
// (replacing what is there). Until that last rename nothing at `destination` is touched.
// `destination_claimed` marks an empty file reserved for this move, which a failed check or
// source deletion removes. Answers nothing or the failure text.
std::optional<std::string> copy_move_file(const std::filesystem::path& destination, const std::string& source,
                                          const std::string& shown_path, std::uint64_t size, std::int64_t modified,
                                          bool destination_claimed, const CopyHooks& hooks = {});

// The journal document (keys in byte order) for `moves`.
Json journal_document(const std::vector<Move>& moves, const std::string& output_path, std::uint64_t created_at);

// Writes `bytes` to `path` through a temporary file in the same folder and a rename.
bool replace_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kestrav::file_organizer
