#include "modules/disk_guard/hash_cache.h"

namespace kestrav::disk_guard {

void HashCache::load(db::Connection& conn) {
  rows_.clear();
  auto st = conn.prepare("SELECT path, mtime, size, hash, cached_at FROM file_hash_cache");
  if (!st) return;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    rows_.insert_or_assign(st->column_text(0),
                           CacheRow{st->column_int64(1), st->column_int64(2), st->column_text(3), st->column_int64(4)});
  }
}

std::optional<std::string> HashCache::lookup(const std::string& path, std::int64_t mtime, std::uint64_t size,
                                             std::int64_t changed) const {
  auto it = rows_.find(path);
  if (it == rows_.end()) return std::nullopt;
  const CacheRow& row = it->second;
  if (row.mtime != mtime || row.size != static_cast<std::int64_t>(size) || changed >= row.cached_at) {
    return std::nullopt;
  }
  return row.hash;
}

void HashCache::add(std::string path, std::int64_t mtime, std::uint64_t size, std::string hash,
                    std::int64_t cached_at) {
  std::lock_guard lock(pending_mu_);
  pending_.push_back(Pending{std::move(path), mtime, size, std::move(hash), cached_at});
}

void HashCache::flush(db::Connection& conn) {
  std::vector<Pending> rows;
  {
    std::lock_guard lock(pending_mu_);
    rows.swap(pending_);
  }
  if (rows.empty()) return;
  if (!conn.exec("BEGIN")) return;
  auto st =
      conn.prepare("INSERT OR REPLACE INTO file_hash_cache (path,mtime,size,hash,cached_at) VALUES(?1,?2,?3,?4,?5)");
  if (st) {
    for (const auto& r : rows) {
      st->reset();
      st->bind(1, r.path)
          .bind(2, r.mtime)
          .bind(3, static_cast<std::int64_t>(r.size))
          .bind(4, r.hash)
          .bind(5, r.cached_at);
      (void)st->run();
    }
  }
  st = db::DbResult<db::Statement>();  // finalize before the commit
  if (!conn.exec("COMMIT")) (void)conn.exec("ROLLBACK");
}

void HashCache::prune(db::Connection& conn, std::int64_t scan_time) {
  auto st = conn.prepare("DELETE FROM file_hash_cache WHERE cached_at < ?1");
  if (!st) return;
  st->bind(1, scan_time - kCacheMaxAge);
  (void)st->run();
}

}  // namespace kestrav::disk_guard
