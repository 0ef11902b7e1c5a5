// The move task: one file at a time, in walk order.

#include "modules/file_organizer/move_task.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <unordered_set>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/messages.h"
#include "modules/file_organizer/trash_record.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/source_removal.h"
#include "platform/trash.h"
#include "platform/volumes.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHeadroom = 10 * 1024 * 1024;

// The source folders a run with a journal holds open until their flush.
constexpr std::size_t kUnsyncedFolders = 16;

std::string shown(const fs::path& p) { return text::lossy_utf8(p.native()); }

std::uint64_t unix_now() {
  auto now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The ordinary components of `path`, without empty ones (doubled or trailing separators).
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& c : path) {
    const std::string& s = c.native();
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

fs::path destination_folder(const RunState& run, const WalkedFile& file, const std::vector<std::string>& labels) {
  fs::path folder = run.output_folder;
  for (const auto& label : labels) {
    std::string_view mapped = label;
    if (!run.category_labels.empty()) {
      if (auto it = run.category_labels.find(label); it != run.category_labels.end()) mapped = it->second;
    }
    auto name = sanitize_path_segment(mapped);
    if (!name) name = sanitize_path_segment(label);
    folder /= name.value_or(std::string(kUnknownFolder));
  }
  if (run.preserve_structure) {
    const bool absolute = fs::path(file.info.path).is_absolute();
    auto file_parts = components(file.info.path);
    auto source_parts = components(run.source_folder);
    if (absolute == fs::path(run.source_folder).is_absolute() && file_parts.size() > source_parts.size() + 1 &&
        std::equal(source_parts.begin(), source_parts.end(), file_parts.begin())) {
      for (std::size_t i = source_parts.size(); i + 1 < file_parts.size(); ++i) {
        const auto& part = file_parts[i];
        if (part == "." || part == "..") continue;
        if (auto seg = sanitize_path_segment(text::lossy_utf8(part))) folder /= *seg;
      }
    }
  }
  return folder;
}

// The older file that a replacing move puts its copy over, kept under a second, hidden name until
// the move is done, so that a failed source deletion can put it back.
class SetAside {
 public:
  SetAside(const platform::TargetFolder& into, std::string name) : into_(into), name_(std::move(name)) {
    std::string aside = platform::temporary_name_beside(fs::path(name_)).filename().string();
    if (platform::hard_link(into_.path() / name_, into_.path() / aside)) aside_ = std::move(aside);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() {
    if (!aside_) return;
    if (auto entry = into_.entry(*aside_)) (void)entry->remove_file();
  }
  // The move failed after the copy took the destination's name: the older file gets it back,
  // or, when it could not be kept aside, the copy stays (the source stays too). True when the
  // older file has its name again.
  bool put_back() {
    if (!aside_) return false;
    auto entry = into_.entry(*aside_);
    if (entry && entry->rename_in_folder(name_, true)) {
      aside_.reset();
      (void)entry->sync_folder();
      return true;
    }
    return false;
  }

 private:
  const platform::TargetFolder& into_;
  std::string name_;
  std::optional<std::string> aside_;
};

// A walked file reached through its folders without following a link, and still a regular
// file. A missing file is not an error here (the move's own steps report it).
platform::SysResult<platform::AnchoredEntry> anchor_walked(const fs::path& source,
                                                           std::optional<platform::FileStat>* now = nullptr) {
  auto entry = platform::AnchoredEntry::open(source);
  if (!entry) return entry;
  platform::SeenEntry seen;
  seen.kind = platform::FileKind::regular;
  auto st = entry->check(seen);
  if (!st && platform::is_entry_change(st.error())) return std::unexpected(st.error());
  if (st && now) *now = *st;
  return entry;
}

// A folder of the output tree, open, with its identity.
struct Kept {
  platform::TargetFolder folder;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t used = 0;  // when it was last on the way to a destination
};

// The output folders a run has entered lately, kept open: at most kKeptFolders of them besides
// the chain down to the current destination, the least recently used one closed first, so a run
// of any size holds a few dozen descriptors. A folder is used again for a later file only once
// its whole chain is checked again: the target's root by its path, then each folder below by
// its name in the folder above it (links not followed), each still the folder that was entered.
// Anything else (a folder swapped for a link, moved away, replaced) drops what was kept and
// enters the folder afresh through the target tree, which refuses a link. So a folder of the
// output tree that a link replaced meanwhile is never written into, at the cost of one stat per
// folder level instead of a fresh walk from the root for every file.
class OutputFolders {
 public:
  static constexpr std::size_t kKeptFolders = 16;

  explicit OutputFolders(const platform::TargetTree& tree) : tree_(tree) {}

  // The folder `folder` (absolute, below the tree's root), created when missing.
  platform::SysResult<const Kept*> enter(const fs::path& folder) {
    const fs::path relative = folder.lexically_relative(tree_.root());
    if (relative.empty()) return std::unexpected(std::make_error_code(std::errc::cross_device_link));
    if (!root_ || !still_root()) {
      kept_.clear();
      root_.reset();
      auto opened = tree_.folder(tree_.root(), false);
      if (!opened) return std::unexpected(opened.error());
      auto st = platform::stat_file(opened->folder());
      if (!st) return std::unexpected(st.error());
      root_.emplace(Kept{std::move(*opened), st->dev, st->ino});
    }
    ++clock_;
    const Kept* parent = &*root_;
    fs::path prefix;
    for (const auto& part : relative) {
      const std::string name = part.native();
      if (name.empty() || name == ".") continue;
      prefix /= name;
      auto it = kept_.find(prefix.native());
      if (it != kept_.end()) {
        auto st = platform::stat_at(parent->folder.folder(), name, false);
        if (st && st->kind == platform::FileKind::directory && st->dev == it->second.dev &&
            st->ino == it->second.ino) {
          it->second.used = clock_;
          parent = &it->second;
          continue;
        }
        forget(prefix);
      }
      // Entered afresh from the root: the tree refuses a link on the way.
      auto opened = tree_.folder(tree_.root() / prefix, true);
      if (!opened) return std::unexpected(opened.error());
      auto st = platform::stat_file(opened->folder());
      if (!st) return std::unexpected(st.error());
      auto placed = kept_.insert_or_assign(prefix.native(), Kept{std::move(*opened), st->dev, st->ino, clock_});
      parent = &placed.first->second;
    }
    evict();
    return parent;
  }

  // How many folders are open now (the root included), for the tests.
  std::size_t open_folders() const { return kept_.size() + (root_ ? 1 : 0); }

 private:
  bool still_root() const {
    auto st = platform::stat_path(tree_.root(), false);
    return st && st->kind == platform::FileKind::directory && st->dev == root_->dev && st->ino == root_->ino;
  }
  // Drops `prefix` and every folder below it.
  void forget(const fs::path& prefix) {
    const std::string key = prefix.native();
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->first == key || it->first.starts_with(key + "/")) {
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closes the least recently used folders beyond the bound; the chain just entered (used now)
  // stays whatever its depth.
  void evict() {
    while (kept_.size() > kKeptFolders) {
      auto oldest = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->second.used != clock_ && (oldest == kept_.end() || it->second.used < oldest->second.used)) oldest = it;
      }
      if (oldest == kept_.end()) return;
      kept_.erase(oldest);
    }
  }

  const platform::TargetTree& tree_;
  std::optional<Kept> root_;
  std::map<std::string, Kept> kept_;
  std::uint64_t clock_ = 0;
};

}  // namespace

