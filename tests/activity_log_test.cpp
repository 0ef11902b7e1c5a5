// The activity-log writer, its settings, the disk gate and the log commands.

#include <gtest/gtest.h>

#include "json/parse.h"
#include "modules/activity_log/activity_log.h"
#include "modules/activity_log/commands.h"
#include "modules/activity_log/disk_gate.h"
#include "modules/activity_log/log_config.h"
#include "modules/preferences/preferences.h"
#include "state/app_state.h"
#include "support/db_fixtures.h"
#include "support/program.h"

namespace db = kestrav::db;
namespace alog = kestrav::activity_log;
namespace prefs = kestrav::preferences;
using kestrav::AppState;
using kestrav::Json;
using kestrav::testing::Program;
using kestrav::testing::TempDir;
using kestrav::testing::TJson;

namespace {

// Opens a database through AppState::create and keeps its pool for the helpers below. The order of
// the fields matters: own is initialised before path, which asks it for the folder, and pool is
// released before own when the object goes. With a file given, own stays null and the caller's
// folder must outlive this object.
struct LogDb {
  // A database at `file`, or in a temporary folder of its own.
  explicit LogDb(std::optional<std::filesystem::path> file = std::nullopt)
      : own(file ? nullptr : std::make_unique<TempDir>()),
        path(file ? file->string() : (own->path() / "kestrav.db").string()) {
    // The bridge tests pass a path whose folders do not exist yet, and SQLite creates a file but
    // not the folders above it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto s = AppState::create(path);
    EXPECT_TRUE(s) << s.error().text();
    pool = s->db;
    // Rows go through whatever the disk running the tests holds; the gate has tests of its own.
    put(prefs::kLogDiskThresholdPct, "255");
  }

  // Meant for a pool that can hand out a connection; the cases without one go through StarvedPool
  // and the jobs. Several tests hold the result in a block so that it is gone before the next
  // helper takes a connection.
  db::PooledConnection conn() { return std::move(*pool->get()); }
  // ASSERT_TRUE returns from this helper alone: after a failed statement the test counts as failed
  // but goes on with its next line. put() behaves the same way.
  void exec(const std::string& sql) {
    auto c = conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }
  // value() throws when the query fails, so a broken query ends the test instead of passing for a
  // number.
  std::int64_t num(const std::string& sql) { return conn()->query_int(sql).value(); }
  void put(std::string_view key, std::string_view value) {
    auto c = conn();
    ASSERT_TRUE(prefs::write_preference(*c, key, value));
  }
  // `n` rows with timestamps first, first + 1, ...
  void seed(int n, std::int64_t first, const std::string& module = "seed") {
    // One transaction spares a commit for each of several thousand rows. The rows go around
    // log_operation(), so seeding sets off no pruning, whatever the count. The module is pasted
    // into the SQL and must not contain a quote.
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      sql += "INSERT INTO operation_logs (timestamp, module, action) VALUES (" + std::to_string(first + i) + ", '" +
             module + "', 'a');";
    }
    exec(sql + "COMMIT;");
  }
  // Goes through the real writer with its switch, its threshold and its pruning. Nothing comes
  // back, so the tests judge the outcome by counting rows.
  void write(std::string module = "m", std::string action = "a") {
    alog::log_operation(pool, module, action, std::nullopt, true, std::nullopt);
  }

  std::unique_ptr<TempDir> own;
  std::string path;
  std::shared_ptr<db::Pool> pool;
};

using kestrav::testing::error_of;
using kestrav::testing::StarvedPool;

// For well-formed text only. An object with a repeated key must come through with both members,
// because the tests expect the record readers to report the duplicate.
Json parse(std::string_view text) { return *kestrav::json::parse_strict(text); }

// For requests that are valid; the refusals are tested by calling the reader directly.
alog::LogQueryRequest request(std::string_view text) { return *alog::read_log_query_request(parse(text)); }

// Keeps the order of the entries, so comparing the result with a list checks the sorting as well
// as the selection.
std::vector<std::int64_t> timestamps(const Json& result) {
  std::vector<std::int64_t> out;
  for (const auto& e : result["entries"]) out.push_back(e["timestamp"].get<std::int64_t>());
  return out;
}

}  // namespace

