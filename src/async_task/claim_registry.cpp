/*
 * Keeps one list of held paths behind a mutex and hands out move-only handles that take their own
 * entries off it again. Both ways of claiming look for a conflict and add their entries under the
 * same hold of the lock, so no other thread can get in between the test and the entry. Releasing a
 * handle erases its entries by id and then wakes the waiting claims, which search the whole list
 * afresh.
 */
#include "async_task/claim_registry.h"

#include <algorithm>
#include <chrono>

namespace kestrav {
namespace fs = std::filesystem;

// The claim held so far is released first, because overwriting its id would leave its entries in
// the list with no handle to remove them. Clearing the source leaves a single owner. Without the
// self test, assigning a claim to itself would release it.
Claim& Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = other.registry_;
    id_ = other.id_;
    other.registry_ = nullptr;
  }
  return *this;
}

// Clearing the pointer makes a second call do nothing, so the destructor may follow an explicit
// release.
void Claim::release() {
  if (registry_) registry_->release(id_);
  registry_ = nullptr;
}

// Walks both paths together and says no at the first component that differs. If one path runs out
// first, it is the other or a folder around it: /data/photos meets /data/photos/a.jpg, but not
// /data/photos2, since whole components are compared and not characters. An empty path has no
// component to differ in, so it meets everything.
bool paths_overlap(const fs::path& a, const fs::path& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    // The trailing "" of a path that ends in a separator is no component.
    if (i->empty() || j->empty()) break;
    if (*i != *j) return false;
  }
  return true;
}

// The result points into held_ and `wanted` into the caller's vector, so both must be used or
// copied before mu_ is let go.
const ClaimRegistry::Held* ClaimRegistry::conflict(const std::vector<fs::path>& paths, const fs::path** wanted) const {
  // The held claims are those of the tasks and actions running now: a handful, so a scan is the
  // cheap way.
  for (const auto& p : paths) {
    for (const auto& h : held_) {
      if (paths_overlap(p, h.path)) {
        if (wanted) *wanted = &p;
        return &h;
      }
    }
  }
  return nullptr;
}

// The caller holds mu_ and has found no conflict. All the paths get one id, which is how a single
// release drops them together. They are not compared with each other, so one claim may name a
// folder and also a file inside it.
Claim ClaimRegistry::take(const std::vector<fs::path>& paths, std::string holder) {
  const std::uint64_t id = next_id_++;
  for (const auto& p : paths) held_.push_back(Held{id, p, holder});
  return Claim(this, id);
}

std::expected<Claim, ClaimConflict> ClaimRegistry::claim(const std::vector<fs::path>& paths, std::string holder) {
  std::lock_guard lock(mu_);
  const fs::path* wanted = nullptr;
  // The conflict is copied out while the lock is still held, since `h` points into a list that
  // other threads change.
  if (const Held* h = conflict(paths, &wanted)) return std::unexpected(ClaimConflict{*wanted, h->path, h->holder});
  return take(paths, std::move(holder));
}

std::optional<Claim> ClaimRegistry::claim_waiting(const std::vector<fs::path>& paths, std::string holder,
                                                  const std::function<void(const ClaimConflict&)>& waiting,
                                                  const std::function<bool()>& cancelled) {
  constexpr auto kCancelPoll = std::chrono::milliseconds(50);
  std::unique_lock lock(mu_);
  std::optional<ClaimConflict> told;
  for (;;) {
    const fs::path* wanted = nullptr;
    const Held* h = conflict(paths, &wanted);
    if (!h) break;
    // Compared by value with what was told last, so a wake-up or timeout that finds the same
    // obstacle stays silent.
    if (waiting && (!told || told->wanted != *wanted || told->held != h->path || told->holder != h->holder)) {
      told = ClaimConflict{*wanted, h->path, h->holder};
      // Told outside the lock: a test's pause hook may hold the thread there.
      lock.unlock();
      waiting(*told);
      lock.lock();
      // Goes back to the search instead of sleeping: the holder may have released its claim while
      // the lock was open, and that notification would have been missed.
      continue;
    }
    // Asked with mu_ held, unlike `waiting`, so this callback must not call into the registry: the
    // mutex is not recursive and the thread would block on itself.
    if (cancelled && cancelled()) return std::nullopt;
    // Gives up mu_ while asleep, so that holders can release. A release ends the wait early; the
    // time limit is there because nothing notifies this condition when `cancelled` turns true.
    released_.wait_for(lock, kCancelPoll);
  }
  return take(paths, std::move(holder));
}

void ClaimRegistry::release(std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    std::erase_if(held_, [id](const Held& h) { return h.id == id; });
  }
  // Wakes every waiter, since each may want different paths and a single wake-up could go to one
  // that is still blocked. By now mu_ is free, so a woken thread does not run straight into this
  // one's lock.
  released_.notify_all();
}

std::size_t ClaimRegistry::size() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

ClaimRegistry& ClaimRegistry::process() {
  static ClaimRegistry* registry = new ClaimRegistry();  // never destroyed: watcher threads may outlive main
  return *registry;
}

}  // namespace kestrav
