// config_export's job: the four tables read into one document.

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>
#include <sqlite3.h>

#include "modules/config_export/config_export.h"
#include "text/utf8.h"

namespace kestrav::config_export {
namespace {

// The storage type a column must have and the JSON value it becomes. Booleans are stored as
// integers. NULL is accepted for TextOrNull only.
enum class Kind { Text, Integer, Boolean, TextOrNull };

struct Column {
  std::string_view key;
  Kind kind;
};

// `columns` describes the result columns of `sql` by position: entry i belongs to the i-th
// selected expression. The span does not own its entries; the arrays below are constants that
// outlive it.
struct Table {
  std::string_view sql;
  std::span<const Column> columns;
};

// Must stay in the order of the SELECT in kLauncherTable. A swap of two columns of the same kind
// would go unnoticed and export values under the wrong keys.
constexpr std::array kLauncherColumns = {
    Column{"id", Kind::Text},
    Column{"path", Kind::Text},
    Column{"name", Kind::Text},
    Column{"entry_type", Kind::Text},
    Column{"use_count", Kind::Integer},
    Column{"last_used", Kind::Integer},
    Column{"pinned", Kind::Boolean},
    Column{"run_as_admin", Kind::Boolean},
    Column{"schedule_secs", Kind::Integer},
    Column{"schedule_time", Kind::Text},
    Column{"tag", Kind::Text},
    Column{"enabled", Kind::Boolean},
};

constexpr std::array kRuleColumns = {
    Column{"id", Kind::Text},
    Column{"name", Kind::Text},
    Column{"watch_path", Kind::Text},
    Column{"pattern", Kind::Text},
    Column{"pattern_type", Kind::Text},
    Column{"action_type", Kind::Text},
    Column{"target_path", Kind::Text},
    Column{"enabled", Kind::Boolean},
    Column{"created_at", Kind::Integer},
    Column{"schedule_secs", Kind::Integer},
    Column{"schedule_time", Kind::Text},
    Column{"tag", Kind::Text},
    Column{"recursive", Kind::Boolean},
    Column{"preserve_structure", Kind::Boolean},
    Column{"exclude_dirs", Kind::Text},
    Column{"conditions", Kind::Text},
    Column{"condition_logic", Kind::Text},
    Column{"skip_duplicates", Kind::Boolean},
};

// A folder without a parent has a NULL parent_id, which goes out as JSON null and is bound as no
// value again by the import.
constexpr std::array kVdirColumns = {
    Column{"id", Kind::Text},       Column{"name", Kind::Text},          Column{"parent_id", Kind::TextOrNull},
    Column{"depth", Kind::Integer}, Column{"created_at", Kind::Integer},
};

constexpr std::array kVrefColumns = {
    Column{"id", Kind::Text},   Column{"vdir_id", Kind::Text},     Column{"real_path", Kind::Text},
    Column{"name", Kind::Text}, Column{"added_at", Kind::Integer},
};

// COALESCE replaces NULL by the default the import also uses for a missing key. Without it a NULL
// would not match the column's kind, and read_row would give nothing for the row.
constexpr Table kLauncherTable{
    "SELECT id, path, name, entry_type, use_count, last_used, pinned, COALESCE(run_as_admin,0), "
    "COALESCE(schedule_secs,0), COALESCE(schedule_time,''), COALESCE(tag,''), COALESCE(enabled,1) "
    "FROM launcher_entries ORDER BY pinned DESC, use_count DESC",
    kLauncherColumns};

// The defaults here agree with those in import_rules, such as 'and' for condition_logic. A new
// column needs its place both here and in kRuleColumns.
constexpr Table kRuleTable{
    "SELECT id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled, created_at, "
    "COALESCE(schedule_secs, 0), COALESCE(schedule_time,''), COALESCE(tag,''), COALESCE(recursive,0), "
    "COALESCE(preserve_structure,0), COALESCE(exclude_dirs,''), COALESCE(conditions,''), "
    "COALESCE(condition_logic,'and'), COALESCE(skip_duplicates,0) FROM rules ORDER BY created_at",
    kRuleColumns};

// Ordering by depth puts parents before their children in the document.
constexpr Table kVdirTable{"SELECT id, name, parent_id, depth, created_at FROM virtual_dirs ORDER BY depth, created_at",
                           kVdirColumns};

constexpr Table kVrefTable{"SELECT id, vdir_id, real_path, name, added_at FROM virtual_file_refs ORDER BY added_at",
                           kVrefColumns};

// One column as its JSON value, or nothing when the stored value is not of the column's kind.
std::optional<Json> read_column(const db::Statement& st, int col, Kind kind) {
  // SQLite can hold a value of another type than the column was declared with, so the type is
  // asked for each value, before it is read.
  int type = st.column_type(col);
  switch (kind) {
    case Kind::TextOrNull:
      if (type == SQLITE_NULL) return Json(nullptr);
      [[fallthrough]];
    case Kind::Text: {
      if (type != SQLITE_TEXT) return std::nullopt;
      std::string text = st.column_text(col);
      // JSON text has to be Unicode, so stored bytes that are not valid UTF-8 count as unreadable.
      if (!text::is_valid_utf8(text)) return std::nullopt;
      return Json(std::move(text));
    }
    case Kind::Integer:
      if (type != SQLITE_INTEGER) return std::nullopt;
      return Json(st.column_int64(col));
    case Kind::Boolean:
      if (type != SQLITE_INTEGER) return std::nullopt;
      // Any value but 0 is true: a stored 2 is exported as true, and the import writes it back as
      // 1.
      return Json(st.column_int64(col) != 0);
  }
  return std::nullopt;
}

// The row object with its keys in ascending byte order, or nothing for a row that does not read.
std::optional<Json> read_row(const db::Statement& st, std::span<const Column> columns) {
  std::vector<std::pair<std::string_view, Json>> fields;
  fields.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto v = read_column(st, static_cast<int>(i), columns[i].kind);
    // One unreadable column gives up the whole row, so no row goes out with a key missing.
    if (!v) return std::nullopt;
    fields.emplace_back(columns[i].key, std::move(*v));
  }
  // The keys are inserted in sorted order, whatever the SELECT's order: a virtual folder's row
  // gets created_at, depth, id, name, parent_id.
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json row = Json::object();
  for (auto& [key, value] : fields) row[std::string(key)] = std::move(value);
  return row;
}

std::string cause(std::string_view text) { return fmt::format(fmt::runtime(kCauseForm), text); }

std::expected<std::vector<Json>, std::string> read_table(db::Connection& conn, const Table& table) {
  auto st = conn.prepare(table.sql);
  if (!st) return std::unexpected(cause(st.error().text()));
  std::vector<Json> rows;
  for (;;) {
    auto more = st->step();
    // A list cut short would pass for a complete backup; the export fails instead.
    if (!more) return std::unexpected(cause(more.error().text()));
    if (!*more) break;
    // A row that does not read is left out and the export goes on, unlike a failed step, which
    // ends it.
    if (auto row = read_row(*st, table.columns)) rows.push_back(std::move(*row));
  }
  return rows;
}

// Ends the read transaction on every path; a read transaction has nothing to keep.
class ReadTransaction {
 public:
  explicit ReadTransaction(db::Connection& conn) : conn_(conn) {}
  ~ReadTransaction() {
    // Runs only after a successful BEGIN, since SQLite answers a ROLLBACK outside a transaction
    // with an error. A destructor has no way to report the result, so it is dropped.
    if (open_) (void)conn_.exec("ROLLBACK");
  }
  db::DbResult<void> begin() {
    // A plain BEGIN takes no lock yet; the first SELECT fixes the state of the database that the
    // later ones see too.
    auto r = conn_.exec("BEGIN");
    open_ = r.has_value();
    return r;
  }

