// The move task: one file at a time, in walk order.

#include "modules/file_organizer/move_task.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/file_copy.h"
#include "modules/file_organizer/messages.h"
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

}  // namespace

std::optional<std::string> copy_move_file(const fs::path& destination, const std::string& source,
                                          const std::string& shown_path, std::uint64_t size, std::int64_t modified,
                                          bool destination_claimed, const CopyHooks& hooks) {
  if (destination.has_parent_path()) {
    if (auto space = platform::volume_space(destination.parent_path()); space && space->free != 0) {
      if (space->free < size + kHeadroom) {
        return fmt::format(fmt::runtime(kDiskFull), (size + kHeadroom) >> 20, space->free >> 20);
      }
    }
  }
  auto drop_claim = [&] {
    if (destination_claimed) (void)platform::remove_file(destination);
  };
  std::optional<std::int64_t> mtime;
  if (modified >= 1) mtime = modified;
  auto copy = copy_beside(source, destination, mtime);
  if (!copy) return fmt::format(fmt::runtime(kCopyFailed), shown_path, platform::describe_error(copy.error()));
  if (hooks.after_copy) hooks.after_copy();

  auto now = platform::stat_path(source, false);
  const std::uint64_t source_length = now ? now->size : 0;
  if (source_length != copy->bytes) {
    (void)platform::remove_file(copy->path);
    drop_claim();
    return fmt::format(fmt::runtime(kCopyVerifyFailed), shown_path, source_length, copy->bytes);
  }
  if (hooks.after_verify) hooks.after_verify();
  if (auto removed = platform::remove_file(source); !removed) {
    (void)platform::remove_file(copy->path);
    drop_claim();
    return fmt::format(fmt::runtime(kDeleteSourceFailed), shown_path, platform::describe_error(removed.error()));
  }
  if (auto renamed = platform::rename_path(copy->path, destination); !renamed) {
    // The source is gone: the copy is now the only one, and stays where it is.
    return fmt::format(fmt::runtime(kCopyKept), shown_path, platform::describe_error(renamed.error()),
                       shown(copy->path));
  }
  return std::nullopt;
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

bool replace_file(const fs::path& path, const std::string& bytes) {
  fs::path temp = temporary_name_beside(path);
  auto out = platform::create_new(temp);
  if (!out) return false;
  auto data = std::as_bytes(std::span(bytes.data(), bytes.size()));
  if (!platform::write_all(*out, data) || !platform::sync_file(*out)) {
    out->close();
    (void)platform::remove_file(temp);
    return false;
  }
  out->close();
  if (!platform::rename_path(temp, path)) {
    (void)platform::remove_file(temp);
    return false;
  }
  (void)platform::sync_folder(path.parent_path());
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
    fs::path destination;
    bool claimed = false;
    const auto& strategy = run.conflict_strategy;
    if (strategy == "keep-newer") {
      destination = folder / f.info.name;
      if (platform::stat_path(destination, true)) {
        if (!(whole_mtime(file_guard::to_long_path(destination)) < std::max<std::int64_t>(f.info.modified, 0))) {
          skip(f);
          continue;
        }
      }
    } else if (strategy == "overwrite") {
      destination = folder / f.info.name;
    } else if (strategy == "skip") {
      destination = folder / f.info.name;
      if (platform::stat_path(destination, true)) {
        skip(f);
        continue;
      }
    } else {
      auto unique = file_guard::unique_destination(fs::path(f.info.path), folder);
      if (!unique) {
        result.errors.push_back(fmt::format(fmt::runtime(kFileError), f.info.path, unique.error()));
        skip(f);
        continue;
      }
      destination = *unique;
      claimed = true;
    }
    const fs::path long_destination = file_guard::to_long_path(destination);

    std::optional<std::string> failure;
    if (!platform::rename_path(source, long_destination)) {
      std::string job_failure;
      auto copied = runtime::Runtime::get().run_blocking(
          [&] {
            return copy_move_file(long_destination, source.native(), f.info.path, f.info.size, f.info.modified,
                                  claimed);
          },
          job_failure);
      if (!copied)
        failure = fmt::format(fmt::runtime(kCopyJobFailed), job_failure);
      else
        failure = *copied;
    }
    if (!failure) {
      ++result.moved;
      moves.push_back(Move{f.info.path, shown(destination)});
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

  // A journal is named after the task id; an id that is not one plain name gets none.
  const bool plain_id = !run.task_id.empty() && run.task_id.find_first_of("/\\") == std::string::npos &&
                        run.task_id.find("..") == std::string::npos;
  if (!moves.empty() && run.journal_folder && plain_id && platform::make_folders(*run.journal_folder)) {
    Json doc = journal_document(moves, run.output_path, unix_now());
    if (replace_file(*run.journal_folder / (run.task_id + ".json"),
                     doc.dump(-1, ' ', false, Json::error_handler_t::replace))) {
      result.undo_id = run.task_id;
    }
  }
  return result;
}

}  // namespace kestrav::file_organizer
