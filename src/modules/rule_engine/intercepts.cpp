#include "modules/rule_engine/intercepts.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "modules/file_guard/file_guard.h"
#include "modules/file_guard/messages.h"
#include "modules/fs_noatime/fs_noatime.h"
#include "modules/rule_engine/actions.h"
#include "modules/rule_engine/messages.h"
#include "modules/rule_engine/registries.h"
#include "modules/rule_engine/run.h"
#include "modules/rule_engine/watchers.h"
#include "platform/anchored_entry.h"
#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/folder_watcher.h"
#include "text/utf8.h"

namespace kestrav::rule_engine {
namespace {

namespace fs = std::filesystem;

constexpr auto kSettleDelay = std::chrono::milliseconds(200);

// The paths offered by a watcher's callback to its intercept's worker, at most 256 waiting.
class Channel {
 public:
  // Never waits: a full or closed channel drops the path.
  void offer(fs::path path) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= kInterceptQueueSize) return;
    items_.push_back(std::move(path));
    cv_.notify_one();
  }
  // The next path; nothing once the channel is closed and drained.
  std::optional<fs::path> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    fs::path p = std::move(items_.front());
    items_.pop_front();
    return p;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Set while the watched folder is gone.
  std::atomic<bool> gone{false};
  // The worker says it has taken its last path and handled it.
  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  // Until the worker has finished (after close()): what it handles uses the application.
  void wait_finished() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return finished_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<fs::path> items_;
  bool closed_ = false;
  bool finished_ = false;
};

class InterceptWatcher final : public Watcher {
 public:
  InterceptWatcher(std::unique_ptr<platform::FolderWatch> watch, std::shared_ptr<Channel> channel)
      : watch_(std::move(watch)), channel_(std::move(channel)) {}
  ~InterceptWatcher() override {
    watch_.reset();
    channel_->close();
    channel_->wait_finished();
  }
  bool folder_gone() const override { return channel_->gone.load(); }

 private:
  std::unique_ptr<platform::FolderWatch> watch_;
  std::shared_ptr<Channel> channel_;
};

bool exists_followed(const std::string& path) { return platform::stat_path(fs::path(path), true).has_value(); }

// Keeps the index at most 50,000 keys: vanished paths go first, then whole keys.
void prune_locked(std::unordered_map<std::string, std::vector<IndexedPath>>& index) {
  if (index.size() <= kMaxIndexKeys) return;
  for (auto it = index.begin(); it != index.end();) {
    std::erase_if(it->second, [](const IndexedPath& p) { return !exists_followed(p.path); });
    it = it->second.empty() ? index.erase(it) : std::next(it);
  }
  while (index.size() > kMaxIndexKeys) index.erase(index.begin());
}

void add_to_index(const std::string& hash, IndexedPath entry) {
  auto& r = INTERCEPT_HASH_INDEX();
  std::lock_guard lock(r.mu);
  r.entries[hash].push_back(std::move(entry));
  prune_locked(r.entries);
}

// The known paths of a content, without the vanished ones (which leave the index).
std::vector<IndexedPath> known_paths(const std::string& hash) {
  auto& r = INTERCEPT_HASH_INDEX();
  std::lock_guard lock(r.mu);
  auto& list = r.entries[hash];
  std::erase_if(list, [](const IndexedPath& p) { return !exists_followed(p.path); });
  return list;
}

// A known file whose content changed since it was indexed moves to its new key.
void rekey(const std::string& old_hash, const std::string& new_hash, const IndexedPath& entry) {
  auto& r = INTERCEPT_HASH_INDEX();
  std::lock_guard lock(r.mu);
  if (auto it = r.entries.find(old_hash); it != r.entries.end()) {
    std::erase_if(it->second, [&](const IndexedPath& p) { return p.path == entry.path; });
    if (it->second.empty()) r.entries.erase(it);
  }
  r.entries[new_hash].push_back(entry);
  prune_locked(r.entries);
}

struct WorkerSettings {
  shell::App* app;
  std::string id;
  std::string strategy;
  std::optional<std::string> move_target;
  // The move target, entered without links; looked for again from the intercept's path when it
  // went.
  std::shared_ptr<const RuleTarget> target;
  // The waits for a stable file end once the intercept goes (switched off, deleted, exit).
  std::shared_ptr<Channel> channel;
};

// The known file that truly holds the new file's bytes: the same whole content, another file,
// not empty. The head hash alone would delete files that have no other copy.
std::optional<std::string> verified_duplicate(const fs::path& path, const std::string& hash,
                                              const std::vector<IndexedPath>& candidates, const std::string& new_file) {
  auto mine = platform::stat_path(path, true);
  if (!mine || mine->size == 0) return std::nullopt;
  for (const auto& c : candidates) {
    if (c.path == new_file) continue;
    auto current = fs_noatime::hash_file_head(fs::path(c.path));
    if (!current) continue;
    if (*current != hash) {
      rekey(hash, *current, c);
      continue;
    }
    auto theirs = platform::stat_path(fs::path(c.path), true);
    if (!theirs || (theirs->dev == mine->dev && theirs->ino == mine->ino)) continue;
    if (!fs_noatime::same_content(path, fs::path(c.path))) continue;
    return c.path;
  }
  return std::nullopt;
}

