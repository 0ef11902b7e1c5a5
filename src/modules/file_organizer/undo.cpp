// organize_undo: replaying a run's journal backwards.

#include "modules/file_organizer/undo.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "modules/file_organizer/file_copy.h"
#include "modules/file_organizer/messages.h"
#include "platform/fault_point.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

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

UndoResult restore_moves(const Json& moves) {
  UndoResult out;
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    const Json& entry = *it;
    if (!entry.is_object()) continue;
    const std::string* from = text_member(entry, "from");
    const std::string* to = text_member(entry, "to");
    if (!from || !to) continue;
    auto fail = [&](std::string text) {
      out.errors.push_back(std::move(text));
      ++out.failed;
    };
    auto to_stat = platform::stat_path(*to, false);
    if (!to_stat) {
      fail(fmt::format(fmt::runtime(kMissing), *to));
      continue;
    }
    const fs::path from_path(*from);
    if (from_path.has_parent_path()) (void)platform::make_folders(from_path.parent_path());
    auto renamed = platform::rename_no_replace(*to, from_path);
    if (renamed) {
      ++out.restored;
      continue;
    }
    if (renamed.error().value() == EEXIST) {
      fail(fmt::format(fmt::runtime(kRestoreConflict), *from));
      continue;
    }
    // Another volume (or a refused rename): the complete, flushed copy takes the name only if
    // nobody holds it, and the moved file goes after that.
    auto copied = copy_beside(*to, from_path, to_stat->mtime_sec);
    if (!copied) {
      fail(fmt::format(fmt::runtime(kRestoreFailed), *to, platform::describe_error(copied.error())));
      continue;
    }
    if (auto named = copied->file.commit_new(); !named) {
      if (named.error() == std::errc::file_exists) {
        fail(fmt::format(fmt::runtime(kRestoreConflict), *from));
      } else {
        fail(fmt::format(fmt::runtime(kRestoreFailed), *to, platform::describe_error(named.error())));
      }
      continue;
    }
    platform::fault_point("undo-copy-named");
    if (!platform::remove_file(*to)) {
      fail(fmt::format(fmt::runtime(kDeleteAfterCopy), *to));
      continue;
    }
    ++out.restored;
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
  UndoResult result = restore_moves(*moves);
  if (result.failed == 0) (void)platform::remove_file(journal);
  return result;
}

}  // namespace kestrav::file_organizer
