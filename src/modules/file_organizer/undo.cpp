// organize_undo: replaying a run's journal backwards.

#include "modules/file_organizer/undo.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "modules/file_organizer/messages.h"
#include "modules/file_organizer/move_task.h"
#include "modules/file_organizer/trash_record.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/source_removal.h"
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

// The identity an entry names ("dev" and "ino", and the birth time "btime" and "btime_nsec"
// where it was known); nothing in journals of earlier versions.
std::optional<FileId> id_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto dev = entry.find("dev");
  auto ino = entry.find("ino");
  if (dev == entry.end() || ino == entry.end() || !dev->is_number_unsigned() || !ino->is_number_unsigned()) {
    return std::nullopt;
  }
  FileId id{dev->get<std::uint64_t>(), ino->get<std::uint64_t>()};
  auto sec = entry.find("btime");
  auto nsec = entry.find("btime_nsec");
  if (sec != entry.end() && nsec != entry.end() && sec->is_number_integer() && nsec->is_number_unsigned() &&
      nsec->get<std::uint64_t>() < 1'000'000'000) {
    id.btime = platform::BirthTime{sec->get<std::int64_t>(), static_cast<std::uint32_t>(nsec->get<std::uint64_t>())};
  }
  return id;
}

using file_organizer::id_of;  // of a stat, beside the one of an entry above

bool same_as(const platform::FileStat& st, const FileId& id) { return same_file(id_of(st), id); }

// The moved file copied into a fresh temporary beside `destination`, with its permission bits and
// the last-write time `modified_sec`; nothing is flushed or named yet, and a failure leaves
// nothing. A file written while it is copied gives no copy (CopyError::source_changed).
platform::SysResult<platform::TemporaryCopy> copy_back(const platform::AnchoredEntry& moved,
                                                       const fs::path& destination, std::int64_t modified_sec) {
  auto in = moved.open_for_reading();
  if (!in) return std::unexpected(in.error());
  auto out = platform::DurableFile::create(destination);
  if (!out) return std::unexpected(out.error());
  auto copy = platform::copy_to_temporary(*in, std::move(*out));
  if (!copy) return std::unexpected(copy.error().error);
  copy->file.set_final_mode(copy->source.mode);
  (void)platform::set_modified_time(copy->file.file(), modified_sec, 0);
  return std::move(*copy);
}

// Puts the file at `to` back at `from`; true when it is there. With `id`, only the file of that
// identity is moved: another one at `to` is a conflict, and nothing is done with it.
bool restore_one(const std::string& from, const std::string& to, const std::optional<FileId>& id, UndoResult& out) {
  const fs::path from_path(from);
  auto moved = platform::AnchoredEntry::open(to);
  if (!moved) {
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(moved.error())));
    return false;
  }
  platform::SeenEntry seen;
  if (id) seen = seen_as(*id);
  auto to_stat = moved->check(seen);
  if (!to_stat) {
    if (platform::is_not_found(to_stat.error())) {
      fail(out, fmt::format(fmt::runtime(kMissing), to));
    } else if (platform::is_entry_change(to_stat.error())) {
      fail(out, fmt::format(fmt::runtime(kRestoreConflict), to));
    } else {
      fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(to_stat.error())));
    }
    return false;
  }
  if (from_path.has_parent_path()) (void)platform::make_folders(from_path.parent_path());
  auto renamed = moved->move_to(from_path, false);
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
  auto copied = copy_back(*moved, from_path, to_stat->mtime_sec);
  if (!copied) {
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(copied.error())));
    return false;
  }
  // The bytes must come from the file that was checked.
  if (!same_file(id_of(copied->source), id_of(*to_stat))) {
    fail(out, fmt::format(fmt::runtime(kRestoreConflict), to));
    return false;
  }
  auto made = platform::stat_file(copied->file.file());
  if (!made) {
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(made.error())));
    return false;
  }
  auto named = copied->file.commit_new();
  if (!named) {
    if (named.error() == std::errc::file_exists) {
      fail(out, fmt::format(fmt::runtime(kRestoreConflict), from));
    } else {
      fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(named.error())));
    }
    return false;
  }
  // The copy back as it was named, for its removal should the moved file stay.
  auto back = platform::AnchoredEntry::open(*named);
  std::optional<platform::FileStat> named_copy;
  if (back) {
    if (auto st = back->stat(); st && st->dev == made->dev && st->ino == made->ino) named_copy = *st;
  }
  platform::fault_point("undo-copy-named");
  platform::pause_point("undo-before-source-removed");
  // The moved file goes only while it is the version the copy read (the user may have edited it
  // in place since: the edit then stays where it is, and the copy back goes again).
  auto removed = platform::remove_copied_source(*moved, copied->source);
  if (removed) {
    ++out.restored;
    return true;
  }
  const platform::SourceKept& kept = removed.error();
  // Gone meanwhile: the copy back is the only one.
  if (kept.missing) {
    ++out.restored;
    return true;
  }
  std::string text;
  bool copy_goes = false;
  if (kept.error == platform::CopyError::source_changed) {
    text = fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(kept.error));
    copy_goes = true;
  } else {
    // Another file under the moved file's name, or one that cannot be removed: the copy back,
    // maybe the only one of that version now, stays.
    text = fmt::format(fmt::runtime(kDeleteAfterCopy), to);
  }
  if (kept.name != moved->name()) {
    text = fmt::format(fmt::runtime(kSourceNowAt), text, (moved->path().parent_path() / kept.name).string());
  }
  if (copy_goes && !(back && named_copy && platform::remove_copied_source(*back, *named_copy))) {
    text = fmt::format(fmt::runtime(kBothStand), text, named->string());
  }
  fail(out, std::move(text));
  return false;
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
// user) is passed over; another item under its Trash name is a conflict; one that cannot take its
// name again stays in the Trash and fails.
void bring_back_replaced(const Json& entry, const std::string& to, UndoResult& out) {
  auto it = entry.find("replaced");
  if (it == entry.end() || !it->is_object()) return;
  const std::string* trash = text_member(*it, "trash");
  const std::string* name = text_member(*it, "name");
  // Only an item of one of the user's own trash folders, by a plain name.
  if (!trash || !name || *name == "." || *name == ".." || name->find('/') != std::string::npos) return;
  if (!is_own_trash(*trash)) return;
  ReplacedFile file{*trash, *name, id_of(*it), std::nullopt};
  if (const std::string* path = text_member(*it, "path")) file.info_path = *path;
  const fs::path held = fs::path(*trash) / "files" / *name;
  auto back = platform::AnchoredEntry::open(to);
  if (!back) {
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), held.string(), platform::describe_error(back.error())));
    return;
  }
  auto taken = take_back(file, *back);
  switch (taken.how) {
    case TakeBack::done:
    case TakeBack::gone:
      return;
    case TakeBack::conflict:
      fail(out, fmt::format(fmt::runtime(kRestoreConflict), held.string()));
      return;
    case TakeBack::failed:
      fail(out, fmt::format(fmt::runtime(kRestoreFailed), held.string(), taken.text));
      return;
  }
}