// A single '+' and leading zeros are accepted; blanks, signs alone, fractions and any '-' are not,
// even in "-0", whose value would fit. The limit is inclusive: 4294967295 passes and 4294967296
// does not. The 23-digit text is beyond 64 bits and must be refused, not wrapped into a small
// number. With a limit of 255, the same holds for 255 and 256.
TEST(ActivityLogConfig, StoredNumbersAreReadStrictly) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  const std::uint64_t u32 = 4294967295u;
  for (const auto& c : {Case{"45", u32, 45},
                        Case{"+45", u32, 45},
                        Case{"0", u32, 0},
                        Case{"007", u32, 7},
                        Case{"4294967295", u32, 4294967295u},
                        Case{"4294967296", u32, std::nullopt},
                        Case{"99999999999999999999999", u32, std::nullopt},
                        Case{"-45", u32, std::nullopt},
                        Case{"-0", u32, std::nullopt},
                        Case{" 45", u32, std::nullopt},
                        Case{"45 ", u32, std::nullopt},
                        Case{"45 days", u32, std::nullopt},
                        Case{"4 5", u32, std::nullopt},
                        Case{"", u32, std::nullopt},
                        Case{"+", u32, std::nullopt},
                        Case{"-", u32, std::nullopt},
                        Case{"++4", u32, std::nullopt},
                        Case{"4.0", u32, std::nullopt},
                        Case{"255", 255, 255},
                        Case{"256", 255, std::nullopt}}) {
    EXPECT_EQ(alog::parse_stored_number(c.text, c.max), c.value) << '"' << c.text << '"';
  }
}

TEST(ActivityLogConfig, LoadsDefaultsAndOnlyAStoredZeroDisables) {
  LogDb d;
  // Removes the threshold of 255 that the fixture stored, so that the built-in 97 shows below.
  d.exec("DELETE FROM preferences");
  {
    auto c = d.conn();
    auto cfg = alog::load_log_config(*c);
    EXPECT_EQ(cfg.to_json().dump(),
              R"({"enabled":true,"retain_days":30,"max_size_mb":50,"disk_usage_threshold_pct":97})");
  }
  struct Case {
    const char* stored;
    bool enabled;
  };
  // The switch is compared as text with exactly "0". "00" and " 0" are not that text, so they
  // leave the log on, as do "false" and an empty value.
  for (const auto& c : {Case{"0", false}, Case{"1", true}, Case{"false", true}, Case{"no", true}, Case{"00", true},
                        Case{" 0", true}, Case{"", true}}) {
    d.put(prefs::kLogEnabled, c.stored);
    auto conn = d.conn();
    EXPECT_EQ(alog::load_log_config(*conn).enabled, c.enabled) << '"' << c.stored << '"';
  }
  // The three settings are judged one by one: "+45" is read as 45, "-1" is unreadable and gives
  // the default 50, and 200 is kept since it fits 8 bits, although no disk can be fuller than 100
  // percent.
  d.put(prefs::kLogRetainDays, "+45");
  d.put(prefs::kLogMaxSizeMb, "-1");
  d.put(prefs::kLogDiskThresholdPct, "200");
  {
    auto c = d.conn();
    auto cfg = alog::load_log_config(*c);
    EXPECT_EQ(cfg.retain_days, 45u);
    EXPECT_EQ(cfg.max_size_mb, 50u);
    EXPECT_EQ(cfg.disk_usage_threshold_pct, 200);
  }
  // Both keys held readable values a moment ago. An unreadable text brings back the default, 97
  // and 30, and not the value stored before it.
  d.put(prefs::kLogDiskThresholdPct, "256");
  d.put(prefs::kLogRetainDays, "45 days");
  auto c = d.conn();
  auto cfg = alog::load_log_config(*c);
  EXPECT_EQ(cfg.disk_usage_threshold_pct, 97);
  EXPECT_EQ(cfg.retain_days, 30u);
}

TEST(ActivityLogGate, UsedShareIsTheWholePercentRoundedDown) {
  struct Case {
    std::uint64_t total, free;
    unsigned pct;
  };
  // 989 of 1000 used is 98.9 percent and gives 98. An empty total gives 0 without a division, and
  // more free than total gives 0 without wrapping below zero. The largest 64-bit totals check that
  // the calculation does not overflow: with a free part just under a hundredth, the share is
  // barely above 99 and comes out as 99.
  for (const auto& c :
       {Case{1000, 10, 99}, Case{1000, 11, 98}, Case{100, 71, 29}, Case{100, 0, 100}, Case{100, 100, 0}, Case{0, 0, 0},
        Case{10, 20, 0}, Case{~std::uint64_t{0}, 0, 100}, Case{~std::uint64_t{0}, ~std::uint64_t{0} / 100, 99}}) {
    EXPECT_EQ(alog::used_share_pct({c.total, c.free}), c.pct) << c.total << " " << c.free;
  }
  // No measurement counts as 0 percent used, the lowest share there is.
  EXPECT_EQ(alog::gate_value(std::nullopt), 0u);
  // A database whose folder cannot be examined leaves the gate open.
  EXPECT_EQ(alog::gate_value_for_database("/nonexistent-folder-for-kestrav/kestrav.db"), 0u);
  TempDir dir;
  // The fullness of the disk running the tests is unknown, so only the upper bound can be checked.
  EXPECT_LE(alog::gate_value_for_database(dir.path() / "kestrav.db"), 100u);
}

