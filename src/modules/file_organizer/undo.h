#pragma once
// The undo journal's folder and the replay of its moves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace kestrav::file_organizer {

// {roaming application data}/com.kestrav.app/organize_undo, or nothing without a data folder.
std::optional<std::filesystem::path> journal_folder();

struct UndoResult {
  std::uint64_t restored = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> errors;
};

// Puts the journalled moves back, last first: first the planned ones (a run's journal after a
// kill), then the ones known done. An entry that names an identity ("dev", "ino", and "btime"
// where known) moves back only the file of that identity: nothing at `to` is "MISSING: {to}",
// another file there is "RESTORE_CONFLICT: {to}" (left alone). A planned move whose source still
// holds the file that was to move (its identity, or its "source" for a copy) was not made and is
// passed over, unless its copy across volumes had taken its name at `to` (a kill before the
// source went): that copy is removed and counted restored when it is provably the run's spare
// one (the identity named, the source's bytes, a name that was free or whose file is in
// `replaced`), and is "COPY_LEFT: {to} (the file is still at {from})" otherwise. One made whose
// source name is taken again is "RESTORE_CONFLICT: {from}". Entries without an identity
// (journals of earlier versions) go by name: a planned move whose source holds a file was not
// made, one whose source is free is undone when its destination holds the whole file and is
// "MISSING: {to}" otherwise. Nothing is ever replaced. A move that replaced a file sent to the
// Trash gives that file its name back once the moved file has left it (a planned move that was
// not made too), and only that file: another item under its Trash name is a conflict.
UndoResult restore_moves(const Json& moves, const Json& planned = Json::array());

// Takes the companion's lines (the copies across volumes a run named since its journal's last
// write) into the journal's planned moves, each by its `from`: the copy's identity, the source's
// and `overwrites`, and its `to`. A line whose move is not planned any more is passed over, and
// so is a line that does not parse (one a power loss cut short).
void fold_companion(const std::filesystem::path& companion, Json& planned);

// The undo job for a journal file (and its companion): read, check, restore, and delete it when nothing failed.
std::expected<UndoResult, std::string> undo_journal(const std::filesystem::path& journal);

// True for an id that names one journal file: not empty, no "/", "\" or "..".
bool is_valid_undo_id(std::string_view id);

}  // namespace kestrav::file_organizer
