/*
 * Answers the activity log's commands: a filtered page of rows, summary figures, reading and
 * saving the settings, and emptying the table. A command function first fetches the state, then
 * reads and checks its arguments if it has some, and last passes a job to call.blocking. The job
 * checks out a pooled connection, runs its statements and returns JSON, or an error text wrapped
 * by failure(). Commands share no state in memory here beyond the pool; what one leaves for the
 * next is in the database.
 */
#include "modules/activity_log/commands.h"

#include <sqlite3.h>

#include <vector>

#include <fmt/format.h>

#include "modules/activity_log/activity_log.h"
#include "modules/preferences/preferences.h"

namespace kestrav::activity_log {
namespace {

using PoolPtr = std::shared_ptr<db::Pool>;

// Every failure of these commands reads ": {}" around the cause's own text.
std::string failure(std::string_view cause) { return fmt::format(": {}", cause); }

// Rows in a page when the request gives no limit.
constexpr std::uint32_t kDefaultPage = 100;
constexpr std::uint32_t kMaxPage = 1000;
// An assumed size per row, used only for the estimate in stats_job; nothing is measured.
constexpr std::int64_t kRowBytes = 200;

// The placeholders take the joined conditions, the limit and the offset. Ordering by id as well
// fixes the order of rows with equal timestamps, so paging by offset does not shuffle them between
// pages.
constexpr std::string_view kPageSql =
    "SELECT id, timestamp, module, action, detail, success, error_msg\n"
    "             FROM operation_logs WHERE {}\n"
    "             ORDER BY timestamp DESC, id DESC LIMIT {} OFFSET {}";

// Whether the text is empty once Unicode white space is taken off both ends.
bool is_blank(std::string_view text) {
  // Decodes one UTF-8 sequence per turn and stops at the first character that is not white space.
  // Empty text never enters the loop and counts as blank.
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3;
    } else {
      cp = b & 0x07, len = 4;
    }
    // A sequence cut off by the end of the text counts as not blank; the check also keeps the next
    // line from reading past the end.
    if (i + len > text.size()) return false;
    // Each continuation byte adds six bits: E3 80 80 starts as 3, becomes 0xC0, then 0x3000, the
    // ideographic space.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                 (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                 cp == 0x3000;
    if (!space) return false;
    i += len;
  }
  return true;
}

using Param = std::variant<std::string, std::int64_t>;

// Binds by position, and SQLite numbers parameters from 1, so the values must stand in the same
// order as the question marks in the statement.
void bind_all(db::Statement& st, const std::vector<Param>& params) {
  int index = 1;
  for (const auto& p : params) {
    std::visit([&](const auto& v) { st.bind(index, v); }, p);
    ++index;
  }
}

// A page row, or nothing when a column does not hold the type of its field.
std::optional<LogEntry> read_entry(const db::Statement& st) {
  // SQLite types belong to the stored value, not just the column, so each value is checked before
  // it is read; otherwise SQLite would silently convert it.
  auto is = [&](int col, int type) { return st.column_type(col) == type; };
  auto text_or_null = [&](int col) { return is(col, SQLITE_TEXT) || is(col, SQLITE_NULL); };
  if (!is(0, SQLITE_INTEGER) || !is(1, SQLITE_INTEGER) || !is(2, SQLITE_TEXT) || !is(3, SQLITE_TEXT) ||
      !text_or_null(4) || !is(5, SQLITE_INTEGER) || !text_or_null(6)) {
    return std::nullopt;
  }
  LogEntry e;
  e.id = st.column_int64(0);
  e.timestamp = st.column_int64(1);
  e.module = st.column_text(2);
  e.action = st.column_text(3);
  // A null column leaves the field absent, which keeps it distinct from an empty text.
  if (!st.column_is_null(4)) e.detail = st.column_text(4);
  e.success = st.column_int64(5) != 0;
  if (!st.column_is_null(6)) e.error_msg = st.column_text(6);
  return e;
}

// MIN and MAX over an empty table still give one row, holding NULL. The type check turns that into
// JSON null, the same answer as for a failed statement.
Json optional_int(db::Connection& conn, std::string_view sql) {
  auto st = conn.prepare(sql);
  if (!st) return nullptr;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return nullptr;
  return st->column_int64(0);
}

