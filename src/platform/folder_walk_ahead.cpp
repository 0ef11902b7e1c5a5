#include "platform/folder_walk_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace kestrav::platform {
namespace {

using Listing = std::expected<FolderListing, std::error_code>;

struct Slot;
using SlotPtr = std::shared_ptr<Slot>;

// One subfolder the walk may enter.
struct Slot {
  enum class State { pending, running, done, taken };
  std::string path;
  // Its place in the walk's order: the entry numbers from the root down to it. The walk enters
  // folders in the order of these sequences, so the workers list the smallest pending first.
  std::vector<std::uint32_t> order;
  State state = State::pending;
  bool abandoned = false;  // the walk will not enter it: a finished listing is thrown away
  std::optional<Listing> listing;
  // Per entry of a listing a worker read: the subfolder's slot, or null. The subfolders are
  // offered to the workers as soon as the listing is read, before the walk gets there.
  std::vector<SlotPtr> children;
};

struct LaterInWalk {
  bool operator()(const SlotPtr& a, const SlotPtr& b) const { return a->order > b->order; }
};

// The slots of the subfolders of a listing, per entry.
std::vector<SlotPtr> slots_of(const std::string& path, const std::vector<std::uint32_t>& order,
                              const FolderListing& listing) {
  std::vector<SlotPtr> slots(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    if (listing.entries[i].kind != EntryKind::folder) continue;
    auto s = std::make_shared<Slot>();
    s->path = join_path(path, listing.entries[i].name);
    s->order.reserve(order.size() + 1);
    s->order = order;
    s->order.push_back(static_cast<std::uint32_t>(i));
    slots[i] = std::move(s);
  }
  return slots;
}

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

  // Subfolders of a folder the walk listed itself.
  void offer(const std::vector<SlotPtr>& slots) {
    std::size_t added = 0;
    {
      std::lock_guard lock(mu_);
      for (const auto& s : slots) {
        if (s) {
          queue_.push(s);
          ++added;
        }
      }
    }
    wake_workers(added);
  }

  // The listing of a subfolder the walk enters now, with the slots of its own subfolders when a
  // worker read it (empty when the walk lists it here).
  std::pair<Listing, std::vector<SlotPtr>> take(Slot& slot) {
    std::unique_lock lock(mu_);
    if (slot.state == Slot::State::pending) {
      slot.state = Slot::State::taken;
      lock.unlock();
      return {list_folder(slot.path, FollowRoot::no), {}};
    }
    if (slot.state != Slot::State::done) {
      walk_waiting_ = true;
      done_cv_.wait(lock, [&] { return slot.state == Slot::State::done; });
      walk_waiting_ = false;
    }
    slot.state = Slot::State::taken;
    release_locked();
    Listing out = std::move(*slot.listing);
    slot.listing.reset();
    return {std::move(out), std::move(slot.children)};
  }

  // A subfolder the walk does not enter, and with it everything below it.
  void drop(Slot& slot) {
    std::lock_guard lock(mu_);
    drop_locked(slot);
  }
  void drop(std::vector<SlotPtr>& slots) {
    std::lock_guard lock(mu_);
    for (auto& s : slots) {
      if (s) drop_locked(*s);
    }
  }

