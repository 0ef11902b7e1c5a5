#pragma once
// What a deletion may delete: for each seed (by resolved path) the matches of the most recent
// find-copies call for it that completed, each with the device, inode, size and last-write time
// it had when it was matched, and the seed's own as the call saw them. Bounded to the latest few dozen seeds; behind its own lock.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "modules/find_copies/types.h"

namespace kestrav::find_copies {

struct StoredMatch {
  std::string resolved;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
  bool identical = false;  // an exact-mode match: equal to the seed byte for byte
  std::optional<platform::BirthTime> btime{};
};

// The seed as the call saw it when it checked it.
struct StoredSeed {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::optional<platform::BirthTime> btime{};
};

struct StoredScan {
  StoredSeed seed;
  std::vector<StoredMatch> matches;
};

inline constexpr std::size_t kRememberedSeeds = 48;

// Replaces the seed's stored scan (a seed stored again becomes the newest).
void remember_matches(const std::string& resolved_seed, const StoredSeed& seed, const std::vector<Match>& matches);

// The seed's stored scan, or nothing when no call for it has completed (or it was dropped).
std::optional<StoredScan> remembered_matches(const std::string& resolved_seed);

// Forgets everything (tests).
void forget_all_matches();

}  // namespace kestrav::find_copies