std::int64_t count_or_zero(db::Connection& conn, std::string_view sql) {
  auto n = conn.query_int(sql);
  return n ? *n : 0;
}

std::string decimal(std::uint64_t n) { return fmt::format("{}", n); }

}  // namespace

// Missing and null fields both mean "no such filter". A value of the wrong type or range, such as
// a limit of -1, makes finish() return an error.
json::Read<LogQueryRequest> read_log_query_request(const Json& value) {
  json::Record r(value, "LogQueryRequest");
  LogQueryRequest q;
  q.module = r.get_opt<std::string>("module");
  q.success = r.get_opt<bool>("success");
  q.limit = r.get_opt<std::uint32_t>("limit");
  q.offset = r.get_opt<std::uint32_t>("offset");
  q.search = r.get_opt<std::string>("search");
  q.ts_from = r.get_opt<std::int64_t>("ts_from");
  q.ts_to = r.get_opt<std::int64_t>("ts_to");
  return r.finish(std::move(q));
}

// All four fields are required, so a save always replaces the whole set. A threshold of 300
// already fails here because it does not fit u8; 100 to 255 are left to refuse_log_config.
json::Read<LogConfig> read_log_config(const Json& value) {
  json::Record r(value, "LogConfig");
  LogConfig c;
  c.enabled = r.get<bool>("enabled");
  c.retain_days = r.get<std::uint32_t>("retain_days");
  c.max_size_mb = r.get<std::uint32_t>("max_size_mb");
  c.disk_usage_threshold_pct = r.get<std::uint8_t>("disk_usage_threshold_pct");
  return r.finish(c);
}

// Returns the refusal text, or nothing when the settings are acceptable. The limits themselves are
// allowed (99, 3650, 10240), and so is zero.
std::optional<std::string> refuse_log_config(const LogConfig& config) {
  if (config.disk_usage_threshold_pct > 99) return std::string(" 99%");
  if (config.retain_days > 3650) return std::string(" 3650 10");
  if (config.max_size_mb > 10240) return std::string(" 10240 MB10GB");
  return std::nullopt;
}

Result query_job(const PoolPtr& pool, const LogQueryRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(failure(conn.error()));

  // No limit gives 100 rows and 5000 is cut to 1000. A limit of 0 stays 0: the page is empty but
  // the total is still counted.
  std::uint32_t page = request.limit ? std::min(*request.limit, kMaxPage) : kDefaultPage;
  std::uint32_t offset = request.offset.value_or(0);

  // The constant first condition keeps the WHERE clause valid without filters. The count below
  // relies on it too: a size of 1 means that no filter was added.
  std::vector<std::string> conditions = {"1=1"};
  std::vector<Param> params;
  if (request.module) {
    conditions.emplace_back("module = ?");
    params.emplace_back(*request.module);
  }
  if (request.success) {
    conditions.emplace_back("success = ?");
    params.emplace_back(std::int64_t{*request.success ? 1 : 0});
  }
  if (request.search && !is_blank(*request.search)) {
    // LIKE already ignores the case of ASCII letters; the needle is kept as typed so that
    // non-ASCII capitals still match the rows that hold them.
    conditions.emplace_back("(module LIKE ? OR action LIKE ? OR detail LIKE ? OR error_msg LIKE ?)");
    std::string pattern = fmt::format("%{}%", *request.search);
    // One copy for each of the four question marks in the condition above.
    for (int i = 0; i < 4; ++i) params.emplace_back(pattern);
  }
  // Both bounds are inclusive; a from after the to matches nothing.
  if (request.ts_from) {
    conditions.emplace_back("timestamp >= ?");
    params.emplace_back(*request.ts_from);
  }
  if (request.ts_to) {
    conditions.emplace_back("timestamp <= ?");
    params.emplace_back(*request.ts_to);
  }
  // With a module and a lower time bound this reads "1=1 AND module = ? AND timestamp >= ?", with
  // two values in params. Only fixed text enters the statement; the request's values are bound.
  std::string filter = fmt::format("{}", fmt::join(conditions, " AND "));

  std::int64_t total = 0;
  // Without a condition the count is the table's own (which the database keeps cheaply).
  const std::string count_sql = conditions.size() == 1
                                    ? std::string("SELECT COUNT(*) FROM operation_logs")
                                    : fmt::format("SELECT COUNT(*) FROM operation_logs WHERE {}", filter);
  // The total covers all matching rows, not just this page. If the count fails it stays 0 and the
  // page is still read.
  if (auto st = (*conn)->prepare(count_sql)) {
    bind_all(*st, params);
    auto row = st->step();
    if (row && *row) total = st->column_int64(0);
  }

  auto st = (*conn)->prepare(fmt::format(fmt::runtime(kPageSql), filter, page, offset));
  if (!st) return std::unexpected(failure(st.error().text()));
  bind_all(*st, params);
  Json entries = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    // A row with an unexpected column type is left out of the page but still counts in the total,
    // so a page can be shorter than its limit.
    if (auto entry = read_entry(*st)) entries.push_back(entry->to_json());
  }

  Json out = Json::object();
  out["entries"] = std::move(entries);
  out["total"] = total;
  return out;
}

