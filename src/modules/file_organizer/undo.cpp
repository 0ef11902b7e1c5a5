// organize_undo: replaying a run's journal backwards.

#include "modules/file_organizer/undo.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "modules/file_organizer/file_copy.h"
#include "modules/file_organizer/messages.h"
#include "platform/fault_point.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/trash.h"

namespace kestrav::file_organizer {

namespace fs = std::filesystem;

std::optional<fs::path> journal_folder() {
  auto roaming = platform::roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / std::string(app_context::identifier()) / kJournalFolder;
}

bool is_valid_undo_id(std::string_view id) {
  return !id.empty() && id.find_first_of("/\\") == std::string_view::npos && id.find("..") == std::string_view::npos;
}

namespace {

const std::string* text_member(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

namespace {

// The `from` and `to` of a journal entry; a null for an entry that is passed over.
std::pair<const std::string*, const std::string*> entry_paths(const Json& entry) {
  if (!entry.is_object()) return {nullptr, nullptr};
  return {text_member(entry, "from"), text_member(entry, "to")};
}

void fail(UndoResult& out, std::string text) {
  out.errors.push_back(std::move(text));
  ++out.failed;
}

// Puts the file at `to` back at `from`; true when it is there.
bool restore_one(const std::string& from, const std::string& to, const platform::FileStat& to_stat, UndoResult& out) {
  const fs::path from_path(from);
  if (from_path.has_parent_path()) (void)platform::make_folders(from_path.parent_path());
  auto renamed = platform::rename_no_replace(to, from_path);
  if (renamed) {
    ++out.restored;
    return true;
  }
  if (renamed.error().value() == EEXIST) {
    fail(out, fmt::format(fmt::runtime(kRestoreConflict), from));
    return false;
  }
  // Another volume (or a refused rename): the complete, flushed copy takes the name only if
  // nobody holds it, and the moved file goes after that.
  auto copied = copy_beside(to, from_path, to_stat.mtime_sec);
  if (!copied) {
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(copied.error())));
    return false;
  }
  if (auto named = copied->file.commit_new(); !named) {
    if (named.error() == std::errc::file_exists) {
      fail(out, fmt::format(fmt::runtime(kRestoreConflict), from));
    } else {
      fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(named.error())));
    }
    return false;
  }
  platform::fault_point("undo-copy-named");
  if (!platform::remove_file(to)) {
    fail(out, fmt::format(fmt::runtime(kDeleteAfterCopy), to));
    return false;
  }
  ++out.restored;
  return true;
}

// Whether `folder` is one of this user's trash folders (the same folder, however it is spelt).
bool is_own_trash(const fs::path& folder) {
  auto st = platform::stat_path(folder, false);
  if (!st || st->kind != platform::FileKind::directory) return false;
  for (const auto& t : platform::trash::trash_dirs()) {
    auto own = platform::stat_path(t.path, false);
    if (own && own->dev == st->dev && own->ino == st->ino) return true;
  }
  return false;
}

// The file that an overwrite sent to the Trash for the entry's move gets its name `to` back, once
// the moved file has left it. One that is no longer in the Trash (emptied, or put back by the
// user) is passed over; one that cannot take its name again stays in the Trash and fails.
void bring_back_replaced(const Json& entry, const std::string& to, UndoResult& out) {
  auto it = entry.find("replaced");
  if (it == entry.end() || !it->is_object()) return;
  const std::string* trash = text_member(*it, "trash");
  const std::string* name = text_member(*it, "name");
  // Only an item of one of the user's own trash folders, by a plain name.
  if (!trash || !name || *name == "." || *name == ".." || name->find('/') != std::string::npos) return;
  if (!is_own_trash(*trash)) return;
  const fs::path held = fs::path(*trash) / "files" / *name;
  if (!platform::stat_path(held, false)) return;
  auto back = platform::trash::put_back(platform::trash::TrashedItem{fs::path(*trash), *name}, fs::path(to));
  if (!back) fail(out, fmt::format(fmt::runtime(kRestoreFailed), held.string(), back.error()));
}

}  // namespace

UndoResult restore_moves(const Json& moves, const Json& planned) {
  UndoResult out;
  // The planned moves come after every move known done: they are undone first, newest first.
  for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
    const Json& entry = *it;
    auto [from, to] = entry_paths(entry);
    if (!from || !to) continue;
    // Not made: the file is still at its source (and what its move would have replaced is
    // still in the Trash when the move sent it there).
    if (platform::stat_path(*from, false)) {
      if (!platform::stat_path(*to, false)) bring_back_replaced(entry, *to, out);
      continue;
    }
    // Made: the destination holds the whole file (the size planned, when the plan gives it).
    auto to_stat = platform::stat_path(*to, false);
    auto size = entry.find("size");
    const bool whole = to_stat && to_stat->kind == platform::FileKind::regular &&
                       (size == entry.end() || !size->is_number_unsigned() ||
                        size->get<std::uint64_t>() == to_stat->size);
    if (!whole) {
      fail(out, fmt::format(fmt::runtime(kMissing), *to));
      continue;
    }
    if (restore_one(*from, *to, *to_stat, out)) bring_back_replaced(entry, *to, out);
  }
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    auto [from, to] = entry_paths(*it);
    if (!from || !to) continue;
    auto to_stat = platform::stat_path(*to, false);
    if (!to_stat) {
      fail(out, fmt::format(fmt::runtime(kMissing), *to));
      continue;
    }
    if (restore_one(*from, *to, *to_stat, out)) bring_back_replaced(*it, *to, out);
  }
  return out;
}

std::expected<UndoResult, std::string> undo_journal(const fs::path& journal) {
  std::string bytes;
  {
    auto file = platform::open_for_reading(journal);
    if (!file)
      return std::unexpected(
          fmt::format(fmt::runtime(kUndoNotFound), journal.string(), platform::describe_error(file.error())));
    std::vector<std::byte> buffer(1 << 16);
    for (;;) {
      auto n = platform::read_some(*file, buffer);
      if (!n) {
        return std::unexpected(
            fmt::format(fmt::runtime(kUndoNotFound), journal.string(), platform::describe_error(n.error())));
      }
      if (*n == 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
  }
  Json doc;
  try {
    doc = Json::parse(bytes);
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kUndoParse), e.what()));
  }
  if (!doc.is_object()) return std::unexpected(std::string(kUndoInvalid));
  auto moves = doc.find("moves");
  if (moves == doc.end() || !moves->is_array()) return std::unexpected(std::string(kUndoInvalid));
  // A run that ended names its moves only; one that was killed also names the moves it had
  // planned but not yet confirmed.
  auto planned = doc.find("planned");
  if (planned != doc.end() && !planned->is_array()) return std::unexpected(std::string(kUndoInvalid));
  UndoResult result = restore_moves(*moves, planned == doc.end() ? Json::array() : *planned);
  if (result.failed == 0) (void)platform::remove_file(journal);
  return result;
}

}  // namespace kestrav::file_organizer