// The new file as it was hashed: only that file is deleted, reached without links.
platform::SeenEntry seen_new_file(const platform::FileStat& st) {
  platform::SeenEntry seen;
  seen.kind = platform::FileKind::regular;
  seen.dev = st.dev;
  seen.ino = st.ino;
  seen.btime = st.btime;
  return seen;
}

void handle_new_file(const WorkerSettings& w, const fs::path& path) {
  auto st = platform::stat_path(path, true);
  if (!st || st->kind != platform::FileKind::regular) return;
  std::this_thread::sleep_for(kSettleDelay);
  const bool deletes = w.strategy == "delete";
  const bool moves = w.strategy == "move" && w.move_target.has_value();
  file_guard::GuardOptions guard;
  guard.stable.cancelled = [channel = w.channel] { return channel->closed(); };
  if ((deletes || moves) && !file_guard::wait_until_stable(path, guard.stable)) return;
  auto hash = fs_noatime::hash_file_head(path);
  if (!hash) return;
  const std::string new_file = text::lossy_utf8(path.native());
  const std::int64_t timestamp = event_now();

  std::optional<std::string> duplicate;
  if (deletes || moves) {
    duplicate = verified_duplicate(path, *hash, known_paths(*hash), new_file);
    if (!duplicate) {
      add_to_index(*hash, {new_file, w.id});
      return;
    }
  } else {
    auto& r = INTERCEPT_HASH_INDEX();
    std::lock_guard lock(r.mu);
    auto& list = r.entries[*hash];
    std::erase_if(list, [](const IndexedPath& p) { return !exists_followed(p.path); });
    for (const auto& p : list) {
      if (p.path != new_file) {
        duplicate = p.path;
        break;
      }
    }
    if (!duplicate) list.push_back({new_file, w.id});
    prune_locked(r.entries);
    if (!duplicate) return;
  }

  std::string action(msg::kActionNotified);
  bool success = true;
  std::optional<std::string> error;
  if (deletes) {
    if (file_guard::is_protected(path)) {
      action = msg::kActionDeleteFailed;
      success = false;
      error = fmt::format(fmt::runtime(file_guard::msg::kProtected), path.string());
    } else if (auto removed = platform::remove_file_anchored(file_guard::to_long_path(path), seen_new_file(*st));
               removed) {
      action = msg::kActionDeleted;
    } else {
      action = msg::kActionDeleteFailed;
      success = false;
      error = platform::describe_error(removed.error());
    }
  } else if (w.strategy == "move") {
    if (!w.move_target) {
      action = msg::kActionNotify;
    } else {
      auto outcome = execute_rule_action(path, *w.target, "move", std::nullopt, false, guard);
      if (outcome.kind == ActionOutcome::Kind::Failed && file_guard::is_stopped(outcome.text)) return;
      // Taken away meanwhile (by the program's own task or another program): nothing to report.
      if (failed_as_gone(outcome, path)) return;
      if (outcome.kind == ActionOutcome::Kind::Done) {
        action = msg::kActionMoved;
      } else if (outcome.kind == ActionOutcome::Kind::Skipped) {
        // The file stayed where it is: no move to report.
        action = msg::kActionMoveSkipped;
        success = false;
        error = outcome.text;
      } else {
        action = msg::kActionMoveFailed;
        success = false;
        error = outcome.text;
      }
    }
  }
  Json e = Json::object();
  e["intercept_id"] = w.id;
  e["new_file"] = new_file;
  e["duplicate_of"] = *duplicate;
  e["file_hash"] = *hash;
  e["strategy"] = w.strategy;
  e["action_taken"] = action;
  e["success"] = success;
  e["error"] = error ? Json(*error) : Json(nullptr);
  e["timestamp"] = timestamp;
  w.app->emit(msg::kDuplicateDetectedEvent, e);
}

}  // namespace

Json to_json(const DuplicateIntercept& i) {
  Json j = Json::object();
  j["id"] = i.id;
  j["watch_path"] = i.watch_path;
  j["strategy"] = i.strategy;
  j["move_target"] = i.move_target ? Json(*i.move_target) : Json(nullptr);
  j["enabled"] = i.enabled;
  j["created_at"] = i.created_at;
  return j;
}