// Whether two anchored files hold the same bytes.
bool same_bytes(const platform::AnchoredEntry& a, const platform::AnchoredEntry& b) {
  auto fa = a.open_for_reading();
  auto fb = b.open_for_reading();
  if (!fa || !fb) return false;
  auto same = platform::same_bytes(*fa, *fb);
  return same && *same;
}

// The planned move's file is still at `from` and the run's copy of it at `to` (a kill came
// between the copy taking its name and the source going): the copy goes, when it is provably a
// spare one: it is the file of the identity the run named, its bytes are the source's, and the
// name was free when the run took it or the file it replaced is in the run's record (`replaced`).
// Anything else is left as it is and fails, naming both.
bool remove_spare_copy(const Json& entry, const std::string& from, const std::string& to, const FileId& source_id,
                       const FileId& copy_id, UndoResult& out) {
  auto left = [&] {
    fail(out, fmt::format(fmt::runtime(kCopyLeft), to, from));
    return false;
  };
  auto overwrites = entry.find("overwrites");
  const bool replaced_unrecorded = overwrites != entry.end() && overwrites->is_boolean() && overwrites->get<bool>();
  auto replaced = entry.find("replaced");
  if (replaced_unrecorded && (replaced == entry.end() || !replaced->is_object())) return left();
  auto copy = platform::AnchoredEntry::open(to);
  auto original = platform::AnchoredEntry::open(from);
  if (!copy || !original) return left();
  auto copy_now = copy->check(seen_as(copy_id));
  auto original_now = original->check(seen_as(source_id));
  if (!copy_now || !original_now || copy_now->kind != platform::FileKind::regular ||
      copy_now->size != original_now->size || !same_bytes(*copy, *original)) {
    return left();
  }
  // Only the copy as its bytes were compared: one written since stays, named with the source.
  if (auto removed = platform::remove_copied_source(*copy, *copy_now); !removed && !removed.error().missing) {
    const std::error_code& ec = removed.error().error;
    if (ec == platform::CopyError::source_changed || platform::is_entry_change(ec)) return left();
    fail(out, fmt::format(fmt::runtime(kRestoreFailed), to, platform::describe_error(ec)));
    return false;
  }
  (void)copy->sync_folder();
  ++out.restored;
  return true;
}

}  // namespace