 private:
  void drop_locked(Slot& slot) {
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
        for (auto& c : slot.children) {
          if (c) drop_locked(*c);
        }
        slot.children.clear();
        break;
      case Slot::State::taken:
        break;
    }
  }

  void release_locked() {
    --in_hand_;
    // Idle workers with slots waiting were held back by the window.
    if (idle_ > 0 && !queue_.empty()) work_cv_.notify_one();
  }

  // Idle workers woken for `n` new slots: no more than can take one.
  void wake_workers(std::size_t n) {
    std::size_t wake = 0;
    {
      std::lock_guard lock(mu_);
      if (in_hand_ >= window_) return;
      wake = std::min({n, idle_, window_ - in_hand_});
    }
    if (wake >= idle_) {
      work_cv_.notify_all();
    } else {
      for (std::size_t i = 0; i < wake; ++i) work_cv_.notify_one();
    }
  }

  // The smallest pending slot in the walk's order, or null; slots the walk took or dropped
  // meanwhile are left out.
  SlotPtr next_locked() {
    while (!queue_.empty()) {
      SlotPtr s = queue_.top();
      queue_.pop();
      if (s->state == Slot::State::pending) return s;
    }
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      SlotPtr slot;
      for (;;) {
        if (stopping_) return;
        if (in_hand_ < window_ && (slot = next_locked())) break;
        ++idle_;
        work_cv_.wait(lock);
        --idle_;
      }
      slot->state = Slot::State::running;
      ++in_hand_;
      lock.unlock();
      Listing listing = list_folder(slot->path, FollowRoot::no);
      std::vector<SlotPtr> children;
      if (listing) children = slots_of(slot->path, slot->order, *listing);
      lock.lock();
      if (slot->abandoned) {
        slot->state = Slot::State::taken;
        --in_hand_;
        continue;
      }
      slot->listing = std::move(listing);
      slot->state = Slot::State::done;
      std::size_t added = 0;
      for (const auto& c : children) {
        if (c) {
          queue_.push(c);
          ++added;
        }
      }
      slot->children = std::move(children);
      if (walk_waiting_) done_cv_.notify_all();
      // This worker takes the next slot itself; the others are woken for the rest.
      if (added > 1 && idle_ > 0 && in_hand_ < window_) {
        lock.unlock();
        wake_workers(added - 1);
        lock.lock();
      }
    }
  }

  const std::size_t window_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::priority_queue<SlotPtr, std::vector<SlotPtr>, LaterInWalk> queue_;
  std::size_t in_hand_ = 0;  // listings running or read, not yet taken by the walk
  std::size_t idle_ = 0;     // workers waiting for a slot
  bool walk_waiting_ = false;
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
  // `slots`: those a worker made for the listing's subfolders; made here when it has none.
  auto enter = [&](std::string path, Listing listing, std::vector<SlotPtr> slots, std::vector<std::uint32_t> order,
                   std::size_t depth, const DirEntry* expected) {
    if (!listing) {
      if (handlers.on_folder_error) handlers.on_folder_error(path, listing.error());
      return;
    }
    // The folder was replaced between its listing and now: it is no longer the entry we saw,
    // and nothing below it is walked.
    if (expected && !same_folder(*listing, *expected)) {
      prefetcher.drop(slots);
      return;
    }
    if (listing->stopped && handlers.on_listing_stopped) handlers.on_listing_stopped(path, listing->stopped);
    if (slots.empty()) {
      slots = slots_of(path, order, *listing);
      prefetcher.offer(slots);
    }
    slots.resize(listing->entries.size());
    stack.push_back(Frame{std::move(path), std::move(*listing), std::move(slots), 0, depth});
  };

  enter(root, list_folder(root, FollowRoot::yes), {}, {}, 0, nullptr);
  // Each entry's path is built in one buffer, which keeps its capacity: a walk over a million
  // files then allocates for the folders it enters, not for every entry.
  std::string path;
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
    join_path_into(path, top.path, entry.name);
    WalkStep step = WalkStep::descend;
    if (handlers.on_entry) step = handlers.on_entry(WalkEntry{top.path, path, entry, top.depth});
    if (step == WalkStep::stop) return;
    if (!slot) continue;  // not a folder
    if (step != WalkStep::descend) {
      prefetcher.drop(*slot);
      continue;
    }
    // `top` and `entry` are invalidated by the push; what is needed of them is copied first.
    DirEntry expected;
    expected.dev = entry.dev;
    expected.ino = entry.ino;
    expected.btime = entry.btime;
    const std::size_t depth = top.depth + 1;
    auto [listing, children] = prefetcher.take(*slot);
    enter(std::string(path), std::move(listing), std::move(children), slot->order, depth, &expected);
  }
}

}  // namespace kestrav::platform
