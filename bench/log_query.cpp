// Times the activity log's page query as the log view asks for it, on a log of ROWS rows (made
// once in DATABASE when it holds fewer), and prints one line per query: the median of ROUNDS
// runs with the time index, and the same query once the index is dropped (the table sorted
// whole, as before the index), then restores the index.
//   bench_log_query DATABASE ROWS ROUNDS

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/activity_log/commands.h"
#include "state/app_state.h"

namespace {

using namespace kestrav;

double median_ms(const std::shared_ptr<db::Pool>& pool, const activity_log::LogQueryRequest& q, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = activity_log::query_job(pool, q);
    const auto end = std::chrono::steady_clock::now();
    if (!r || (*r)["entries"].empty()) {
      fmt::print(stderr, "bench_log_query: the query failed or found nothing\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool exec(db::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  if (!r) fmt::print(stderr, "bench_log_query: {}\n", r.error().message);
  return r.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: bench_log_query DATABASE ROWS ROUNDS\n");
    return 2;
  }
  const std::int64_t rows = std::atoll(argv[2]);
  const int rounds = std::max(1, std::atoi(argv[3]));
  auto state = AppState::create(argv[1]);
  if (!state) {
    fmt::print(stderr, "bench_log_query: {}\n", state.error().text());
    return 1;
  }
  auto conn = state->db->get();
  if (!conn) return 1;
  if ((*conn)->query_int("SELECT COUNT(*) FROM operation_logs").value_or(0) < rows) {
    // Rows as a day's use writes them: one every few seconds over a month, several per second at
    // times, a few modules and actions, details with paths; about one in 500 names the needle.
    if (!exec(**conn, "DELETE FROM operation_logs")) return 1;
    const std::string sql = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) "
        "SELECT 1760000000 + i * 10 - (i % 7) * 9, "
        "CASE i % 5 WHEN 0 THEN 'disk_guard' WHEN 1 THEN 'file_organizer' WHEN 2 THEN 'rule_engine' "
        "WHEN 3 THEN 'encryptor' ELSE 'quick_launcher' END, "
        "CASE i % 3 WHEN 0 THEN 'execute' WHEN 1 THEN 'protect_add' ELSE 'scan' END, "
        "'/home/user/Documents/project-' || (i % 997) || '/file-' || i || CASE WHEN i % 500 = 0 THEN "
        "'-quarterly' ELSE '' END || '.txt', "
        "i % 11 != 0, CASE WHEN i % 11 = 0 THEN 'OPEN_FAILED: permission denied' END FROM n",
        rows);
    if (!exec(**conn, "BEGIN") || !exec(**conn, sql) || !exec(**conn, "COMMIT")) return 1;
  }
  const std::int64_t count = (*conn)->query_int("SELECT COUNT(*) FROM operation_logs").value_or(0);

  activity_log::LogQueryRequest first;  // the view's default: the newest 100
  activity_log::LogQueryRequest search;
  search.search = "quarterly";
  const double a = median_ms(state->db, first, rounds);
  const double b = median_ms(state->db, search, rounds);
  if (!exec(**conn, "DROP INDEX IF EXISTS idx_operation_logs_timestamp")) return 1;
  const double a0 = median_ms(state->db, first, std::min(rounds, 5));
  const double b0 = median_ms(state->db, search, std::min(rounds, 5));
  if (!exec(**conn, "CREATE INDEX IF NOT EXISTS idx_operation_logs_timestamp ON operation_logs(timestamp)")) return 1;
  fmt::print("{:<28} ours {:.1f} ms | without the index {:.1f} ms ({:.1f}x)  [{} rows]\n", "log page, unfiltered", a,
             a0, a0 / a, count);
  fmt::print("{:<28} ours {:.1f} ms | without the index {:.1f} ms ({:.1f}x)  [{} rows]\n", "log page, search text", b,
             b0, b0 / b, count);
  return 0;
}