std::expected<fs::path, std::string> copy_move_file(const Destination& destination, const std::string& source,
                                                    const std::string& shown_path, std::uint64_t size,
                                                    std::int64_t modified, const CopyHooks& hooks) {
  const fs::path& first = destination.first;
  if (first.has_parent_path()) {
    if (auto space = platform::volume_space(first.parent_path()); space && space->free != 0) {
      if (space->free < size + kHeadroom) {
        return std::unexpected(fmt::format(fmt::runtime(kDiskFull), (size + kHeadroom) >> 20, space->free >> 20));
      }
    }
  }
  auto failed = [&](const std::error_code& ec) {
    return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), shown_path, platform::describe_error(ec)));
  };
  // The source is read, checked and removed through the folder it was walked in, never through
  // a path whose folders were swapped for links meanwhile.
  auto from = anchor_walked(source);
  if (!from) return failed(from.error());
  std::optional<std::int64_t> mtime;
  if (modified >= 1) mtime = modified;
  std::optional<platform::TargetFolder> own_folder;
  if (!destination.into) {
    auto tree = platform::TargetTree::open(first.parent_path(), false);
    if (!tree) return failed(tree.error());
    auto folder = tree->folder(tree->root(), false);
    if (!folder) return failed(folder.error());
    own_folder.emplace(std::move(*folder));
  }
  const platform::TargetFolder& into = destination.into ? *destination.into : *own_folder;
  const std::string name = first.filename().string();
  auto changed_during_copy = [&] {
    return std::unexpected(fmt::format(fmt::runtime(kSourceChangedDuringCopy), shown_path));
  };
  // The bytes come from the walked file, read through the folder it was walked in.
  auto in = from->open_for_reading();
  if (!in) return failed(in.error());
  auto out = platform::DurableFile::create_in(into, name);
  if (!out) return failed(out.error());
  platform::CopyControl control;
  control.stopped = hooks.stopped;
  auto copy = platform::copy_to_temporary(*in, std::move(*out), control);
  if (!copy) {
    if (copy.error().error == platform::CopyError::source_changed) return changed_during_copy();
    return failed(copy.error().error);
  }
  copy->file.set_final_mode(copy->source.mode);
  if (mtime) (void)platform::set_modified_time(copy->file.file(), *mtime, 0);
  if (hooks.after_copy) hooks.after_copy();

  auto now = from->stat();
  if (now && (copy->source.dev != now->dev || copy->source.ino != now->ino)) {
    return failed(platform::make_error_code(platform::EntryChange::entry_changed));
  }
  if (now && !platform::same_content_state(*now, copy->source)) return changed_during_copy();
  const std::uint64_t source_length = now ? now->size : 0;
  if (source_length != copy->bytes) {
    return std::unexpected(fmt::format(fmt::runtime(kCopyVerifyFailed), shown_path, source_length, copy->bytes));
  }

  // The complete, flushed copy takes its final name (and the folder is flushed) before the source
  // is touched: from here on a kill leaves the file in two places, never in none.
  if (!now) return failed(now.error());
  auto made = platform::stat_file(copy->file.file());
  if (!made) return failed(made.error());
  const FileId copy_id = id_of(*made);
  if (hooks.copied && !hooks.copied(copy_id, id_of(*now))) return std::unexpected(std::string(kJournalStopMark));
  // The folder the copy is about to take its name in must still be the one its path leads to:
  // one moved away (to the Trash, say) meanwhile gets nothing, and the source stays.
  platform::pause_point("organize-before-name");
  auto left_its_path = [&](const std::error_code& ec) {
    return std::unexpected(
        fmt::format(fmt::runtime(kFolderMoved), shown(into.path()), platform::describe_error(ec)));
  };
  if (destination.still_there) {
    if (auto there = destination.still_there(); !there) return left_its_path(there.error());
  }
  fs::path given;
  std::optional<SetAside> older;
  if (destination.replace) {
    // The file the move decided to replace, and no other: compared right before the copy takes
    // its name.
    platform::DurableFile::TargetCheck check;
    if (destination.replacing) {
      platform::pause_point("organize-before-replace");
      check = [&](const std::optional<platform::FileStat>& there) -> platform::SysResult<void> {
        if (!there) return std::unexpected(platform::make_error_code(platform::EntryChange::entry_changed));
        if (auto changed = platform::compare_with_seen(*destination.replacing, *there, nullptr)) {
          return std::unexpected(changed);
        }
        return {};
      };
    }
    if (auto there = into.entry(name); there && there->stat()) older.emplace(into, name);
    if (auto c = copy->file.commit(check); !c) {
      if (platform::is_entry_change(c.error())) {
        return std::unexpected(
            file_guard::path_changed_text(text::lossy_utf8(first.native()), c.error(), file_guard::seen_since_start()));
      }
      return std::unexpected(fmt::format(fmt::runtime(kCopyFailed), shown_path, platform::describe_error(c.error())));
    }
    given = first;
  } else {
    auto named = copy->file.commit_new(destination.next);
    if (!named) {
      if (named.error() == std::errc::file_exists && destination.conflict) return std::unexpected(*destination.conflict);
      return std::unexpected(
          fmt::format(fmt::runtime(kCopyFailed), shown_path, platform::describe_error(named.error())));
    }
    given = *named;
  }
  // The copy as it was named: what a removal of it holds it to, should the source stay.
  std::optional<platform::FileStat> named_copy;
  if (auto st = platform::stat_at(into.folder(), given.filename().string(), false);
      st && st->dev == made->dev && st->ino == made->ino) {
    named_copy = *st;
  }
  platform::fault_point("move-copy-named");
  if (hooks.after_verify) hooks.after_verify();
  platform::pause_point("organize-before-source-removed");

  // The source stays: the copy goes again while it is the copy as it was named (or the older
  // file gets its name back), and an answer says where the copy is when it stays too.
  auto source_stays = [&](std::string text) {
    bool copy_gone = false;
    if (older) {
      copy_gone = older->put_back();
    } else if (named_copy) {
      auto copy_entry = into.entry(given.filename().string());
      copy_gone = copy_entry && platform::remove_copied_source(*copy_entry, *named_copy).has_value();
    }
    if (!copy_gone) text = fmt::format(fmt::runtime(kBothStand), text, shown(given));
    return std::unexpected(std::move(text));
  };
  if (destination.still_there) {
    if (auto there = destination.still_there(); !there) {
      return source_stays(
          fmt::format(fmt::runtime(kFolderMoved), shown(into.path()), platform::describe_error(there.error())));
    }
  }
  if (auto removed = platform::remove_copied_source(*from, copy->source); !removed) {
    const platform::SourceKept& kept = removed.error();
    // Someone else removed the source meanwhile: the copy is now the only one, and the move is done.
    if (kept.missing) return given;
    std::string text;
    if (kept.error == platform::CopyError::source_changed) {
      text = fmt::format(fmt::runtime(kSourceChangedDuringCopy), shown_path);
    } else if (platform::is_entry_change(kept.error)) {
      text = fmt::format(fmt::runtime(kCopyFailed), shown_path, platform::describe_error(kept.error));
    } else {
      text = fmt::format(fmt::runtime(kDeleteSourceFailed), shown_path, platform::describe_error(kept.error));
    }
    if (kept.name != from->name()) {
      text = fmt::format(fmt::runtime(kSourceNowAt), text, shown(from->path().parent_path() / kept.name));
    }
    return source_stays(std::move(text));
  }
  if (hooks.source_removed) {
    hooks.source_removed(*from);
  } else {
    (void)from->sync_folder();
  }
  platform::fault_point("move-source-removed");
  return given;
}