UndoResult restore_moves(const Json& moves, const Json& planned) {
  UndoResult out;
  // The planned moves come after every move known done: they are undone first, newest first.
  for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
    const Json& entry = *it;
    auto [from, to] = entry_paths(entry);
    if (!from || !to) continue;
    auto id = id_of(entry);
    if (id) {
      // Not made while `from` still holds the file that was to move (for a copy across volumes
      // the source's own identity): the copy may stand at `to` too, and stays there.
      auto source = entry.find("source");
      const std::optional<FileId> source_id = source != entry.end() ? id_of(*source) : std::nullopt;
      const FileId walked = source_id ? *source_id : *id;
      auto from_stat = platform::stat_path(*from, false);
      if (from_stat && same_as(*from_stat, walked)) {
        // A copy across volumes that took its name, killed before its source went: the run's
        // own copy (its identity named before it took the name) is a duplicate to remove.
        auto to_stat = platform::stat_path(*to, false);
        if (source_id && to_stat && same_as(*to_stat, *id)) {
          if (remove_spare_copy(entry, *from, *to, walked, *id, out)) bring_back_replaced(entry, *to, out);
          continue;
        }
        if (!to_stat) bring_back_replaced(entry, *to, out);
        continue;
      }
      // Made: the file of that identity is at `to`; anything else there is not the run's.
      auto to_stat = platform::stat_path(*to, false);
      if (!to_stat) {
        fail(out, fmt::format(fmt::runtime(kMissing), *to));
      } else if (!same_as(*to_stat, *id)) {
        fail(out, fmt::format(fmt::runtime(kRestoreConflict), *to));
      } else if (restore_one(*from, *to, id, out)) {
        bring_back_replaced(entry, *to, out);
      }
      continue;
    }
    // Without identities (journals of earlier versions): not made while the source holds a file
    // (and what its move would have replaced is still in the Trash when the move sent it there).
    if (platform::stat_path(*from, false)) {
      if (!platform::stat_path(*to, false)) bring_back_replaced(entry, *to, out);
      continue;
    }
    // Made: the destination holds the whole file (the size planned, when the plan gives it).
    auto to_stat = platform::stat_path(*to, false);
    auto size = entry.find("size");
    const bool whole =
        to_stat && to_stat->kind == platform::FileKind::regular &&
        (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == to_stat->size);
    if (!whole) {
      fail(out, fmt::format(fmt::runtime(kMissing), *to));
      continue;
    }
    if (restore_one(*from, *to, std::nullopt, out)) bring_back_replaced(entry, *to, out);
  }
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    auto [from, to] = entry_paths(*it);
    if (!from || !to) continue;
    auto id = id_of(*it);
    auto to_stat = platform::stat_path(*to, false);
    if (!to_stat) {
      fail(out, fmt::format(fmt::runtime(kMissing), *to));
      continue;
    }
    if (id && !same_as(*to_stat, *id)) {
      fail(out, fmt::format(fmt::runtime(kRestoreConflict), *to));
      continue;
    }
    if (restore_one(*from, *to, id, out)) bring_back_replaced(*it, *to, out);
  }
  return out;
}

namespace {

// The whole content of a file; nothing when it cannot be read (a missing file included).
std::optional<std::string> read_whole(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  std::string bytes;
  std::vector<std::byte> buffer(1 << 16);
  for (;;) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return bytes;
}

}  // namespace

void fold_companion(const fs::path& companion, Json& planned) {
  auto bytes = read_whole(companion);
  if (!bytes || bytes->empty() || !planned.is_array()) return;
  std::unordered_map<std::string, std::size_t> by_source;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (const auto* from = planned[i].is_object() ? text_member(planned[i], "from") : nullptr) by_source[*from] = i;
  }
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A line cut short by a power loss (only the last can be) says nothing.
    Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    const std::string* from = text_member(entry, "from");
    const std::string* to = text_member(entry, "to");
    if (!from || !to || !id_of(entry)) continue;
    auto it = by_source.find(*from);
    if (it == by_source.end()) continue;  // folded in already: the move is among those done
    Json& target = planned[it->second];
    for (const char* key : {"btime", "btime_nsec", "dev", "ino", "overwrites", "source"}) {
      target.erase(key);
      if (auto v = entry.find(key); v != entry.end()) target[key] = *v;
    }
    target["to"] = *to;
  }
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
  Json planned_moves = planned == doc.end() ? Json::array() : *planned;
  // A run that was killed may have named its latest copies in the companion only.
  const fs::path companion = companion_of(journal);
  fold_companion(companion, planned_moves);
  platform::pause_point("undo-before-restore");
  UndoResult result = restore_moves(*moves, planned_moves);
  if (result.failed == 0) {
    (void)platform::remove_file(journal);
    (void)platform::AppendRecord(companion).remove();
  }
  return result;
}

}  // namespace kestrav::file_organizer
