#pragma once
// The persistent digest cache of the duplicate scan (table file_hash_cache, one row per path).
//
// A row stands for a file only when its path, mtime and size match the file and the file's
// inode change time (whole seconds) is earlier than the row's cached_at: a file rewritten in
// place with its size and modification time put back has a later change time, so its old digest
// is never reused. A scan reads every row once into memory and writes each stage's new rows in
// one transaction; a scan that was not cancelled then removes rows older than 30 days.
//
// The rows read sit in one text arena with an open-addressing index over their paths, so that
// loading a large table costs a few allocations rather than several per row.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "state/db.h"

namespace kestrav::disk_guard {

inline constexpr std::int64_t kCacheMaxAge = 2'592'000;  // 30 days, in seconds

class HashCache {
 public:
  HashCache() = default;
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;
  ~HashCache();

  // Every row of the table; a failed read leaves the cache empty (every lookup a miss).
  void load(db::Connection& conn);

  // The cached whole-file digest of a file, when its row is valid for it.
  std::optional<std::string> lookup(std::string_view path, std::int64_t mtime, std::uint64_t size,
                                    std::int64_t changed) const;

  // Whether lookup would answer a digest.
  bool holds(std::string_view path, std::int64_t mtime, std::uint64_t size, std::int64_t changed) const;

  // Queues a row (any thread); flush writes the queue, or the writer when one runs.
  void add(std::string_view path, std::int64_t mtime, std::uint64_t size, std::string_view hash,
           std::int64_t cached_at);
  // Writes the queued rows by INSERT OR REPLACE in one transaction; failures are ignored.
  void flush(db::Connection& conn);

  // A thread of its own that writes the rows queued from now on while the caller goes on, in
  // transactions committed every quarter second, until finish_writer, which writes what is left,
  // commits and returns. The caller does not use `conn` in between.
  void start_writer(db::Connection& conn);
  void finish_writer();

  // Deletes the rows written before scan_time - 30 days; failures are ignored.
  static void prune(db::Connection& conn, std::int64_t scan_time);
  // Whether the table may hold a row written before `t`: false only when load read every row
  // and none was that old (rows written since come from scans running now, dated later).
  bool may_hold_rows_before(std::int64_t t) const { return !complete_ || oldest_ < t; }

  std::size_t size() const { return rows_.size(); }

 private:
  struct Row {
    std::size_t path_at;  // offsets into text_
    std::uint32_t path_len;
    std::uint32_t hash_len;  // the digest follows the path
    std::int64_t mtime;
    std::int64_t size;
    std::int64_t cached_at;
  };
  struct Pending {
    std::string text;  // the path, then the digest: one allocation per row
    std::size_t path_len;
    std::int64_t mtime;
    std::uint64_t size;
    std::int64_t cached_at;
    std::string_view path() const { return std::string_view(text).substr(0, path_len); }
    std::string_view hash() const { return std::string_view(text).substr(path_len); }
  };

  std::string_view path_of(const Row& r) const { return std::string_view(text_).substr(r.path_at, r.path_len); }
  const Row* find(std::string_view path) const;
  const Row* valid_row(std::string_view path, std::int64_t mtime, std::uint64_t size, std::int64_t changed) const;
  void build_index();
  std::vector<Pending> take_pending();
  static void write_rows(std::vector<Pending>& rows, db::Statement* insert);

  std::string text_;
  std::vector<Row> rows_;
  std::vector<std::uint32_t> index_;  // row number + 1, 0 for a free slot; size a power of two
  bool complete_ = false;             // load read the whole table
  std::int64_t oldest_ = INT64_MAX;   // the smallest cached_at read

  std::mutex pending_mu_;
  std::condition_variable pending_cv_;
  std::vector<Pending> pending_;
  bool writer_stop_ = false;
  std::thread writer_;
};

}  // namespace kestrav::disk_guard