namespace {

// Writes the identity's keys into `j`, where they fall in byte order among the keys an entry has:
// "btime", "btime_nsec" and "dev" come before "from"; "ino" after it (and before "name").
void identify_first(Json& j, const std::optional<FileId>& id) {
  if (!id) return;
  if (id->btime) {
    j["btime"] = id->btime->sec;
    j["btime_nsec"] = id->btime->nsec;
  }
  j["dev"] = id->dev;
}
void identify_second(Json& j, const std::optional<FileId>& id) {
  if (id) j["ino"] = id->ino;
}
Json identity(const std::optional<FileId>& id) {
  Json j = Json::object();
  identify_first(j, id);
  identify_second(j, id);
  return j;
}

Json replaced_entry(const ReplacedFile& r) {
  Json j = identity(r.id);
  j["name"] = r.name;
  if (r.info_path) j["path"] = *r.info_path;
  j["trash"] = r.trash;
  return j;
}

}  // namespace

FileId id_of(const platform::FileStat& st) { return FileId{st.dev, st.ino, st.btime}; }

bool same_file(const FileId& a, const FileId& b) {
  return a.dev == b.dev && a.ino == b.ino && !platform::birth_times_differ(a.btime, b.btime);
}

platform::SeenEntry seen_as(const FileId& id) {
  platform::SeenEntry seen;
  seen.dev = id.dev;
  seen.ino = id.ino;
  seen.btime = id.btime;
  return seen;
}