// The first call fills every field and reports a failure; the second leaves detail and error out,
// which must be stored as NULL and not as empty text. Reading by id gives the order of writing
// even when both rows carry the same second, and the last step() proves that no third row was
// written.
TEST(ActivityLogWriter, WritesOneRowWithTheCallersFields) {
  LogDb d;
  alog::log_operation(d.pool, "config", "import", std::string("3 rules"), false, std::string("boom"));
  alog::log_operation(d.pool, "disk_guard", "protect_add", std::nullopt, true, std::nullopt);
  auto c = d.conn();
  auto st = c->prepare("SELECT timestamp, module, action, detail, success, error_msg FROM operation_logs ORDER BY id");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  // The clock moves on between the write and this check, hence the margin of five seconds.
  EXPECT_NEAR(st->column_int64(0), db::unix_now(), 5);
  EXPECT_EQ(st->column_text(1), "config");
  EXPECT_EQ(st->column_text(2), "import");
  EXPECT_EQ(st->column_text(3), "3 rules");
  EXPECT_EQ(st->column_int64(4), 0);
  EXPECT_EQ(st->column_text(5), "boom");
  ASSERT_TRUE(*st->step());
  EXPECT_TRUE(st->column_is_null(3));
  EXPECT_EQ(st->column_int64(4), 1);
  EXPECT_TRUE(st->column_is_null(5));
  EXPECT_FALSE(*st->step());
}

// The settings are changed between writes on one pool, so the test also shows that the writer
// picks up a stored change at its next row. The count is expected to grow only with "false", which
// leaves the log on, and with the threshold of 255.
TEST(ActivityLogWriter, HonoursTheSwitchAndTheThresholdAndSurvivesNoConnection) {
  LogDb d;
  d.put(prefs::kLogEnabled, "0");
  d.write();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 0);
  d.put(prefs::kLogEnabled, "false");
  d.write();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 1);
  // A threshold of 0 stops every row; 255 lets every row through whatever the disk holds.
  d.put(prefs::kLogDiskThresholdPct, "0");
  d.write();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 1);
  d.put(prefs::kLogDiskThresholdPct, "255");
  d.write();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 2);

  // Without a connection, or without a pool at all, the writer has to give up quietly. The rows
  // are counted through the pool of d, which still works.
  StarvedPool starved(d.path);
  alog::log_operation(starved.pool, "m", "a", std::nullopt, true, std::nullopt);
  alog::log_operation(nullptr, "m", "a", std::nullopt, true, std::nullopt);
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 2);
}

// The count after the write decides: 9 old, 9 young and 1 written make 19, the next write makes 20
// and removes the 9 old ones, which leaves 11. Nine more seeded rows bring the table to 20, but
// the next write sees 21. The hour on either side of the one-day limit keeps slow runs from
// changing the outcome.
TEST(ActivityLogWriter, PrunesByAgeOnlyWhenTheCountReachesAMultipleOfTwenty) {
  LogDb d;
  d.put(prefs::kLogRetainDays, "1");
  std::int64_t now = db::unix_now();
  d.seed(9, now - 86400 - 3600, "old");  // more than a day old
  d.seed(9, now - 86400 + 3600, "young");
  d.write();  // 19 rows: no pruning
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 19);
  d.write();  // 20 rows: the old ones go
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs WHERE module = 'old'"), 0);
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 11);
  d.seed(9, now - 86400 * 10, "old");  // 20 rows again, but reached without the writer
  d.write();                           // 21 rows: no pruning
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs WHERE module = 'old'"), 9);
}

// 5260 is 20 * 263, so the single write after 5259 seeded rows reaches a pruning count. It removes
// 5260 - 5242 = 18 rows. The seeded times end at now - 4742, so the written row is the newest and
// has to stay.
TEST(ActivityLogWriter, PrunesBySizeKeepingTheNewestRows) {
  LogDb d;
  d.put(prefs::kLogRetainDays, "0");
  d.put(prefs::kLogMaxSizeMb, "1");  // 1048576 / 200 = 5242 rows
  std::int64_t now = db::unix_now();
  d.seed(5259, now - 10000);
  d.write("newest");  // 5260 rows: prune to the 5242 newest
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 5242);
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs WHERE module = 'newest'"), 1);
  // Rows seeded at now - 10000 + 0 .. 17 are gone; from + 18 on they remain.
  EXPECT_EQ(d.num("SELECT MIN(timestamp) FROM operation_logs"), now - 10000 + 18);
}

// The seeded times 1 to 19 lie decades in the past, so any age limit would remove them; that they
// survive a count of 20 shows that 0 switches the limit off. Under the trigger the table stays at
// 20 rows, and the 30-day limit then leaves only the row written before.
TEST(ActivityLogWriter, NeverPrunesWithBothLimitsOffAndPrunesEvenWhenTheInsertFails) {
  LogDb d;
  d.put(prefs::kLogRetainDays, "0");
  d.put(prefs::kLogMaxSizeMb, "0");
  d.seed(19, 1);
  d.write();
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 20);

  d.put(prefs::kLogRetainDays, "30");
  d.exec("CREATE TRIGGER refuse BEFORE INSERT ON operation_logs BEGIN SELECT RAISE(ABORT, 'no'); END");
  d.write();  // the insert fails, the count is still 20, so pruning runs
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 1);
}

