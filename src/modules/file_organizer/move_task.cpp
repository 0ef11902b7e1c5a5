// The move task: one file at a time, in walk order.

#include "modules/file_organizer/move_task.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/file_copy.h"
#include "modules/file_organizer/messages.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/fault_point.h"
#include "platform/file_ops.h"
#include "platform/volumes.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "text/utf8.h"

namespace kestrav::file_organizer {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHeadroom = 10 * 1024 * 1024;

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

std::int64_t whole_mtime(const fs::path& path) {
  auto st = platform::stat_path(path, true);
  if (!st) return 0;
  std::int64_t sec = st->mtime_sec - (st->mtime_nsec < 0 ? 1 : 0);
  return sec < 0 ? 0 : sec;
}

// The older file that a replacing move puts its copy over, kept under a second, hidden name until
// the move is done, so that a failed source deletion can put it back.
class SetAside {
 public:
  explicit SetAside(const fs::path& destination) : destination_(destination) {
    fs::path aside = platform::temporary_name_beside(destination);
    if (platform::hard_link(destination, aside)) aside_ = std::move(aside);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() {
    if (aside_) (void)platform::remove_file(*aside_);
  }
  // The move failed after the copy took the destination's name: the older file gets it back,
  // or, when it could not be kept aside, the copy stays (the source stays too).
  void put_back() {
    if (aside_ && platform::rename_path(*aside_, destination_)) {
      aside_.reset();
      (void)platform::sync_folder(destination_.parent_path());
    }
  }

 private:
  fs::path destination_;
  std::optional<fs::path> aside_;
};

bool same_content_state(const platform::FileStat& a, const platform::FileStat& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec;
}

// The source of a move across volumes goes once its copy stands complete under its name: from
// the folder that was checked, and only while it is still the file that was copied.
platform::SysResult<void> remove_moved_source(const platform::AnchoredEntry& from, const platform::FileStat& copied) {
  auto now = from.stat();
  if (!now) return std::unexpected(now.error());
  if (!same_content_state(*now, copied)) {
    return std::unexpected(platform::make_error_code(platform::EntryChange::entry_changed));
  }
  return from.remove_file();
}

// A walked file reached through its folders without following a link, and still a regular
// file. A missing file is not an error here (the move's own steps report it).
platform::SysResult<platform::AnchoredEntry> anchor_walked(const fs::path& source) {
  auto entry = platform::AnchoredEntry::open(source);
  if (!entry) return entry;
  platform::SeenEntry seen;
  seen.kind = platform::FileKind::regular;
  if (auto st = entry->check(seen); !st && platform::is_entry_change(st.error())) return std::unexpected(st.error());
  return entry;
}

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
  auto copy = copy_beside(source, first, mtime);
  if (!copy) return failed(copy.error());
  if (hooks.after_copy) hooks.after_copy();

  auto now = from->stat();
  if (now && (copy->source_stat.dev != now->dev || copy->source_stat.ino != now->ino)) {
    return failed(platform::make_error_code(platform::EntryChange::entry_changed));
  }
  const std::uint64_t source_length = now ? now->size : 0;
  if (source_length != copy->bytes) {
    return std::unexpected(fmt::format(fmt::runtime(kCopyVerifyFailed), shown_path, source_length, copy->bytes));
  }