bool is_folder_moved(const std::string& failure) { return failure.starts_with(kFolderMovedMark); }

Json journal_document(const std::vector<Move>& moves, const std::vector<PlannedMove>& planned,
                      const std::string& output_path, std::uint64_t created_at) {
  // Every object's keys in ascending byte order.
  Json doc = Json::object();
  doc["created_at"] = created_at;
  Json list = Json::array();
  for (const auto& m : moves) {
    Json entry = Json::object();
    identify_first(entry, m.id);
    entry["from"] = m.from;
    identify_second(entry, m.id);
    if (m.replaced) entry["replaced"] = replaced_entry(*m.replaced);
    entry["to"] = m.to;
    list.push_back(std::move(entry));
  }
  doc["moves"] = std::move(list);
  doc["output_path"] = output_path;
  if (!planned.empty()) {
    Json plan = Json::array();
    for (const auto& m : planned) {
      Json entry = Json::object();
      identify_first(entry, m.id);
      entry["from"] = m.from;
      identify_second(entry, m.id);
      if (m.overwrites) entry["overwrites"] = true;
      if (m.replaced) entry["replaced"] = replaced_entry(*m.replaced);
      entry["size"] = m.size;
      if (m.source) entry["source"] = identity(m.source);
      entry["to"] = m.to;
      plan.push_back(std::move(entry));
    }
    doc["planned"] = std::move(plan);
  }
  doc["version"] = 1;
  return doc;
}

fs::path companion_of(const fs::path& journal) {
  fs::path p = journal;
  p.replace_extension(".copies");
  return p;
}

Json companion_line(const PlannedMove& m) {
  Json entry = Json::object();
  identify_first(entry, m.id);
  entry["from"] = m.from;
  identify_second(entry, m.id);
  if (m.overwrites) entry["overwrites"] = true;
  if (m.source) entry["source"] = identity(m.source);
  entry["to"] = m.to;
  return entry;
}

std::size_t plan_batch_size(std::size_t moves_done) {
  return std::clamp(moves_done / 2, kPlanBatchMoves, kPlanBatchMost);
}

JournalKeeper::JournalKeeper(std::optional<fs::path> folder, const std::string& task_id, std::string output_path)
    : output_path_(std::move(output_path)) {
  // A journal is named after the task id; an id that is not one plain name gets none.
  const bool plain_id = !task_id.empty() && task_id.find_first_of("/\\") == std::string::npos &&
                        task_id.find("..") == std::string::npos;
  if (folder && plain_id) {
    folder_ = std::move(*folder);
    path_ = *folder_ / (task_id + ".json");
  }
}

void JournalKeeper::fail(std::error_code ec) {
  broken_ = true;
  if (!error_) error_ = ec;
}

std::string JournalKeeper::failure() const {
  return fmt::format(fmt::runtime(kJournalFailed), path_ ? shown(*path_) : std::string(),
                     platform::describe_error(error_));
}

bool JournalKeeper::write() {
  if (!path_) return false;
  if (auto made = platform::make_folders(*folder_); !made) {
    fail(made.error());
    return false;
  }
  std::vector<PlannedMove> open;
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    if (open_[i]) open.push_back(plan_[i]);
  }
  Json doc = journal_document(moves_, open, output_path_, unix_now());
  if (auto w = platform::replace_file(*path_, doc.dump(-1, ' ', false, Json::error_handler_t::replace)); !w) {
    fail(w.error());
    return false;
  }
  // The companion's lines are in the journal now (a companion left by an earlier run of this id
  // goes too). A kill before it goes leaves lines that say again what the journal says.
  if (!written_ || companion_) {
    if (companion_) {
      (void)companion_->remove();
      companion_.reset();
    } else {
      (void)platform::AppendRecord(companion_of(*path_)).remove();
    }
  }
  written_ = true;
  platform::fault_point("organize-journalled");
  return true;
}

void JournalKeeper::plan(std::vector<PlannedMove> batch) {
  plan_ = std::move(batch);
  open_.assign(plan_.size(), true);
  if (path_) (void)write();
}

void JournalKeeper::replan(std::size_t index, std::string to, std::uint64_t size, std::optional<FileId> id) {
  plan_[index].to = std::move(to);
  plan_[index].size = size;
  plan_[index].id = id;
  if (path_) (void)write();
}

bool JournalKeeper::copied(std::size_t index, FileId copy, FileId source, bool overwrites) {
  plan_[index].id = copy;
  plan_[index].source = source;
  plan_[index].overwrites = overwrites;
  if (!path_) return true;
  if (broken_) return false;
  if (!companion_) companion_.emplace(companion_of(*path_));
  const std::string line = companion_line(plan_[index]).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto a = companion_->append(line); !a) {
    fail(a.error());
    return false;
  }
  return true;
}