db::DbResult<void> ensure_intercept_table(db::Connection& conn) {
  return conn.exec(
      "CREATE TABLE IF NOT EXISTS duplicate_intercepts (\n"
      "    id          TEXT PRIMARY KEY,\n"
      "    watch_path  TEXT NOT NULL,\n"
      "    strategy    TEXT NOT NULL DEFAULT 'notify',\n"
      "    move_target TEXT,\n"
      "    enabled     INTEGER NOT NULL DEFAULT 1,\n"
      "    created_at  INTEGER NOT NULL\n"
      ")");
}

std::optional<DuplicateIntercept> intercept_from_row(const db::Statement& row) {
  for (int col : {0, 1, 2}) {
    if (row.column_type(col) != SQLITE_TEXT) return std::nullopt;
  }
  const int target = row.column_type(3);
  if ((target != SQLITE_TEXT && target != SQLITE_NULL) || row.column_type(4) != SQLITE_INTEGER ||
      row.column_type(5) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  DuplicateIntercept i;
  i.id = row.column_text(0);
  i.watch_path = row.column_text(1);
  i.strategy = row.column_text(2);
  if (target == SQLITE_TEXT) i.move_target = row.column_text(3);
  i.enabled = row.column_int64(4) != 0;
  i.created_at = row.column_int64(5);
  return i;
}

void index_intercept_folder(const std::string& folder, const std::string& intercept_id) {
  auto listing = platform::list_folder(folder);
  if (!listing) return;
  // Hashed before the lock is taken, so that no worker waits for the whole folder.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : listing->entries) {
    const std::string path = platform::join_path(folder, entry.name);
    if (entry.kind != platform::EntryKind::file) {
      if (entry.kind != platform::EntryKind::symlink) continue;
      auto target = platform::stat_path(fs::path(path), true);
      if (!target || target->kind != platform::FileKind::regular) continue;
    }
    if (auto hash = fs_noatime::hash_file_head(fs::path(path))) found.emplace_back(*hash, text::lossy_utf8(path));
  }
  auto& r = INTERCEPT_HASH_INDEX();
  std::lock_guard lock(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    std::erase_if(it->second, [&](const IndexedPath& p) { return p.intercept_id == intercept_id; });
    it = it->second.empty() ? r.entries.erase(it) : std::next(it);
  }
  for (auto& [hash, path] : found) r.entries[hash].push_back({std::move(path), intercept_id});
}

std::expected<void, std::string> start_intercept(const DuplicateIntercept& intercept, shell::App& app) {
  auto channel = std::make_shared<Channel>();
  // The intercept works from the real folders, the links its paths hold when it starts followed
  // once, here: the new files it acts on are then reached without a link.
  std::optional<std::string> move_target = intercept.move_target;
  if (move_target) move_target = platform::resolve_user_path(*move_target).string();
  std::shared_ptr<const RuleTarget> target =
      RuleTarget::lasting(intercept.move_target ? fs::path(*intercept.move_target) : fs::path());
  WorkerSettings settings{&app, intercept.id, intercept.strategy, move_target, std::move(target), channel};
  std::thread([channel, settings] {
    while (auto path = channel->take()) handle_new_file(settings, *path);
    channel->finish();
  }).detach();
  // The folder is looked for again from the intercept's own path whenever it went; the files in
  // the one that came are offered as new ones.
  const fs::path given(intercept.watch_path);
  auto watch = platform::watch_folder(
      platform::resolve_user_path(given), false,
      [channel, id = intercept.id](const platform::ChangeEvent& e) {
        if (e.kind == platform::ChangeKind::gone || e.kind == platform::ChangeKind::back) {
          channel->gone.store(e.kind == platform::ChangeKind::gone);
          fmt::print(stderr, fmt::runtime(e.kind == platform::ChangeKind::gone ? msg::kInterceptFolderGoneLine
                                                                              : msg::kInterceptFolderBackLine),
                     id, e.paths.front().string());
          return;
        }
        if (e.kind != platform::ChangeKind::created) return;
        for (const auto& p : e.paths) {
          // The program's own temporaries and the erase's hidden names are never the user's files.
          if (!platform::is_temporary_name(p.filename().native())) channel->offer(p);
        }
      },
      [given] { return platform::resolve_user_path(given); });
  if (!watch) {
    channel->close();
    return std::unexpected(fmt::format(fmt::runtime(msg::kInterceptWatchFailed), watch.error()));
  }
  std::unique_ptr<Watcher> previous;
  {
    auto& r = INTERCEPT_WATCHERS();
    std::lock_guard lock(r.mu);
    auto& slot = r.entries[intercept.id];
    previous = std::move(slot);
    slot = std::make_unique<InterceptWatcher>(std::move(*watch), channel);
  }
  return {};
}

void stop_intercept(std::string_view id) {
  std::unique_ptr<Watcher> taken;
  auto& r = INTERCEPT_WATCHERS();
  {
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(std::string(id));
    if (it == r.entries.end()) return;
    taken = std::move(it->second);
    r.entries.erase(it);
  }
}

}  // namespace kestrav::rule_engine