Result stats_job(const PoolPtr& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(failure(conn.error()));
  std::int64_t total = count_or_zero(**conn, "SELECT COUNT(*) FROM operation_logs");
  std::int64_t ok = count_or_zero(**conn, "SELECT COUNT(*) FROM operation_logs WHERE success = 1");
  std::int64_t failed = count_or_zero(**conn, "SELECT COUNT(*) FROM operation_logs WHERE success = 0");
  Json oldest = optional_int(**conn, "SELECT MIN(timestamp) FROM operation_logs");
  Json newest = optional_int(**conn, "SELECT MAX(timestamp) FROM operation_logs");
  Json out = Json::object();
  out["total"] = total;
  out["success"] = ok;
  out["failed"] = failed;
  out["oldest_timestamp"] = std::move(oldest);
  out["newest_timestamp"] = std::move(newest);
  // Whole kilobytes, rounded down: 1000 rows give 200000 / 1024 = 195, and 5 rows give 0.
  out["estimated_size_kb"] = total * kRowBytes / 1024;
  return out;
}

Result get_config_job(const PoolPtr& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(failure(conn.error()));
  // Missing or malformed settings come back as defaults, so the checkout above is the only failure
  // reported here.
  return load_log_config(**conn).to_json();
}

Result save_config_job(const PoolPtr& pool, const LogConfig& config) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(failure(conn.error()));
  // Preferences are written as text, the flag as 1 or 0 and the numbers in decimal. The limits are
  // not checked again here; log_save_config must have done so.
  const std::pair<std::string_view, std::string> writes[] = {
      {preferences::kLogEnabled, config.enabled ? "1" : "0"},
      {preferences::kLogRetainDays, decimal(config.retain_days)},
      {preferences::kLogMaxSizeMb, decimal(config.max_size_mb)},
      {preferences::kLogDiskThresholdPct, decimal(config.disk_usage_threshold_pct)},
  };
  for (const auto& [key, value] : writes) {
    auto written = preferences::write_preference(**conn, key, value);
    if (!written) return std::unexpected(failure(written.error().text()));
  }
  return Json(nullptr);
}

Result clear_job(const PoolPtr& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(failure(conn.error()));
  auto done = (*conn)->exec("DELETE FROM operation_logs");
  if (!done) return std::unexpected(failure(done.error().text()));
  return Json(nullptr);
}

Result log_query(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto request = call.record<LogQueryRequest>("request", read_log_query_request);
  if (!request) return std::unexpected(request.error());
  // The lambda owns its pool pointer and the moved request, so the job does not depend on this
  // function's locals.
  return call.blocking([pool = (*state)->db, request = std::move(*request)] { return query_job(pool, request); });
}

Result log_stats(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return call.blocking([pool = (*state)->db] { return stats_job(pool); });
}

Result log_get_config(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return call.blocking([pool = (*state)->db] { return get_config_job(pool); });
}

Result log_save_config(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  auto config = call.record<LogConfig>("config", read_log_config);
  if (!config) return std::unexpected(config.error());
  // Checked before the job is handed over, so refused settings write nothing. The text goes back
  // as it is, without failure() around it.
  if (auto refusal = refuse_log_config(*config)) return std::unexpected(*refusal);
  return call.blocking([pool = (*state)->db, config = *config] { return save_config_job(pool, config); });
}

Result log_clear(dispatch::Call& call) {
  auto state = call.state();
  if (!state) return std::unexpected(state.error());
  return call.blocking([pool = (*state)->db] { return clear_job(pool); });
}

}  // namespace kestrav::activity_log