TEST(ActivityLogRecords, QueryRequestAndConfigAreReadStrictly) {
  // The request has a field named "from" that the reader does not know; it is passed over without
  // an error.
  auto q = request(R"({"module":"m","success":false,"limit":5,"offset":2,"search":"x","from":1})");
  EXPECT_EQ(q.module, "m");
  // success is optional, so this also tells a filter for failures from no filter at all: an absent
  // value does not equal false.
  EXPECT_EQ(q.success, false);
  EXPECT_EQ(q.limit, 5u);
  EXPECT_EQ(q.offset, 2u);
  EXPECT_EQ(q.search, "x");
  // An explicit null counts as absent for each of these fields, which the next line checks by
  // presence and not by value.
  auto nulls = request(R"({"module":null,"success":null,"limit":null,"offset":null,"search":null})");
  EXPECT_FALSE(nulls.module || nulls.success || nulls.limit || nulls.offset || nulls.search);

  struct Case {
    const char* text;
    const char* error;
  };
  // The texts are compared in full, so the wording is part of what callers get: the kind of fault,
  // the value found and the type expected.
  for (const auto& c : {Case{R"({"limit":1,"limit":2})", "duplicate field `limit`"},
                        Case{R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
                        Case{R"({"success":"true"})", "invalid type: string \"true\", expected a boolean"},
                        Case{"[]", "invalid type: sequence, expected struct LogQueryRequest"}}) {
    auto r = alog::read_log_query_request(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Unlike a query, a configuration must carry all four fields. 300 is refused here because it
  // does not fit 8 bits; a value such as 100 is readable and is refused only by the range check in
  // the next test.
  for (const auto& c :
       {Case{R"({"enabled":true,"retain_days":1,"max_size_mb":1})", "missing field `disk_usage_threshold_pct`"},
        Case{R"({"enabled":true,"retain_days":1,"max_size_mb":1,"disk_usage_threshold_pct":300})",
             "invalid value: integer `300`, expected u8"},
        Case{R"({"enabled":true,"retain_days":-1,"max_size_mb":1,"disk_usage_threshold_pct":3})",
             "invalid value: integer `-1`, expected u32"},
        Case{R"({"enabled":1,"retain_days":1,"max_size_mb":1,"disk_usage_threshold_pct":3})",
             "invalid type: integer `1`, expected a boolean"},
        Case{R"({"enabled":true,"enabled":false,"retain_days":1,"max_size_mb":1,"disk_usage_threshold_pct":3})",
             "duplicate field `enabled`"}}) {
    auto r = alog::read_log_config(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ActivityLogRecords, SavingChecksTheRangesInOrder) {
  struct Case {
    std::uint32_t days, mb;
    std::uint8_t pct;
    std::optional<std::string> refusal;
  };
  // When several values are out of range, the first check decides the message: the percentage
  // comes first, then the days, then the size. 4000 days with 120 percent therefore gives the
  // message on the percentage, and 3651 days with 10241 MB the one on the days. The limits 99,
  // 3650 and 10240 are themselves allowed, and so is 0 for all three.
  for (const auto& c : {Case{30, 50, 100, " 99%"}, Case{4000, 50, 120, " 99%"}, Case{3651, 50, 97, " 3650 10"},
                        Case{3651, 10241, 97, " 3650 10"}, Case{30, 10241, 97, " 10240 MB10GB"},
                        Case{3650, 10240, 99, std::nullopt}, Case{0, 0, 0, std::nullopt}}) {
    alog::LogConfig cfg{true, c.days, c.mb, c.pct};
    EXPECT_EQ(alog::refuse_log_config(cfg), c.refusal) << c.days << " " << c.mb << " " << int(c.pct);
  }
}

TEST(ActivityLogQuery, PagesAndFiltersNewestFirst) {
  LogDb d;
  // The rows are inserted oldest first, so ids 1 to 5 run with the times and the entry at index 2
  // of the newest-first page has id 3.
  d.exec(R"(INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) VALUES
      (100, 'file_organizer', 'execute', 'moved 3 files', 1, NULL),
      (200, 'disk_guard', 'protect_add', '/home/u/Übersicht', 1, NULL),
      (300, 'encryptor', 'encrypt', NULL, 0, 'OPEN_FAILED: x'),
      (400, 'file_organizer', 'undo', 'a b', 0, 'Nope'),
      (500, 'config', 'import', '', 1, NULL))");

  auto all = *alog::query_job(d.pool, request("{}"));
  EXPECT_EQ(timestamps(all), (std::vector<std::int64_t>{500, 400, 300, 200, 100}));
  EXPECT_EQ(all["total"], 5);
  // Comparing the dumped text fixes the order of the keys too, which is not alphabetical, and
  // shows a missing detail as null.
  EXPECT_EQ(all["entries"][2].dump(),
            R"({"id":3,"timestamp":300,"module":"encryptor","action":"encrypt","detail":null,"success":false,)"
            R"("error_msg":"OPEN_FAILED: x"})");
  std::vector<std::string> keys;
  for (auto& [k, v] : all.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"entries", "total"}));

  struct Case {
    const char* request;
    std::vector<std::int64_t> page;
    std::int64_t total;
  };
  // total counts the rows that match the filters, whatever limit and offset cut from the page. An
  // empty module is a filter that matches nothing, while a blank search, the ideographic space
  // included, is no filter. Other searches keep their blanks. '%' and '_' act as LIKE wildcards:
  // "_" finds even the config row, which contains no underscore.
  for (const auto& c : {
           Case{R"({"limit":2})", {500, 400}, 5},
           Case{R"({"limit":2,"offset":2})", {300, 200}, 5},
           Case{R"({"limit":0})", {}, 5},
           Case{R"({"offset":99})", {}, 5},
           Case{R"({"module":"file_organizer"})", {400, 100}, 2},
           Case{R"({"module":""})", {}, 0},
           Case{R"({"success":false})", {400, 300}, 2},
           Case{R"({"success":true,"module":"file_organizer"})", {100}, 1},
           Case{R"({"search":"EXECUTE"})", {100}, 1},    // ASCII case is ignored
           Case{R"({"search":"Übersicht"})", {200}, 1},  // kept as typed
           Case{R"({"search":"nope"})", {400}, 1},       // the error text is searched
           Case{R"({"search":"open_failed"})", {300}, 1},
           Case{R"({"search":"   "})", {500, 400, 300, 200, 100}, 5},
           Case{"{\"search\":\"\u3000\"}", {500, 400, 300, 200, 100}, 5},
           Case{R"({"search":" b"})", {400}, 1},  // the blank is part of the needle
           Case{R"({"search":"%"})", {500, 400, 300, 200, 100}, 5},
           Case{R"({"search":"_"})", {500, 400, 300, 200, 100}, 5},
           Case{R"({"search":"'; DROP TABLE operation_logs; --"})", {}, 0},
           Case{R"({"success":false,"search":"encrypt","limit":1})", {300}, 1},
       }) {
    auto r = alog::query_job(d.pool, request(c.request));
    ASSERT_TRUE(r) << c.request << ": " << r.error();
    EXPECT_EQ(timestamps(*r), c.page) << c.request;
    EXPECT_EQ((*r)["total"], c.total) << c.request;
  }
  // The search text with DROP TABLE in it must have been treated as plain data, so the table still
  // holds its five rows.
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 5);
}

// All times but one are equal, so only the row id can order them. The same order must hold across
// pages, or an offset could repeat or skip a row.
TEST(ActivityLogQuery, RowsOfOneSecondListNewestFirstAndTheSizePruneKeepsTheNewest) {
  LogDb d;
  // Three writes within one second: the last written comes first.
  d.exec(
      "INSERT INTO operation_logs (timestamp, module, action) VALUES (7, 'm', 'first'), (7, 'm', 'second'), "
      "(7, 'm', 'third'), (6, 'm', 'older')");
  auto page = *alog::query_job(d.pool, request("{}"));
  std::vector<std::string> actions;
  for (const auto& e : page["entries"]) actions.push_back(e["action"].get<std::string>());
  EXPECT_EQ(actions, (std::vector<std::string>{"third", "second", "first", "older"}));
  auto second = *alog::query_job(d.pool, request(R"({"limit":1,"offset":1})"));
  EXPECT_EQ(second["entries"][0]["action"], "second");

  // The size budget keeps the newest rows, ties of one second broken by the order of writing.
  d.exec("DELETE FROM operation_logs");
  d.put(prefs::kLogRetainDays, "0");
  d.put(prefs::kLogMaxSizeMb, "1");                // 5242 rows
  // The times lie an hour ahead, which makes the row from the writer the oldest although it has
  // the highest id. Time therefore outranks the id, and the id decides only among equal times.
  const std::int64_t now = db::unix_now() + 3600;  // every seeded row at one time, after the writer's
  std::string sql = "BEGIN;";
  for (int i = 0; i < 5259; ++i) {
    sql += "INSERT INTO operation_logs (timestamp, module, action) VALUES (" + std::to_string(now) + ", 'seed', '" +
           std::to_string(i) + "');";
  }
  d.exec(sql + "COMMIT;");
  d.write("newest");  // 5260 rows, the writer's row the oldest by time: it goes, with the 17 first seeded
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs"), 5242);
  EXPECT_EQ(d.num("SELECT COUNT(*) FROM operation_logs WHERE module = 'newest'"), 0);
  // action is a text column, so without the CAST the minimum would be found in text order, where
  // "100" comes before "17". Of the 18 rows removed, one is the writer's and the others are 0 to
  // 16, which leaves 17 as the smallest.
  EXPECT_EQ(d.num("SELECT MIN(CAST(action AS INTEGER)) FROM operation_logs"), 17);
}

TEST(ActivityLogQuery, CapsThePageAndSkipsUnreadableRows) {
  LogDb d;
  d.seed(1005, 1);
  // A limit above 1000 is cut to 1000 without an error, and total still gives all 1005 rows.
  // Without a limit the page has 100 entries.
  auto big = *alog::query_job(d.pool, request(R"({"limit":5000})"));
  EXPECT_EQ(big["entries"].size(), 1000u);
  EXPECT_EQ(big["total"], 1005);
  EXPECT_EQ(big["entries"][0]["timestamp"], 1005);
  auto def = *alog::query_job(d.pool, request("{}"));
  EXPECT_EQ(def["entries"].size(), 100u);

  d.exec("DELETE FROM operation_logs");
  // A blob stays a blob in a TEXT column, so the second row has a module that cannot be read as
  // text. It is left out of the page but still counted, which is why two entries go with a total
  // of 3.
  d.exec(
      "INSERT INTO operation_logs (timestamp, module, action) VALUES (1, 'ok', 'a'), (2, X'00', 'a'), (3, 'ok', 'a')");
  auto r = *alog::query_job(d.pool, request("{}"));
  EXPECT_EQ(timestamps(r), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(r["total"], 3);
}

// An empty table gives null for both times, not 0, which would be a valid timestamp.
TEST(ActivityLogCommands, StatsConfigAndClear) {
  LogDb d;
  EXPECT_EQ(
      alog::stats_job(d.pool)->dump(),
      R"({"total":0,"success":0,"failed":0,"oldest_timestamp":null,"newest_timestamp":null,"estimated_size_kb":0})");
  d.exec(
      "INSERT INTO operation_logs (timestamp, module, action, success) VALUES (10, 'm', 'a', 1), "
      "(20, 'm', 'a', 0), (30, 'm', 'a', 1), (40, 'm', 'a', 1), (50, 'm', 'a', 0)");
  EXPECT_EQ(alog::stats_job(d.pool)->dump(),
            R"({"total":5,"success":3,"failed":2,"oldest_timestamp":10,"newest_timestamp":50,"estimated_size_kb":0})");
  // The estimate matches 200 bytes a row in whole kilobytes: five rows are 1000 bytes and give 0,
  // the sixth makes 1200 and gives 1.
  d.seed(1, 60);
  EXPECT_EQ((*alog::stats_job(d.pool))["estimated_size_kb"], 1);

  // The values are read back twice, through the command and as the texts in preferences, where the
  // switch is stored as "0" or "1".
  EXPECT_EQ(*alog::save_config_job(d.pool, {false, 7, 0, 90}), Json(nullptr));
  EXPECT_EQ(alog::get_config_job(d.pool)->dump(),
            R"({"enabled":false,"retain_days":7,"max_size_mb":0,"disk_usage_threshold_pct":90})");
  {
    auto c = d.conn();
    EXPECT_EQ(prefs::read_preference(*c, prefs::kLogEnabled), "0");
    EXPECT_EQ(prefs::read_preference(*c, prefs::kLogRetainDays), "7");
    EXPECT_EQ(prefs::read_preference(*c, prefs::kLogMaxSizeMb), "0");
    EXPECT_EQ(prefs::read_preference(*c, prefs::kLogDiskThresholdPct), "90");
  }
  // A failed write stops the rest; what was written before it stays.
  d.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON preferences WHEN NEW.key = 'log_max_size_mb' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The result shows the order of writing: the switch and the 8 days went in before the refused
  // size, and the threshold behind it kept its 90. The four writes are therefore not one
  // transaction.
  EXPECT_EQ(error_of(alog::save_config_job(d.pool, {true, 8, 9, 10})), ": refused");
  EXPECT_EQ(alog::get_config_job(d.pool)->dump(),
            R"({"enabled":true,"retain_days":8,"max_size_mb":0,"disk_usage_threshold_pct":90})");

  // The id column is AUTOINCREMENT, so clearing the table must not make ids start over. The write
  // below succeeds only because the partly failed save above had switched the log on again.
  std::int64_t last_id = d.num("SELECT MAX(id) FROM operation_logs");
  EXPECT_EQ(*alog::clear_job(d.pool), Json(nullptr));
  EXPECT_EQ((*alog::stats_job(d.pool))["total"], 0);
  // The threshold saved above (90 %) would let the fullness of the disk under test decide.
  d.put(prefs::kLogDiskThresholdPct, "255");
  d.write();
  EXPECT_GT(d.num("SELECT MAX(id) FROM operation_logs"), last_id);
}

TEST(ActivityLogCommands, ANoConnectionAnswersTheColonForm) {
  LogDb d;
  StarvedPool starved(d.path);
  // The jobs return one common type, so they can share a list. The reason for the failed
  // connection has to reach the caller after the colon, and the check covers only its start.
  for (const auto& r :
       {alog::query_job(starved.pool, {}), alog::stats_job(starved.pool), alog::get_config_job(starved.pool),
        alog::save_config_job(starved.pool, {}), alog::clear_job(starved.pool)}) {
    EXPECT_TRUE(error_of(r).starts_with(": timed out waiting for connection")) << error_of(r);
  }
}

// Over the bridge. The log is seeded before the program starts, with the writer itself and
// with rows of known times.
TEST(ActivityLogBridge, ConfigStatsQueryAndClear) {
  TempDir root;
  {
    // The block ends before the program opens the same file, so the pool of the fixture is gone by
    // then. The path is the one the program uses below the root folder it is given.
    LogDb d(root.path() / "data" / "com.kestrav.app" / "kestrav.db");
    d.exec(
        "INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) VALUES "
        "(100, 'file_organizer', 'execute', 'a', 1, NULL), (200, 'encryptor', 'encrypt', 'b', 0, 'bad key')");
    // Written while the threshold of 255 is still stored; deleting the preferences first would let
    // the fullness of the disk decide whether this row exists. The deletion then lets the program
    // start with its defaults.
    alog::log_operation(d.pool, "config", "import", std::string("Übersicht"), true, std::nullopt);
    d.exec("DELETE FROM preferences");
  }
  {
    // Started without the seeded folder, to show that a start alone logs nothing. The counts
    // further down can then come from the seeded rows.
    Program fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.stderr_text();
    auto stats = fresh.call("log_stats");
    EXPECT_EQ(
        stats.raw,
        R"({"total":0,"success":0,"failed":0,"oldest_timestamp":null,"newest_timestamp":null,"estimated_size_kb":0})");
  }
  Program p({}, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();

  auto cfg = p.call("log_get_config");
  EXPECT_EQ(cfg.status, 200);
  EXPECT_EQ(cfg.raw, R"({"enabled":true,"retain_days":30,"max_size_mb":50,"disk_usage_threshold_pct":97})");
  // 100 fits the type but not the allowed range, so the answer is the bare message of the range
  // check, and the next read shows that nothing was stored.
  auto refused =
      p.call("log_save_config",
             R"({"config":{"enabled":true,"retain_days":30,"max_size_mb":50,"disk_usage_threshold_pct":100}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), " 99%");
  EXPECT_EQ(p.call("log_get_config").raw, cfg.raw);
  // 300 already fails while the argument is read, so the message names the argument and the
  // command.
  auto range =
      p.call("log_save_config",
             R"({"config":{"enabled":true,"retain_days":30,"max_size_mb":50,"disk_usage_threshold_pct":300}})");
  EXPECT_EQ(range.error(),
            "invalid args `config` for command `log_save_config`: invalid value: integer `300`, expected u8");
  // The highest values allowed are saved, all different from the defaults, so the reads below
  // cannot pass on defaults alone.
  auto saved =
      p.call("log_save_config",
             R"({"config":{"enabled":true,"retain_days":3650,"max_size_mb":10240,"disk_usage_threshold_pct":99}})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.value, TJson(nullptr));
  EXPECT_EQ(p.call("log_get_config").raw,
            R"({"enabled":true,"retain_days":3650,"max_size_mb":10240,"disk_usage_threshold_pct":99})");
  EXPECT_EQ(p.call("get_preference", R"({"key":"log_enabled"})").value, TJson("1"));
  EXPECT_EQ(p.call("get_preference", R"({"key":"log_retain_days"})").value, TJson("3650"));
  EXPECT_EQ(p.call("get_preference", R"({"key":"log_max_size_mb"})").value, TJson("10240"));
  EXPECT_EQ(p.call("get_preference", R"({"key":"log_disk_threshold_pct"})").value, TJson("99"));

  // The rows of times 100 and 200 are far older than any limit set here, yet they are still
  // listed: pruning waits for a row count that is a multiple of twenty, and there are three.
  auto all = p.call("log_query", R"({"request":{}})");
  ASSERT_EQ(all.status, 200) << all.raw;
  ASSERT_EQ(all.value["entries"].size(), 3u);
  EXPECT_EQ(all.value["entries"][0]["module"], "config");  // written just now, so newest
  EXPECT_EQ(all.value["entries"][0]["detail"], "Übersicht");
  EXPECT_EQ(all.value["entries"][1]["timestamp"], 200);
  EXPECT_EQ(all.value["entries"][2]["timestamp"], 100);
  EXPECT_EQ(all.value["total"], 3);

  auto page = p.call("log_query", R"({"request":{"limit":1,"offset":1}})");
  EXPECT_EQ(page.value["entries"].size(), 1u);
  EXPECT_EQ(page.value["entries"][0]["timestamp"], 200);
  EXPECT_EQ(page.value["total"], 3);
  auto failed = p.call("log_query", R"({"request":{"success":false}})");
  ASSERT_EQ(failed.value["entries"].size(), 1u);
  EXPECT_EQ(failed.value["entries"][0]["success"], false);
  EXPECT_EQ(failed.value["entries"][0]["error_msg"], "bad key");
  auto module = p.call("log_query", R"({"request":{"module":"file_organizer"}})");
  EXPECT_EQ(module.value["total"], 1);
  auto search = p.call("log_query", R"({"request":{"search":"Übersicht"}})");
  EXPECT_EQ(search.value["total"], 1);

  // The repeated key has to survive the parsing of the whole call for the command to report it.
  // The call after it leaves out the request object altogether, which is an error and not an empty
  // query.
  auto dup = p.call("log_query", R"({"request":{"limit":1,"limit":2}})");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.error(), "invalid args `request` for command `log_query`: duplicate field `limit`");
  EXPECT_EQ(p.call("log_query", "{}").error(),
            "invalid args `request` for command `log_query`: command log_query missing required key request");

  auto stats = p.call("log_stats");
  EXPECT_EQ(stats.value["total"], 3);
  EXPECT_EQ(stats.value["failed"], 1);
  EXPECT_EQ(stats.value["oldest_timestamp"], 100);
  EXPECT_EQ(p.call("log_clear").value, TJson(nullptr));
  EXPECT_EQ(p.call("log_stats").value["total"], 0);
  // An emptied log answers with an empty list and a total of 0, not with null.
  EXPECT_EQ(p.call("log_query", R"({"request":{}})").raw, R"({"entries":[],"total":0})");
}

// The seeded times put a row on each bound and one just outside it, 99 and 201, so a bound that is
// off by one changes both the page and the total.
TEST(ActivityLogBridge, DateBoundsAreInclusiveAndApplyToCountAndPage) {
  TempDir root;
  {
    LogDb d(root.path() / "data" / "com.kestrav.app" / "kestrav.db");
    d.exec(
        "INSERT INTO operation_logs (timestamp, module, action, detail, success, error_msg) VALUES "
        "(99, 'config', 'import', 'a', 1, NULL), (100, 'config', 'import', 'b', 1, NULL), "
        "(150, 'config', 'import', 'c', 0, 'x'), (200, 'config', 'import', 'd', 1, NULL), "
        "(201, 'config', 'import', 'e', 1, NULL)");
  }
  Program p({}, root.path());
  ASSERT_TRUE(p.ready()) << p.stderr_text();
  // bounds holds bare members without braces; the loop wraps them into the request object, so a
  // case can also add a limit or another filter.
  struct Case {
    std::string bounds;
    std::vector<std::int64_t> page;
    std::int64_t total;
  };
  // A null bound is no bound, a negative one is an ordinary number, and a range whose start lies
  // after its end is empty rather than an error. In the last case 200, 150 and 100 match; offset 1
  // and limit 1 pick 150, while total stays 3.
  for (const auto& c : {
           Case{R"("ts_from":100,"ts_to":200)", {200, 150, 100}, 3},  // both ends belong to the range
           Case{R"("ts_from":100,"ts_to":100)", {100}, 1},
           Case{R"("ts_from":null,"ts_to":null)", {201, 200, 150, 100, 99}, 5},
           Case{R"("ts_from":200)", {201, 200}, 2},
           Case{R"("ts_to":99)", {99}, 1},
           Case{R"("ts_from":201,"ts_to":100)", {}, 0},  // from after to: nothing
           Case{R"("ts_from":-5,"ts_to":100,"success":true)", {100, 99}, 2},
           Case{R"("ts_from":100,"ts_to":200,"limit":1,"offset":1)", {150}, 3},
       }) {
    auto r = p.call("log_query", "{\"request\":{" + c.bounds + "}}");
    ASSERT_EQ(r.status, 200) << c.bounds << ": " << r.raw;
    std::vector<std::int64_t> got;
    for (const auto& e : r.value["entries"]) got.push_back(e["timestamp"].get<std::int64_t>());
    EXPECT_EQ(got, c.page) << c.bounds;
    EXPECT_EQ(r.value["total"], c.total) << c.bounds;
  }
  auto wrong = p.call("log_query", R"({"request":{"ts_from":"x"}})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.error(), "invalid args `request` for command `log_query`: invalid type: string \"x\", expected i64");
  // A number with a fraction is refused and not rounded to a whole second.
  auto fraction = p.call("log_query", R"({"request":{"ts_to":1.5}})");
  EXPECT_EQ(fraction.status, 400);
}