void JournalKeeper::replaced(std::size_t index, ReplacedFile file) {
  plan_[index].replaced = std::move(file);
  if (path_) (void)write();
}

void JournalKeeper::done(std::size_t index, std::string to) {
  open_[index] = false;
  moves_.push_back(Move{plan_[index].from, std::move(to), plan_[index].replaced, plan_[index].id});
}

void JournalKeeper::dropped(std::size_t index) { open_[index] = false; }

bool JournalKeeper::finish() {
  if (!path_) return false;
  if (moves_.empty()) {
    if (written_) {
      (void)platform::remove_file(*path_);
      if (companion_) (void)companion_->remove();
      companion_.reset();
    }
    return false;
  }
  plan_.clear();
  open_.clear();
  // When this write fails, the journal on disk (its last plan, with the companion) still names
  // every move made: no move follows a write that failed.
  const bool wrote = write();
  return wrote || written_;
}

namespace {

// The names a run gives: each destination once, so that no file of the run replaces another.
class Claims {
 public:
  bool claimed(const fs::path& p) const { return claimed_.contains(p.native()); }
  void claim(const fs::path& p) { claimed_.insert(p.native()); }
  // Claimed by the run, or held by anything on the disk (or not known to be free), except by the
  // file `own` itself: a file already where the run would put it does not take its own name.
  bool taken(const fs::path& p, const WalkedFile* own = nullptr) const {
    if (claimed(p)) return true;
    auto st = platform::stat_path(file_guard::to_long_path(p), false);
    if (st && own && (own->dev != 0 || own->ino != 0) && st->dev == own->dev && st->ino == own->ino) return false;
    return st || !platform::is_not_found(st.error());
  }
  // The next name of the rule that is free, claimed.
  std::optional<fs::path> next_free(file_guard::FreeNames& names, const WalkedFile* own = nullptr) {
    std::optional<fs::path> c = names.next();
    while (c && taken(*c, own)) c = names.next();
    if (c) claim(*c);
    return c;
  }
  std::optional<fs::path> first_free(file_guard::FreeNames& names, const WalkedFile* own = nullptr) {
    if (!taken(names.first(), own)) {
      claim(names.first());
      return names.first();
    }
    return next_free(names, own);
  }

 private:
  std::unordered_set<std::string> claimed_;
};

// What the run decided for one file before its batch began.
struct Step {
  const WalkedFile* file = nullptr;
  enum class Kind { skip, fail, move } kind = Kind::skip;
  std::string error;         // fail: the error entry
  fs::path folder;           // move: the destination folder
  fs::path destination;      // move: the name planned
  bool replace = false;      // the name belongs to a file that stood there before the run
  bool skip_if_taken = false;  // "skip": a name taken meanwhile skips the file
  std::optional<file_guard::FreeNames> names;  // the rename rule, for the names after `destination`
  std::size_t plan_index = 0;
};

Step plan_file(const RunState& run, const WalkedFile& f, Claims& claims) {
  Step step;
  step.file = &f;
  auto labels = classify_file(f.info, f.raw_path, run.dimensions, run.current_year);
  if (!labels) return step;
  step.folder = destination_folder(run, f, *labels);
  const auto& strategy = run.conflict_strategy;
  const fs::path plain = step.folder / f.info.name;
  bool rename_rule = true;
  if (strategy == "skip") {
    if (claims.taken(plain, &f)) return step;
    step.skip_if_taken = true;
    rename_rule = false;
  } else if ((strategy == "keep-newer" || strategy == "overwrite") && !claims.claimed(plain)) {
    // Only a file that stood in the target before the run is replaced; a name that a file of
    // this run took is named by the rename rule. Whether it is replaced is decided at the move.
    step.replace = true;
    rename_rule = false;
  }
  if (!rename_rule) {
    claims.claim(plain);
    step.destination = plain;
    step.kind = Step::Kind::move;
    return step;
  }
  auto names = file_guard::free_names(fs::path(f.info.path), step.folder);
  if (!names) {
    step.kind = Step::Kind::fail;
    step.error = fmt::format(fmt::runtime(kFileError), f.info.path, names.error());
    return step;
  }
  auto first = claims.first_free(*names, &f);
  if (!first) {
    step.kind = Step::Kind::fail;
    step.error = fmt::format(fmt::runtime(kFileError), f.info.path,
                             fmt::format(fmt::runtime(file_guard::msg::kDestConflict), shown(step.folder)));
    return step;
  }
  step.destination = *first;
  step.names = std::move(*names);
  step.kind = Step::Kind::move;
  return step;
}

// What a replacing move knows of the file it is about to replace, to compare right before it goes.
platform::SeenEntry seen_as_now(const platform::FileStat& st) {
  platform::SeenEntry seen;
  seen.kind = st.kind;
  seen.dev = st.dev;
  seen.ino = st.ino;
  seen.size = st.size;
  seen.mtime_sec = st.mtime_sec;
  seen.mtime_nsec = st.mtime_nsec;
  seen.since_start = true;
  return seen;
}

std::int64_t whole_seconds(const platform::FileStat& st) {
  std::int64_t sec = st.mtime_sec - (st.mtime_nsec < 0 ? 1 : 0);
  return sec < 0 ? 0 : sec;
}

}  // namespace

