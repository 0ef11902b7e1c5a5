#include "platform/folder_watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_ops.h"
#include "platform/folder_listing.h"

namespace kestrav::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What tells a watched folder is no longer there (IN_UNMOUNT and IN_IGNORED come unasked).
constexpr std::uint32_t kRootGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// How often a watch whose folder went looks for a folder at its path, and how often a live
// watch checks that its path still leads to the folder it watches (a parent renamed, a drive
// mounted over it: no notification reaches the folder's own watch then).
constexpr auto kLookAgain = std::chrono::milliseconds(200);
constexpr int kIdentityEvery = 5;  // of those steps

// What a change of attributes is compared with: everything a save, a rename, a change of mode or
// owner moves, and not the access or change time (a read, `touch -a`).
struct SeenState {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::uint64_t ino = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  bool operator==(const SeenState&) const = default;
};

SeenState seen_of(const DirEntry& e) {
  return {e.size, e.modified, e.modified_nsec, e.ino, e.mode & 07777u, e.uid};
}
SeenState seen_of(const FileStat& st) {
  return {st.size, st.mtime_sec, st.mtime_nsec, st.ino, st.mode & 07777u, st.uid};
}

std::string key_of(const ChangeEvent& e) {
  std::string k(1, static_cast<char>('0' + static_cast<int>(e.kind)));
  for (const auto& p : e.paths) {
    k += '\0';
    k += p.native();
  }
  return k;
}

// The ordered queue of one watch, shared with its handler thread.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<ChangeEvent, std::string>> items;
  std::unordered_set<std::string> queued;  // keys of the items, so that identical ones are not queued twice
  bool stopped = false;
  ChangeHandler handler;
  std::thread::id handler_thread;
  std::mutex handling;  // held while the handler runs
  // What the reader found in one read, handed over at its end with one lock and one wake-up.
  // Used by the reader only, under the hub's lock.
  std::vector<ChangeEvent> staged;

  void push(ChangeEvent e) { staged.push_back(std::move(e)); }

  void flush() {
    if (staged.empty()) return;
    bool added = false;
    {
      std::lock_guard lock(mu);
      for (auto& e : staged) {
        if (stopped) break;
        std::string key = key_of(e);
        if (!queued.insert(key).second) continue;
        items.emplace_back(std::move(e), std::move(key));
        added = true;
      }
    }
    staged.clear();
    if (added) cv.notify_one();
  }

  void run() {
    {
      std::lock_guard lock(mu);
      handler_thread = std::this_thread::get_id();
    }
    for (;;) {
      ChangeEvent e;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stopped || !items.empty(); });
        if (stopped) return;
        e = std::move(items.front().first);
        queued.erase(items.front().second);
        items.pop_front();
      }
      std::lock_guard busy(handling);
      {
        std::lock_guard lock(mu);
        if (stopped) return;
      }
      handler(e);
    }
  }

  // Ends delivery; waits for a notification being handled to finish, unless the handler itself
  // stops its watch.
  void stop() {
    std::thread::id runner;
    {
      std::lock_guard lock(mu);
      stopped = true;
      items.clear();
      queued.clear();
      cv.notify_all();
      runner = handler_thread;
    }
    if (runner != std::this_thread::get_id()) {
      std::lock_guard busy(handling);
    }
  }
};

// What the reader knows of one watch: the folder path of each of its watch descriptors.
struct Subscription {
  fs::path root;
  bool recursive = false;
  std::unordered_map<int, fs::path> folders;
  std::shared_ptr<Queue> queue;
  // The watched folder's own descriptor and identity; -1 while the folder is gone.
  int root_wd = -1;
  std::uint64_t root_dev = 0;
  std::uint64_t root_ino = 0;
  // Answers the path to watch when the folder went (looked up afresh); empty: `root` as it was.
  std::function<fs::path()> locate;
  // The last state seen of each entry, so that a change of attributes that moved only the
  // access time is no event.
  std::unordered_map<std::string, SeenState> seen;
};

struct Raw {
  int wd;
  std::uint32_t mask;
  std::uint32_t cookie;
  std::string name;
};

class Hub {
 public:
  static Hub& get() {
    // Never destroyed: the reader thread outlives main().
    static Hub* hub = new Hub();
    return *hub;
  }

