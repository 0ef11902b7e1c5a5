/*
 * Reads and writes single preference rows with prepared statements, and builds the boolean reading
 * on top of the text one. Reads turn every failure into a missing value, while writes pass the
 * database error back.
 */
#include "modules/preferences/preferences.h"

#include <sqlite3.h>

namespace kestrav::preferences {

std::optional<std::string> read_preference(db::Connection& conn, std::string_view key) {
  auto st = conn.prepare(kReadSql);
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  // A value stored as a number, blob or null counts as missing rather than being converted to
  // text.
  if (st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return st->column_text(0);
}

db::DbResult<void> write_preference(db::Connection& conn, std::string_view key, std::string_view value) {
  auto st = conn.prepare(kWriteSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, value);
  return st->run();
}

bool read_switch(db::Connection& conn, std::string_view key) {
  auto value = read_preference(conn, key);
  return !(value && *value == "false");
}

namespace {

bool read_switch_from_pool(const std::shared_ptr<db::Pool>& pool, std::string_view key) {
  // A null pool and a failed checkout give the same answer as a missing row.
  if (!pool) return true;
  auto conn = pool->get();
  if (!conn) return true;
  return read_switch(**conn, key);
}

}  // namespace

bool read_delete_to_trash(const std::shared_ptr<db::Pool>& pool) {
  return read_switch_from_pool(pool, kDeleteToTrash);
}

bool read_skip_hidden_files(const std::shared_ptr<db::Pool>& pool) {
  return read_switch_from_pool(pool, kSkipHiddenFiles);
}

}  // namespace kestrav::preferences
