#pragma once
// The persistent digest cache of the duplicate scan (table file_hash_cache, one row per path).
//
// A row stands for a file only when its path, mtime and size match the file and the file's
// inode change time (whole seconds) is earlier than the row's cached_at: a file rewritten in
// place with its size and modification time put back has a later change time, so its old digest
// is never reused. A scan reads every row once into memory and writes each stage's new rows in
// one transaction; a scan that was not cancelled then removes rows older than 30 days.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/db.h"

namespace kestrav::disk_guard {

inline constexpr std::int64_t kCacheMaxAge = 2'592'000;  // 30 days, in seconds

struct CacheRow {
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::string hash;
  std::int64_t cached_at = 0;
};

class HashCache {
 public:
  // Every row of the table; a failed read leaves the cache empty (every lookup a miss).
  void load(db::Connection& conn);

  // The cached whole-file digest of a file, when its row is valid for it.
  std::optional<std::string> lookup(const std::string& path, std::int64_t mtime, std::uint64_t size,
                                    std::int64_t changed) const;

  // Queues a row (any thread); flush writes the queue.
  void add(std::string path, std::int64_t mtime, std::uint64_t size, std::string hash, std::int64_t cached_at);
  // Writes the queued rows by INSERT OR REPLACE in one transaction; failures are ignored.
  void flush(db::Connection& conn);

  // Deletes the rows written before scan_time - 30 days; failures are ignored.
  static void prune(db::Connection& conn, std::int64_t scan_time);

  std::size_t size() const { return rows_.size(); }

 private:
  struct Pending {
    std::string path;
    std::int64_t mtime;
    std::uint64_t size;
    std::string hash;
    std::int64_t cached_at;
  };
  std::unordered_map<std::string, CacheRow> rows_;
  std::mutex pending_mu_;
  std::vector<Pending> pending_;
};

}  // namespace kestrav::disk_guard