RunResult run_organize_task(RunState run) {
  RunResult result;
  result.errors = std::move(run.errors);
  result.output_path = run.output_path;
  std::uint64_t processed_files = 0;
  std::uint64_t processed_bytes = 0;
  auto last_report = std::chrono::steady_clock::now();
  JournalKeeper journal(run.journal_folder, run.task_id, run.output_path);
  Claims claims;

  auto skip = [&](const WalkedFile& f) {
    ++result.skipped;
    ++processed_files;
    processed_bytes += f.info.size;
  };

  // The run's target: resolved and opened when the run starts; every output folder is created
  // and entered below it without following links. A target that does not exist yet is made
  // when the first file needs it.
  const fs::path target_root = run.target_base.empty() ? run.output_folder.parent_path() : run.target_base;
  std::optional<platform::TargetTree> tree;
  std::optional<OutputFolders> folders;
  std::error_code tree_error;
  if (auto opened = platform::TargetTree::open(target_root, false)) {
    tree.emplace(std::move(*opened));
    folders.emplace(*tree);
  } else {
    tree_error = opened.error();
  }
  auto enter_folder = [&](const fs::path& folder) -> platform::SysResult<const Kept*> {
    if (!tree) {
      if (!platform::is_not_found(tree_error)) return std::unexpected(tree_error);
      auto opened = platform::TargetTree::open(target_root, true);
      if (!opened) return std::unexpected(opened.error());
      tree.emplace(std::move(*opened));
      folders.emplace(*tree);
    }
    return folders->enter(folder);
  };

  bool stopped_in_copy = false;  // a cancel ended a copy across volumes
  bool stop_run = false;         // the journal failed, or a destination folder left its path
  // With a journal, the sources that copies across volumes removed are made durable once per
  // batch, before the journal names their moves as done: each folder they were removed from is
  // flushed once (kept open until then, at most kUnsyncedFolders of them, after which the
  // ones held are flushed at once) instead of once per file, and nothing else another program
  // wrote to the disk is waited for. The companion's flush is the one flush a copy costs.
  std::map<std::pair<std::uint64_t, std::uint64_t>, platform::File> unsynced_folders;
  auto sync_sources = [&] {
    for (auto& [id, folder] : unsynced_folders) (void)platform::sync_open_folder(folder);
    unsynced_folders.clear();
  };
  // Handles one planned move; answers whether the file left the loop before its move (counted
  // as a skip then, without a progress check; a copy the cancel ended is not counted).
  auto execute = [&](Step& step) -> bool {
    const WalkedFile& f = *step.file;
    auto give_up = [&](std::optional<std::string> error) {
      if (error) result.errors.push_back(std::move(*error));
      journal.dropped(step.plan_index);
      skip(f);
      return true;
    };
    // The journal could not name the move: the run stops, and this file, at its source, is
    // counted no more than those after it.
    auto journal_stop = [&] {
      journal.dropped(step.plan_index);
      stop_run = true;
      return true;
    };
    auto changed = [&](const fs::path& where, const std::error_code& ec) {
      return fmt::format(fmt::runtime(kFileError), f.info.path,
                         file_guard::path_changed_text(shown(where), ec, file_guard::seen_since_start()));
    };
    platform::pause_point("organize-before-move");
    auto entered = enter_folder(step.folder);
    if (!entered) {
      if (platform::is_entry_change(entered.error())) return give_up(changed(step.folder, entered.error()));
      return give_up(
          fmt::format(fmt::runtime(kFileError), shown(step.folder), platform::describe_error(entered.error())));
    }
    const platform::TargetFolder* into = &(*entered)->folder;
    const fs::path source = file_guard::to_long_path(f.raw_path);
    // Every rename acts on the walked file in the folder it was walked in; a folder on its path
    // that became a link since the walk refuses the move.
    std::optional<platform::FileStat> source_now;
    auto anchored = anchor_walked(source, &source_now);
    if (!anchored && platform::is_entry_change(anchored.error())) {
      return give_up(fmt::format(fmt::runtime(kFileError), f.info.path,
                                 file_guard::path_changed_text(f.info.path, anchored.error(),
                                                               file_guard::seen_since_start())));
    }
    fs::path destination = step.destination;
    std::uint64_t size = f.info.size;
    bool same_volume = true;
    if (anchored) {
      // The plan names the file as it is now: its size (a whole copy has that size) and its
      // identity, which a rename keeps and an undo looks for.
      if (source_now) {
        const FileId id = id_of(*source_now);
        const auto& planned = journal.planned_id(step.plan_index);
        if (source_now->size != size || !planned || !same_file(*planned, id)) {
          size = source_now->size;
          journal.replan(step.plan_index, shown(destination), size, id);
          if (journal.broken()) return journal_stop();
        } else if (*planned != id) {
          journal.learnt(step.plan_index, id);
        }
        same_volume = (*entered)->dev == source_now->dev;
        // Already where the run would put it (a folder organized again): it stays, under every
        // strategy, and nothing is taken for the file it would replace.
        auto there = platform::stat_at(into->folder(), destination.filename().string(), false);
        if (there && there->dev == source_now->dev && there->ino == source_now->ino) return give_up(std::nullopt);
      }
    }
    auto rename_source = [&anchored](const platform::AnchoredEntry& to, bool replace) -> platform::SysResult<void> {
      if (!anchored) return std::unexpected(anchored.error());
      return anchored->move_to(to, replace);
    };
    // Another name than planned is named in the journal before the file takes it.
    auto next_name = [&]() -> std::optional<fs::path> {
      auto n = claims.next_free(*step.names, &f);
      if (n) journal.replan(step.plan_index, shown(*n));
      if (journal.broken()) return std::nullopt;
      return n;
    };

    // "overwrite" and "keep-newer" decide here, on the file they are about to replace.
    std::optional<platform::SeenEntry> replacing;
    std::optional<FileId> replacing_id;
    std::optional<platform::AnchoredEntry> older;
    if (step.replace) {
      auto there = into->entry(destination.filename().string());
      if (!there) {
        if (platform::is_entry_change(there.error())) return give_up(changed(destination, there.error()));
        return give_up(fmt::format(fmt::runtime(kFileError), f.info.path,
                                   fmt::format(fmt::runtime(kCopyFailed), f.info.path,
                                               platform::describe_error(there.error()))));
      }
      auto st = there->stat();
      if (st && (st->kind == platform::FileKind::regular || st->kind == platform::FileKind::symlink)) {
        if (run.conflict_strategy == "keep-newer" &&
            !(whole_seconds(*st) < std::max<std::int64_t>(f.info.modified, 0))) {
          return give_up(std::nullopt);
        }
        if (auto refused = file_guard::refuse_protected(shown(destination)); !refused) {
          return give_up(fmt::format(fmt::runtime(kFileError), f.info.path, refused.error()));
        }
        replacing = seen_as_now(*st);
        replacing_id = id_of(*st);
        older.emplace(std::move(*there));
      }
    }

    // The file replaced goes to the Trash first when the delete preference says so, and only
    // while it is still the file the move decided on.
    std::optional<platform::trash::TrashedItem> trashed;
    if (replacing && run.delete_to_trash) {
      platform::pause_point("organize-before-replace");
      if (auto same = older->check(*replacing); !same) return give_up(changed(destination, same.error()));
      auto sent = platform::trash::move_to_trash(*older);
      if (!sent) {
        return give_up(fmt::format(fmt::runtime(kFileError), f.info.path,
                                   fmt::format(fmt::runtime(file_guard::msg::kTrashFailed), sent.error())));
      }
      trashed = std::move(*sent);
      // The journal knows where the older file lies before its name is taken.
      journal.replaced(step.plan_index, record_trashed(*trashed, *replacing_id));
      if (journal.broken()) {
        if (auto back = into->entry(step.destination.filename().string())) {
          (void)take_back(record_trashed(*trashed, *replacing_id), *back);
        }
        return journal_stop();
      }
    }
    // With the older file in the trash nothing is left to replace; a name found free is not
    // replaced either (what appears there meanwhile was never checked).
    const bool replace = replacing && !trashed;

    std::optional<std::string> failure;
    bool renamed = false;
    Destination copy_to;
    if (!step.names) {
      if (same_volume) {
        auto to = into->entry(destination.filename().string());
        platform::SysResult<void> moved = to ? platform::SysResult<void>() : std::unexpected(to.error());
        if (to && replace) {
          platform::pause_point("organize-before-replace");
          if (auto same = to->check(*replacing); !same) return give_up(changed(destination, same.error()));
        }
        if (to) moved = rename_source(*to, replace);
        if (!moved && platform::is_entry_change(moved.error())) return give_up(changed(destination, moved.error()));
        if (!moved && moved.error() == std::errc::file_exists) {
          if (step.skip_if_taken) return give_up(std::nullopt);
          failure = fmt::format(fmt::runtime(kCopyFailed), f.info.path, platform::describe_error(moved.error()));
        }
        renamed = moved.has_value();
      }
      copy_to.into = into;
      copy_to.first = file_guard::to_long_path(destination);
      copy_to.replace = replace;
      if (replace) copy_to.replacing = replacing;
    } else {
      const std::string conflict = fmt::format(fmt::runtime(file_guard::msg::kDestConflict), shown(step.folder));
      bool other_volume = !same_volume;
      std::optional<fs::path> candidate = destination;
      while (candidate && !other_volume) {
        auto to = into->entry(candidate->filename().string());
        if (!to && platform::is_entry_change(to.error())) return give_up(changed(*candidate, to.error()));
        auto moved = to ? rename_source(*to, false) : platform::SysResult<void>(std::unexpected(to.error()));
        if (moved) {
          renamed = true;
          break;
        }
        if (platform::is_entry_change(moved.error())) return give_up(changed(*candidate, moved.error()));
        if (moved.error() != std::errc::file_exists) {
          other_volume = true;
          break;
        }
        candidate = next_name();
      }
      if (!renamed && !other_volume) return give_up(fmt::format(fmt::runtime(kFileError), f.info.path, conflict));
      destination = *candidate;
      copy_to.into = into;
      copy_to.first = file_guard::to_long_path(*candidate);
      copy_to.next = [&]() -> std::optional<fs::path> {
        auto n = next_name();
        if (!n) return std::nullopt;
        return file_guard::to_long_path(*n);
      };
      copy_to.conflict = conflict;
    }

    bool copy_stopped = false;
    if (!renamed && !failure) {
      std::string job_failure;
      CopyHooks hooks;
      // A cancel ends a long copy too, not only the run between files.
      hooks.stopped = [&] {
        if (!run.token.is_cancelled()) return false;
        copy_stopped = true;
        return true;
      };
      // The copy is named in the journal by its own identity before it takes its name, and so
      // before the source goes.
      hooks.copied = [&](const FileId& copy, const FileId& from) {
        if (!journal.copied(step.plan_index, copy, from, replace)) return false;
        platform::fault_point("organize-copy-journalled");
        return true;
      };
      if (journal.keeps_journal()) {
        hooks.source_removed = [&](const platform::AnchoredEntry& removed) {
          auto st = removed.folder_stat();
          if (st && unsynced_folders.contains({st->dev, st->ino})) return;
          if (unsynced_folders.size() >= kUnsyncedFolders) sync_sources();
          if (st) {
            if (auto held = platform::duplicate(removed.folder())) {
              unsynced_folders.emplace(std::pair{st->dev, st->ino}, std::move(*held));
              return;
            }
          }
          (void)removed.sync_folder();
        };
      }
      // The folder the copy goes into must still be what its path leads to when the copy takes
      // its name and when the source goes.
      copy_to.still_there = [&]() { return tree->still_leads_to(*into); };
      auto copied = runtime::Runtime::get().run_blocking(
          [&] { return copy_move_file(copy_to, source.native(), f.info.path, size, f.info.modified, hooks); },
          job_failure);
      if (!copied) {
        failure = fmt::format(fmt::runtime(kCopyJobFailed), job_failure);
      } else if (!*copied) {
        failure = copied->error();
      } else {
        destination = **copied;
      }
    }
    if (!failure) {
      ++result.moved;
      journal.done(step.plan_index, shown(destination));
      platform::fault_point("organize-moved");
    } else {
      // The older file gets its name back; when it cannot, it stays in the trash.
      if (trashed) {
        if (auto back = into->entry(step.destination.filename().string())) {
          (void)take_back(record_trashed(*trashed, *replacing_id), *back);
        }
      }
      journal.dropped(step.plan_index);
      if (journal.broken()) return journal_stop();
      // Stopped during its copy: the file stays at its source, uncounted like those after it.
      if (copy_stopped) {
        stopped_in_copy = true;
        return true;
      }
      if (is_folder_moved(*failure)) stop_run = true;
      if (failure->find(kPermissionMark) != std::string::npos) {
        result.errors.push_back(fmt::format(fmt::runtime(kPermissionError), f.info.path));
      } else {
        result.errors.push_back(fmt::format(fmt::runtime(kFileError), f.info.path, *failure));
      }
      ++result.skipped;
    }
    return false;
  };

  std::size_t next = 0;
  bool cancelled = false;
  while (!cancelled && !stop_run && next < run.files.size()) {
    // Plan a batch: every move it will make is in the journal before the first of them.
    std::vector<Step> steps;
    std::vector<PlannedMove> batch;
    const std::size_t wanted = plan_batch_size(journal.moves().size());
    while (next < run.files.size() && batch.size() < wanted && !run.token.is_cancelled()) {
      const WalkedFile& f = run.files[next++];
      Step step = plan_file(run, f, claims);
      if (step.kind == Step::Kind::move) {
        step.plan_index = batch.size();
        std::optional<FileId> id;
        if (f.dev != 0 || f.ino != 0) id = FileId{f.dev, f.ino};
        batch.push_back(PlannedMove{f.info.path, shown(step.destination), f.info.size, std::nullopt, id});
      }
      steps.push_back(std::move(step));
    }
    if (!batch.empty()) {
      sync_sources();
      journal.plan(std::move(batch));
    }
    // A plan that could not be written: nothing of it is moved.
    if (journal.broken()) {
      stop_run = true;
      break;
    }

    for (auto& step : steps) {
      if (stop_run) break;
      if (run.token.is_cancelled()) {
        cancelled = true;
        break;
      }
      const WalkedFile& f = *step.file;
      if (step.kind == Step::Kind::skip) {
        skip(f);
        continue;
      }
      if (step.kind == Step::Kind::fail) {
        result.errors.push_back(std::move(step.error));
        skip(f);
        continue;
      }
      if (execute(step)) continue;
      ++processed_files;
      processed_bytes += f.info.size;

      auto now = std::chrono::steady_clock::now();
      auto elapsed =
          now > last_report ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_report).count() : 0;
      if (elapsed >= 100 && run.app) {
        emit_progress(*run.app, ProgressEvent{run.task_id, processed_bytes, run.total_bytes, processed_files,
                                              run.total_files, std::string(kStageMoving)});
        last_report = now;
      }
    }
    if ((run.token.is_cancelled() && next < run.files.size()) || stopped_in_copy) cancelled = true;
  }
  // The remaining files are neither counted nor reported.
  if (journal.broken()) result.errors.push_back(journal.failure());
  if (cancelled) result.errors.emplace_back();

  if (run.app) {
    emit_progress(*run.app, ProgressEvent{run.task_id, run.total_bytes, run.total_bytes, run.total_files,
                                          run.total_files, std::string(kStageDone)});
  }
  if (run.unregister) run.unregister();

  sync_sources();
  if (journal.finish()) result.undo_id = run.task_id;
  return result;
}

}  // namespace kestrav::file_organizer