  // The complete, flushed copy takes its final name (and the folder is flushed) before the source
  // is touched: from here on a kill leaves the file in two places, never in none.
  fs::path given;
  std::optional<SetAside> older;
  if (destination.replace) {
    if (platform::stat_path(first, false)) older.emplace(first);
    if (auto c = copy->file.commit(); !c) {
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
  platform::fault_point("move-copy-named");
  if (hooks.after_verify) hooks.after_verify();

  auto removed = now ? remove_moved_source(*from, *now) : platform::SysResult<void>(std::unexpected(now.error()));
  if (!removed) {
    if (older) {
      older->put_back();
    } else {
      (void)platform::remove_file(given);
    }
    return std::unexpected(
        fmt::format(fmt::runtime(kDeleteSourceFailed), shown_path, platform::describe_error(removed.error())));
  }
  (void)from->sync_folder();
  platform::fault_point("move-source-removed");
  return given;
}

Json journal_document(const std::vector<Move>& moves, const std::string& output_path, std::uint64_t created_at) {
  Json doc = Json::object();
  doc["created_at"] = created_at;
  Json list = Json::array();
  for (const auto& m : moves) {
    Json entry = Json::object();
    entry["from"] = m.from;
    entry["to"] = m.to;
    list.push_back(std::move(entry));
  }
  doc["moves"] = std::move(list);
  doc["output_path"] = output_path;
  doc["version"] = 1;
  return doc;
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
  last_write_ = std::chrono::steady_clock::now();
}

bool JournalKeeper::write(const std::vector<Move>& moves) {
  if (!path_) return false;
  written_ok_ = false;
  last_write_ = std::chrono::steady_clock::now();
  attempted_ = moves.size();
  if (!platform::make_folders(*folder_)) return false;
  Json doc = journal_document(moves, output_path_, unix_now());
  written_ok_ =
      platform::replace_file(*path_, doc.dump(-1, ' ', false, Json::error_handler_t::replace)).has_value();
  if (written_ok_) {
    journalled_ = moves.size();
    platform::fault_point("organize-journalled");
  }
  return written_ok_;
}

void JournalKeeper::keep_up(const std::vector<Move>& moves, bool now) {
  if (!path_ || moves.size() == journalled_) return;
  // After a failed write the next try waits for a new batch too.
  const bool due = now || moves.size() - std::max(journalled_, attempted_) >= kJournalBatchMoves ||
                   std::chrono::steady_clock::now() - last_write_ >= kJournalBatchTime;
  if (due) (void)write(moves);
}

bool JournalKeeper::finish(const std::vector<Move>& moves) {
  if (moves.empty() || !path_) return false;
  if (moves.size() != journalled_ || !written_ok_) return write(moves);
  return true;
}

RunResult run_organize_task(RunState run) {
  RunResult result;
  result.errors = std::move(run.errors);
  result.output_path = run.output_path;
  std::vector<Move> moves;
  std::uint64_t processed_files = 0;
  std::uint64_t processed_bytes = 0;
  auto last_report = std::chrono::steady_clock::now();
  JournalKeeper journal(run.journal_folder, run.task_id, run.output_path);

  auto skip = [&](const WalkedFile& f) {
    ++result.skipped;
    ++processed_files;
    processed_bytes += f.info.size;
  };

  for (const auto& f : run.files) {
    if (run.token.is_cancelled()) {
      result.errors.emplace_back();
      break;
    }
    auto labels = classify_file(f.info, f.raw_path, run.dimensions, run.current_year);
    if (!labels) {
      skip(f);
      continue;
    }
    const fs::path folder = destination_folder(run, f, *labels);
    if (auto made = platform::make_folders(folder); !made) {
      result.errors.push_back(
          fmt::format(fmt::runtime(kFileError), shown(folder), platform::describe_error(made.error())));
      skip(f);
      continue;
    }
    const fs::path source = file_guard::to_long_path(f.raw_path);
    // Every rename acts on the walked file in the folder it was walked in; a folder on its path
    // that became a link since the walk refuses the move.
    auto anchored = anchor_walked(source);
    if (!anchored && platform::is_entry_change(anchored.error())) {
      result.errors.push_back(fmt::format(
          fmt::runtime(kFileError), f.info.path,
          file_guard::path_changed_text(f.info.path, anchored.error(), file_guard::seen_since_start())));
      skip(f);
      continue;
    }
    auto rename_source = [&anchored](const fs::path& to, bool replace) -> platform::SysResult<void> {
      if (!anchored) return std::unexpected(anchored.error());
      return anchored->move_to(to, replace);
    };
    fs::path destination;
    Destination copy_to;
    const auto& strategy = run.conflict_strategy;
    std::optional<std::string> failure;
    bool renamed = false;
    if (strategy == "keep-newer" || strategy == "overwrite" || strategy == "skip") {
      destination = folder / f.info.name;
      if (strategy == "keep-newer" && platform::stat_path(destination, true)) {
        if (!(whole_mtime(file_guard::to_long_path(destination)) < std::max<std::int64_t>(f.info.modified, 0))) {
          skip(f);
          continue;
        }
      }
      if (strategy == "skip" && platform::stat_path(destination, true)) {
        skip(f);
        continue;
      }
      // "skip" replaces nothing even when a file took the name meanwhile; the others replace it.
      const bool replace = strategy != "skip";
      const fs::path long_destination = file_guard::to_long_path(destination);
      auto moved = rename_source(long_destination, replace);
      if (!replace && !moved && moved.error() == std::errc::file_exists) {
        skip(f);
        continue;
      }
      renamed = moved.has_value();
      copy_to.first = long_destination;
      copy_to.replace = replace;
    } else {
      // The first free name of the rule that a rename can take without replacing anything.
      auto names = file_guard::free_names(fs::path(f.info.path), folder);
      if (!names) {
        result.errors.push_back(fmt::format(fmt::runtime(kFileError), f.info.path, names.error()));
        skip(f);
        continue;
      }
      const std::string conflict = fmt::format(fmt::runtime(file_guard::msg::kDestConflict), shown(folder));
      std::optional<fs::path> candidate = names->first();
      bool other_volume = false;
      while (candidate) {
        auto moved = rename_source(file_guard::to_long_path(*candidate), false);
        if (moved) {
          renamed = true;
          break;
        }
        if (moved.error() != std::errc::file_exists) {
          other_volume = true;
          break;
        }
        candidate = names->next();
      }
      if (!renamed && !other_volume) {
        result.errors.push_back(fmt::format(fmt::runtime(kFileError), f.info.path, conflict));
        skip(f);
        continue;
      }
      destination = *candidate;
      copy_to.first = file_guard::to_long_path(*candidate);
      copy_to.next = [more = names->source()]() -> std::optional<fs::path> {
        auto n = more();
        if (!n) return std::nullopt;
        return file_guard::to_long_path(*n);
      };
      copy_to.conflict = conflict;
    }

    if (!renamed) {
      // A copy can take long: what is moved so far is journalled first.
      journal.keep_up(moves, true);
      std::string job_failure;
      auto copied = runtime::Runtime::get().run_blocking(
          [&] { return copy_move_file(copy_to, source.native(), f.info.path, f.info.size, f.info.modified); },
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
      moves.push_back(Move{f.info.path, shown(destination)});
      platform::fault_point("organize-moved");
      journal.keep_up(moves, false);
    } else if (failure->find(kPermissionMark) != std::string::npos) {
      result.errors.push_back(fmt::format(fmt::runtime(kPermissionError), f.info.path));
      ++result.skipped;
    } else {
      result.errors.push_back(fmt::format(fmt::runtime(kFileError), f.info.path, *failure));
      ++result.skipped;
    }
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

  if (run.app) {
    emit_progress(*run.app, ProgressEvent{run.task_id, run.total_bytes, run.total_bytes, run.total_files,
                                          run.total_files, std::string(kStageDone)});
  }
  if (run.unregister) run.unregister();

  if (journal.finish(moves)) result.undo_id = run.task_id;
  return result;
}

}  // namespace kestrav::file_organizer