 private:
  db::Connection& conn_;
  bool open_ = false;
};

}  // namespace

Result export_config_tables(const std::shared_ptr<db::Pool>& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(cause(conn.error()));

  ExportedConfig config;
  {
    // The block ends the transaction before the document is built. `conn` is declared outside it,
    // so the rollback still has its connection, also on the early returns below; otherwise the
    // connection would keep an open transaction.
    ReadTransaction tx(**conn);
    if (auto begun = tx.begin(); !begun) return std::unexpected(cause(begun.error().text()));
    auto launcher = read_table(**conn, kLauncherTable);
    if (!launcher) return std::unexpected(launcher.error());
    auto rules = read_table(**conn, kRuleTable);
    if (!rules) return std::unexpected(rules.error());
    auto vdirs = read_table(**conn, kVdirTable);
    if (!vdirs) return std::unexpected(vdirs.error());
    auto vrefs = read_table(**conn, kVrefTable);
    if (!vrefs) return std::unexpected(vrefs.error());
    // The document is filled only after all four reads have succeeded, so a failure returns its
    // error and no partial lists.
    config.launcher_entries = std::move(*launcher);
    config.rules = std::move(*rules);
    config.virtual_dirs = std::move(*vdirs);
    config.virtual_file_refs = std::move(*vrefs);
  }
  config.version = std::string(kVersion);
  config.exported_at = db::unix_now();
  return to_json(config);
}

}  // namespace kestrav::config_export