  std::expected<std::uint64_t, std::string> subscribe(const fs::path& folder, bool recursive,
                                                      std::shared_ptr<Queue> queue, std::function<fs::path()> locate) {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return std::unexpected(describe_error(errno_code(init_errno_)));
    auto sub = std::make_shared<Subscription>();
    sub->root = folder;
    sub->recursive = recursive;
    sub->queue = std::move(queue);
    sub->locate = std::move(locate);
    if (auto armed = arm_locked(*sub, false); !armed) return std::unexpected(describe_error(armed.error()));
    const std::uint64_t id = ++next_id_;
    subs_[id] = std::move(sub);
    if (!checker_started_) {
      checker_started_ = true;
      std::thread([this] { check_loop(); }).detach();
    }
    return id;
  }

  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = subs_.find(id);
    if (it == subs_.end()) return;
    for (const auto& [wd, path] : it->second->folders) release_locked(wd);
    subs_.erase(it);
  }

 private:
  Hub() {
    fd_ = ::inotify_init1(IN_CLOEXEC);
    if (fd_ < 0) {
      init_errno_ = errno;
      return;
    }
    std::thread([this] { read_loop(); }).detach();
  }

  SysResult<int> add_locked(const fs::path& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) return std::unexpected(errno_code(errno));
    ++refs_[wd];
    return wd;
  }

  void release_locked(int wd) {
    auto it = refs_.find(wd);
    if (it == refs_.end()) return;
    if (--it->second == 0) {
      refs_.erase(it);
      (void)::inotify_rm_watch(fd_, wd);
    }
  }

  // Watches the sub-folders below `folder`; with `report`, every entry found is reported as
  // created (it arrived before the watch). `since`, when not 0, reports only entries changed
  // at or after that second.
  void add_children_locked(Subscription& sub, const fs::path& folder, bool report, std::int64_t since) {
    auto listing = list_folder(folder.native(), FollowRoot::no);
    if (!listing) return;
    for (const auto& entry : listing->entries) {
      fs::path path = fs::path(join_path(folder.native(), entry.name));
      if (entry.kind != EntryKind::failed) sub.seen[path.native()] = seen_of(entry);
      if (report && (since == 0 || entry.changed >= since)) sub.queue->push({ChangeKind::created, {path}});
      if (!sub.recursive || entry.kind != EntryKind::folder) continue;
      // A folder watched already gets its own descriptor back: the reference just taken is
      // given back, so every folder is one descriptor with one reference per watch.
      auto wd = add_locked(path);
      if (!wd) continue;
      if (sub.folders.count(*wd)) {
        release_locked(*wd);
      } else {
        sub.folders[*wd] = path;
      }
      add_children_locked(sub, path, report, since);
    }
  }

  // Watches the folder at the watch's path (looked up afresh when the watch has a `locate`);
  // with `report`, the watch says it is back and every entry found in the folder is reported as
  // created (it arrived before the watch).
  SysResult<void> arm_locked(Subscription& sub, bool report) {
    fs::path at = sub.locate ? sub.locate() : fs::path();
    if (at.empty()) at = sub.root;
    auto st = stat_path(at, true);
    if (!st) return std::unexpected(st.error());
    if (st->kind != FileKind::directory) return std::unexpected(errno_code(ENOTDIR));
    auto wd = add_locked(at);
    if (!wd) return std::unexpected(wd.error());
    sub.root = at;
    sub.root_wd = *wd;
    sub.root_dev = st->dev;
    sub.root_ino = st->ino;
    sub.folders[*wd] = at;
    sub.seen.clear();
    if (report) sub.queue->push({ChangeKind::back, {at}});
    add_children_locked(sub, at, report, 0);
    return {};
  }

  // The watched folder went: its descriptors are given back and the watch says so once.
  void lapse_locked(Subscription& sub) {
    if (sub.root_wd < 0) return;
    for (const auto& [wd, path] : sub.folders) release_locked(wd);
    sub.folders.clear();
    sub.seen.clear();
    sub.root_wd = -1;
    sub.queue->push({ChangeKind::gone, {sub.root}});
  }

  // Keeps `seen` up to date for a notification about `path`; false for a change of attributes or
  // a close after writing that left everything but the access and change times as they were.
  static bool note_locked(Subscription& sub, const fs::path& path, std::uint32_t mask) {
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
      sub.seen.erase(path.native());
      return true;
    }
    if (!(mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB))) return true;
    auto st = stat_path(path, false);
    if (!st) {
      sub.seen.erase(path.native());
      return true;
    }
    const SeenState now = seen_of(*st);
    auto [it, added] = sub.seen.try_emplace(path.native(), now);
    if (added) return true;
    const bool same = it->second == now;
    it->second = now;
    return !same || (mask & (IN_MODIFY | IN_CREATE | IN_MOVED_TO)) != 0;
  }

  // Every few steps, looks for a folder at the path of each watch whose folder went, and checks
  // that the path of each live watch still leads to its folder.
  void check_loop() {
    for (int step = 1;; ++step) {
      std::this_thread::sleep_for(kLookAgain);
      std::lock_guard lock(mu_);
      for (auto& [id, sub] : subs_) {
        if (sub->root_wd >= 0) {
          if (step % kIdentityEvery != 0) continue;
          auto st = stat_path(sub->root, true);
          if (st && st->kind == FileKind::directory && st->dev == sub->root_dev && st->ino == sub->root_ino) continue;
          lapse_locked(*sub);
        }
        (void)arm_locked(*sub, true);
      }
      for (auto& [id, sub] : subs_) sub->queue->flush();
    }
  }

  void forget_wd_locked(int wd) {
    for (auto& [id, sub] : subs_) sub->folders.erase(wd);
    refs_.erase(wd);
  }

  // A folder of the watch was renamed: the paths of its descriptors follow it.
  static void rename_folders(Subscription& sub, const fs::path& from, const fs::path& to) {
    const std::string prefix = from.native() + "/";
    for (auto& [wd, path] : sub.folders) {
      if (path == from) {
        path = to;
      } else if (path.native().starts_with(prefix)) {
        path = fs::path(to.native() + path.native().substr(from.native().size()));
      }
    }
  }

  void new_folder_locked(Subscription& sub, const fs::path& path, bool report) {
    if (!sub.recursive) return;
    auto wd = add_locked(path);
    if (!wd) return;
    if (sub.folders.count(*wd)) {
      release_locked(*wd);
    } else {
      sub.folders[*wd] = path;
    }
    add_children_locked(sub, path, report, 0);
  }

  static const fs::path* folder_of(const Subscription& sub, int wd) {
    auto it = sub.folders.find(wd);
    return it == sub.folders.end() ? nullptr : &it->second;
  }

  void dispatch_locked(const std::vector<Raw>& batch, std::int64_t last_good_read) {
    std::unordered_map<std::uint32_t, const Raw*> moved_from;
    std::set<std::uint32_t> paired;
    for (const auto& r : batch) {
      if (r.mask & IN_MOVED_FROM) moved_from[r.cookie] = &r;
    }
    for (const auto& r : batch) {
      if (r.mask & IN_Q_OVERFLOW) {
        overflow_locked(last_good_read);
        continue;
      }
      if (r.mask & kRootGone) {
        for (auto& [id, sub] : subs_) {
          if (sub->root_wd == r.wd) lapse_locked(*sub);
        }
        if (r.mask & IN_IGNORED) forget_wd_locked(r.wd);
        continue;
      }
      const bool is_dir = (r.mask & IN_ISDIR) != 0;
      if (r.mask & IN_MOVED_FROM) {
        continue;  // reported with its pair, or as removed once the read is drained
      }
      if (r.mask & IN_MOVED_TO) {
        auto from = moved_from.find(r.cookie);
        if (from != moved_from.end()) {
          paired.insert(r.cookie);
          const Raw& f = *from->second;
          for (auto& [id, sub] : subs_) {
            const fs::path* old_folder = folder_of(*sub, f.wd);
            const fs::path* new_folder = folder_of(*sub, r.wd);
            if (!old_folder && !new_folder) continue;
            fs::path old_path = old_folder ? fs::path(join_path(old_folder->native(), f.name)) : fs::path();
            fs::path new_path = new_folder ? fs::path(join_path(new_folder->native(), r.name)) : fs::path();
            if (old_folder) (void)note_locked(*sub, old_path, IN_MOVED_FROM);
            if (new_folder) (void)note_locked(*sub, new_path, IN_MOVED_TO);
            if (old_folder && new_folder) {
              if (f.wd == r.wd) {
                sub->queue->push({ChangeKind::modified, {old_path, new_path}});
              } else {
                sub->queue->push({ChangeKind::removed, {old_path}});
                sub->queue->push({ChangeKind::created, {new_path}});
              }
              if (is_dir) rename_folders(*sub, old_path, new_path);
            } else if (old_folder) {
              sub->queue->push({ChangeKind::removed, {old_path}});
            } else {
              sub->queue->push({ChangeKind::created, {new_path}});
              if (is_dir) new_folder_locked(*sub, new_path, false);
            }
          }
          continue;
        }
        for (auto& [id, sub] : subs_) {
          const fs::path* folder = folder_of(*sub, r.wd);
          if (!folder) continue;
          fs::path path = fs::path(join_path(folder->native(), r.name));
          (void)note_locked(*sub, path, IN_MOVED_TO);
          sub->queue->push({ChangeKind::created, {path}});
          if (is_dir) new_folder_locked(*sub, path, false);  // a moved-in tree gets watches only
        }
        continue;
      }
      ChangeKind kind = ChangeKind::other;
      if (r.mask & IN_CREATE) {
        kind = ChangeKind::created;
      } else if (r.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
        kind = ChangeKind::modified;
      } else if (r.mask & IN_DELETE) {
        kind = ChangeKind::removed;
      }
      if (kind == ChangeKind::other || r.name.empty()) continue;
      for (auto& [id, sub] : subs_) {
        const fs::path* folder = folder_of(*sub, r.wd);
        if (!folder) continue;
        fs::path path = fs::path(join_path(folder->native(), r.name));
        if (!note_locked(*sub, path, r.mask)) continue;
        sub->queue->push({kind, {path}});
        if (kind == ChangeKind::created && is_dir) new_folder_locked(*sub, path, true);
      }
    }
    for (const auto& [cookie, f] : moved_from) {
      if (paired.count(cookie)) continue;
      for (auto& [id, sub] : subs_) {
        const fs::path* folder = folder_of(*sub, f->wd);
        if (!folder) continue;
        fs::path path = fs::path(join_path(folder->native(), f->name));
        (void)note_locked(*sub, path, IN_MOVED_FROM);
        sub->queue->push({ChangeKind::removed, {path}});
        if (f->mask & IN_ISDIR) {
          // The tree left the watch: its descriptors go with it.
          const std::string prefix = path.native() + "/";
          for (auto it = sub->folders.begin(); it != sub->folders.end();) {
            if (it->second == path || it->second.native().starts_with(prefix)) {
              release_locked(it->first);
              it = sub->folders.erase(it);
            } else {
              ++it;
            }
          }
        }
      }
    }
  }

  // Events were lost: watch what is missing again and report what changed since the last good
  // read (less one second) as created.
  void overflow_locked(std::int64_t last_good_read) {
    std::fputs("[watcher] inotify queue overflow: rescanning watched folders\n", stderr);
    const std::int64_t since = last_good_read > 1 ? last_good_read - 1 : 1;
    for (auto& [id, sub] : subs_) {
      if (sub->root_wd >= 0) add_children_locked(*sub, sub->root, true, since);
    }
  }

  void read_loop() {
    std::vector<char> buffer(256 * 1024);
    std::int64_t last_good_read = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::vector<Raw> batch;
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + off);
        Raw r{ev->wd, ev->mask, ev->cookie, ev->len ? std::string(ev->name) : std::string()};
        batch.push_back(std::move(r));
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      bool overflow = false;
      for (const auto& r : batch) overflow = overflow || (r.mask & IN_Q_OVERFLOW);
      {
        std::lock_guard lock(mu_);
        dispatch_locked(batch, last_good_read);
        for (auto& [id, sub] : subs_) sub->queue->flush();
      }
      if (!overflow) {
        last_good_read =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
      }
    }
  }

  int fd_ = -1;
  int init_errno_ = 0;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Subscription>> subs_;
  std::unordered_map<int, int> refs_;
  std::uint64_t next_id_ = 0;
  bool checker_started_ = false;
};

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(std::uint64_t id, std::shared_ptr<Queue> queue) : id_(id), queue_(std::move(queue)) {}
  ~InotifyWatch() override {
    Hub::get().unsubscribe(id_);
    queue_->stop();
  }

 private:
  std::uint64_t id_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> watch_folder(const fs::path& folder, bool recursive,
                                                                      ChangeHandler handler,
                                                                      std::function<fs::path()> locate) {
  auto queue = std::make_shared<Queue>();
  queue->handler = std::move(handler);
  auto id = Hub::get().subscribe(folder, recursive, queue, std::move(locate));
  if (!id) return std::unexpected(id.error());
  std::thread([queue] { queue->run(); }).detach();
  return std::make_unique<InotifyWatch>(*id, queue);
}

}  // namespace kestrav::platform
