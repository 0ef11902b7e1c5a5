/*
 * Appends one row per logged operation and trims the table now and then. Settings are loaded anew
 * on each call; the enabled switch and the disk gate can then end it before the insert, and
 * pruning follows on the same connection. Database failures are dropped, so the caller gets no
 * sign that a row was not written.
 */
#include "modules/activity_log/activity_log.h"

#include "dispatch/command.h"
#include "modules/activity_log/disk_gate.h"

namespace kestrav::activity_log {
namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM operation_logs";
constexpr std::string_view kPruneByAgeSql = "DELETE FROM operation_logs WHERE timestamp < ?1";
// Equal timestamps are ordered by id, so the higher id is kept at the cut.
constexpr std::string_view kPruneBySizeSql =
    "DELETE FROM operation_logs WHERE id NOT IN (\n"
    "                SELECT id FROM operation_logs ORDER BY timestamp DESC, id DESC LIMIT ?1\n"
    "            )";

// Pruning runs once in this many rows.
constexpr std::int64_t kPruneEvery = 20;
// The size a row is taken to occupy.
constexpr std::uint64_t kRowBytes = 200;

void run_ignoring_errors(db::Connection& conn, std::string_view sql, std::int64_t param) {
  auto st = conn.prepare(sql);
  if (!st) return;
  st->bind(1, param);
  (void)st->run();
}

void prune(db::Connection& conn, const LogConfig& config) {
  if (config.retain_days != 0) {
    // Widened before multiplying, since a large day count times 86400 would overflow 32 bits.
    std::int64_t cutoff = db::unix_now() - static_cast<std::int64_t>(config.retain_days) * 86400;
    run_ignoring_errors(conn, kPruneByAgeSql, cutoff);
  }
  if (config.max_size_mb != 0) {
    // An estimate by row count, not measured bytes: 50 MB gives 50 * 1048576 / 200 = 262144 rows
    // kept.
    std::uint64_t budget = static_cast<std::uint64_t>(config.max_size_mb) * 1048576 / kRowBytes;
    run_ignoring_errors(conn, kPruneBySizeSql, static_cast<std::int64_t>(budget));
  }
}

}  // namespace

void log_operation(const std::shared_ptr<db::Pool>& pool, std::string_view module, std::string_view action,
                   std::optional<std::string> detail, bool success, std::optional<std::string> error) {
  if (!pool) return;
  auto conn = pool->get();
  if (!conn) return;
  LogConfig config = load_log_config(**conn);
  if (!config.enabled) return;
  // Reaching the threshold already stops writing: at 97, a share of 96 passes and 97 does not.
  if (gate_value_for_database(pool->path()) >= config.disk_usage_threshold_pct) return;

  if (auto st = (*conn)->prepare(kInsertSql)) {
    st->bind(1, db::unix_now())
        .bind(2, module)
        .bind(3, action)
        .bind(4, detail)
        .bind(5, success ? 1 : 0)
        .bind(6, error);
    (void)st->run();
  }

  auto count = (*conn)->query_int(kCountSql);
  std::int64_t rows = count ? *count : 0;
  // The count comes from the table, so 40 rows prune and 41 do not; a failed count reads as 0 and
  // prunes too.
  if (rows % kPruneEvery != 0) return;
  prune(**conn, config);
}

void install() { dispatch::set_log_writer(log_operation); }

}  // namespace kestrav::activity_log
