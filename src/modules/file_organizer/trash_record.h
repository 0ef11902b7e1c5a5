#pragma once
// What the organizer keeps of a file it sent to the Trash for a move, and the one way it takes
// such a file out again: only the very file it sent (its identity and its info file's `Path`),
// renamed out of the trash folder that was checked, never replacing anything.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "modules/file_organizer/move_task.h"
#include "platform/anchored_entry.h"
#include "platform/trash.h"

namespace kestrav::file_organizer {

// The `Path` value of the item's info file as written (still encoded); nothing when the file or
// the line cannot be read.
std::optional<std::string> trash_info_path(const std::filesystem::path& trash_dir, const std::string& name);

// The record of a file just trashed whose identity was `id`.
ReplacedFile record_trashed(const platform::trash::TrashedItem& item, const FileId& id);

enum class TakeBack {
  done,      // the file has its name again and its info file is gone
  gone,      // nothing of that name is in the Trash (emptied, or put back by the user)
  conflict,  // another item holds the name, or its info file names another place
  failed,    // it could not take its name again (the text says why); it stays in the Trash
};
struct TakeBackResult {
  TakeBack how = TakeBack::failed;
  std::string text;                 // the reason, for `failed`
  std::filesystem::path held;       // where the item lies in the Trash
};

// Takes the recorded file out of the Trash to `to` (the caller's anchored place, which must be
// free). A record without an identity (journals of earlier versions) is matched by its name only.
TakeBackResult take_back(const ReplacedFile& file, const platform::AnchoredEntry& to);

}  // namespace kestrav::file_organizer
