#include "platform/folder_walk_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrav::platform {
namespace {

using Listing = std::expected<FolderListing, std::error_code>;

// One subfolder the walk may enter.
struct Slot {
  enum class State { pending, running, done, taken };
  std::string path;
  State state = State::pending;
  bool abandoned = false;  // the walk will not enter it: a finished listing is thrown away
  std::optional<Listing> listing;
};
using SlotPtr = std::shared_ptr<Slot>;

class Prefetcher {
 public:
  Prefetcher(std::size_t threads, std::size_t window) : window_(std::max<std::size_t>(window, 1)) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Prefetcher() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // The subfolders of the folder just entered, in walk order: they come before every request
  // offered earlier.
  void offer(const std::vector<SlotPtr>& slots) {
    if (slots.empty() || workers_.empty()) return;
    {
      std::lock_guard lock(mu_);
      queue_.insert(queue_.begin(), slots.begin(), slots.end());
    }
    work_cv_.notify_all();
  }

  // The listing of a subfolder the walk enters now.
  Listing take(Slot& slot) {
    std::unique_lock lock(mu_);
    if (slot.state == Slot::State::pending) {
      slot.state = Slot::State::taken;
      lock.unlock();
      return list_folder(slot.path, FollowRoot::no);
    }
    done_cv_.wait(lock, [&] { return slot.state == Slot::State::done; });
    slot.state = Slot::State::taken;
    release_locked();
    Listing out = std::move(*slot.listing);
    slot.listing.reset();
    return out;
  }

  // A subfolder the walk does not enter.
  void drop(Slot& slot) {
    std::lock_guard lock(mu_);
    switch (slot.state) {
      case Slot::State::pending:
        slot.state = Slot::State::taken;
        break;
      case Slot::State::running:
        slot.abandoned = true;
        break;
      case Slot::State::done:
        slot.state = Slot::State::taken;
        slot.listing.reset();
        release_locked();
        break;
      case Slot::State::taken:
        break;
    }
  }

 private:
  void release_locked() {
    --in_hand_;
    work_cv_.notify_one();
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || (!queue_.empty() && in_hand_ < window_); });
      if (stopping_) return;
      SlotPtr slot = std::move(queue_.front());
      queue_.pop_front();
      if (slot->state != Slot::State::pending) continue;  // taken or dropped by the walk meanwhile
      slot->state = Slot::State::running;
      ++in_hand_;
      lock.unlock();
      Listing listing = list_folder(slot->path, FollowRoot::no);
      lock.lock();
      if (slot->abandoned) {
        slot->state = Slot::State::taken;
        --in_hand_;
        continue;
      }
      slot->listing = std::move(listing);
      slot->state = Slot::State::done;
      done_cv_.notify_all();
    }
  }

  const std::size_t window_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<SlotPtr> queue_;
  std::size_t in_hand_ = 0;  // listings running or read, not yet taken by the walk
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void walk_tree_ahead(const std::string& root, const WalkHandlers& handlers, const WalkAhead& ahead) {
  std::size_t threads = ahead.threads;
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  Prefetcher prefetcher(threads, ahead.window);

  struct Frame {
    std::string path;
    FolderListing listing;
    std::vector<SlotPtr> slots;  // per entry: the subfolder's slot, or null
    std::size_t next = 0;
    std::size_t depth = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](std::string path, Listing listing, std::size_t depth, const DirEntry* expected) {
    if (!listing) {
      if (handlers.on_folder_error) handlers.on_folder_error(path, listing.error());
      return;
    }
    // The folder was replaced between its listing and now: it is no longer the entry we saw.
    if (expected && (listing->dev != expected->dev || listing->ino != expected->ino)) return;
    if (listing->stopped && handlers.on_listing_stopped) handlers.on_listing_stopped(path, listing->stopped);
    Frame frame{std::move(path), std::move(*listing), {}, 0, depth};
    frame.slots.resize(frame.listing.entries.size());
    std::vector<SlotPtr> offered;
    for (std::size_t i = 0; i < frame.listing.entries.size(); ++i) {
      if (frame.listing.entries[i].kind != EntryKind::folder) continue;
      frame.slots[i] = std::make_shared<Slot>();
      frame.slots[i]->path = join_path(frame.path, frame.listing.entries[i].name);
      offered.push_back(frame.slots[i]);
    }
    prefetcher.offer(offered);
    stack.push_back(std::move(frame));
  };

  enter(root, list_folder(root, FollowRoot::yes), 0, nullptr);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.listing.entries.size()) {
      if (handlers.on_folder_end) handlers.on_folder_end(top.path, top.listing.entries.size());
      stack.pop_back();
      continue;
    }
    const std::size_t index = top.next++;
    const DirEntry& entry = top.listing.entries[index];
    SlotPtr slot = top.slots[index];
    std::string path = join_path(top.path, entry.name);
    WalkStep step = WalkStep::descend;
    if (handlers.on_entry) step = handlers.on_entry(WalkEntry{top.path, path, entry, top.depth});
    if (step == WalkStep::stop) return;
    if (!slot) continue;
    if (step != WalkStep::descend) {
      prefetcher.drop(*slot);
      continue;
    }
    // `top` and `entry` are invalidated by the push; the expected identity is copied first.
    DirEntry expected;
    expected.dev = entry.dev;
    expected.ino = entry.ino;
    const std::size_t depth = top.depth + 1;
    Listing listing = prefetcher.take(*slot);
    enter(std::move(path), std::move(listing), depth, &expected);
  }
}

}  // namespace kestrav::platform
