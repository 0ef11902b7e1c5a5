/*
 * Keeps, in one process-wide list behind a mutex, the last scan stored for each seed path. Storing
 * copies the matches into smaller records before it takes the lock, then moves the seed to the
 * newest end of the list. Lookups return a copy, so later changes to the list do not affect a
 * caller.
 */
#include "modules/find_copies/match_registry.h"

#include <algorithm>
#include <mutex>

namespace kestrav::find_copies {
namespace {

struct Registry {
  std::mutex mu;
  // Oldest first; at most kRememberedSeeds entries.
  std::vector<std::pair<std::string, StoredScan>> seeds;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void remember_matches(const std::string& resolved_seed, const StoredSeed& seed, const std::vector<Match>& matches) {
  StoredScan stored{seed, {}};
  stored.matches.reserve(matches.size());
  for (const auto& m : matches) {
    stored.matches.push_back(StoredMatch{m.resolved, m.dev, m.ino, m.entry.size, m.mtime_sec, m.mtime_nsec,
                                         m.entry.match_type == MatchType::identical, m.btime});
  }
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase_if(r.seeds, [&](const auto& e) { return e.first == resolved_seed; });
  // The seed's old entry is already gone here, so storing one of 48 known seeds again evicts
  // nothing, while a 49th seed pushes out the oldest.
  if (r.seeds.size() >= kRememberedSeeds) r.seeds.erase(r.seeds.begin());
  r.seeds.emplace_back(resolved_seed, std::move(stored));
}

std::optional<StoredScan> remembered_matches(const std::string& resolved_seed) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (const auto& e : r.seeds) {
    if (e.first == resolved_seed) return e.second;
  }
  return std::nullopt;
}

void forget_all_matches() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.seeds.clear();
}

}  // namespace kestrav::find_copies
