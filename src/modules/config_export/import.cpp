// config_import's job: the four lists of a document written in one transaction.

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

#include "json/read.h"
#include "modules/config_export/config_export.h"
#include "modules/rule_engine/validation.h"

namespace kestrav::config_export {
namespace {

constexpr std::string_view kLauncherInsert =
    "INSERT OR {} INTO launcher_entries (id, path, name, entry_type, use_count, last_used, pinned, run_as_admin, "
    "schedule_secs, schedule_time, tag, enabled) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)";

constexpr std::string_view kRuleInsert =
    "INSERT OR {} INTO rules (id, name, watch_path, pattern, pattern_type, action_type, target_path, enabled, "
    "created_at, schedule_secs, schedule_time, tag, recursive, preserve_structure, exclude_dirs, conditions, "
    "condition_logic, skip_duplicates) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)";

// Merge mode leaves an existing folder alone. Overwrite mode updates it in place: a REPLACE
// would delete the old row first, and the cascade would take every file reference of the
// folder with it, including the top-level references of "__root__" that the document may not
// carry.
constexpr std::string_view kVdirMerge =
    "INSERT OR IGNORE INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES (?1,?2,?3,?4,?5)";
constexpr std::string_view kVdirOverwrite =
    "INSERT INTO virtual_dirs (id, name, parent_id, depth, created_at) VALUES (?1,?2,?3,?4,?5) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, parent_id = excluded.parent_id, "
    "depth = excluded.depth, created_at = excluded.created_at";

constexpr std::string_view kVrefInsert =
    "INSERT OR {} INTO virtual_file_refs (id, vdir_id, real_path, name, added_at) VALUES (?1,?2,?3,?4,?5)";

// Field readers: a missing key or a value of another JSON kind gives the default.
std::string text(const Json& row, std::string_view key, std::string_view fallback = {}) {
  const Json* v = json::find_last(row, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::optional<std::string> text_or_null(const Json& row, std::string_view key) {
  const Json* v = json::find_last(row, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::int64_t integer(const Json& row, std::string_view key, std::int64_t fallback) {
  const Json* v = json::find_last(row, key);
  if (!v) return fallback;
  return json::exact_integer<std::int64_t>(*v).value_or(fallback);
}

std::int64_t flag(const Json& row, std::string_view key, bool fallback) {
  const Json* v = json::find_last(row, key);
  bool b = v && v->is_boolean() ? v->get<bool>() : fallback;
  return b ? 1 : 0;
}

// A row's statement, its name for the error line, and its bound values.
struct Writer {
  db::Connection& conn;
  std::optional<db::Statement> statement;
  std::optional<db::DbError> prepare_error;

  Writer(db::Connection& c, std::string_view sql) : conn(c) {
    auto st = conn.prepare(sql);
    if (st) {
      statement = std::move(*st);
    } else {
      prepare_error = st.error();
    }
  }

  // Runs the statement with the row's values bound by `bind`. Answers whether a row changed,
  // or the database's error.
  template <class Bind>
  db::DbResult<bool> write(Bind&& bind) {
    if (prepare_error) return std::unexpected(*prepare_error);
    statement->reset();
    bind(*statement);
    auto r = statement->run();
    bool changed = r && conn.changes() > 0;
    statement->reset();
    if (!r) return std::unexpected(r.error());
    return changed;
  }
};

// The import stops when the database has ended the transaction by itself (a full disk, an I/O
// error): rows written after that would each commit on their own.
struct Aborted {
  std::string message;
};

template <class Bind>
std::optional<Aborted> write_row(Writer& writer, std::uint64_t& count, std::vector<std::string>& errors,
                                 std::string_view line_form, const std::string& name, Bind&& bind) {
  auto r = writer.write(std::forward<Bind>(bind));
  if (r) {
    if (*r) ++count;
    return std::nullopt;
  }
  errors.push_back(fmt::format(fmt::runtime(line_form), name, r.error().text()));
  if (sqlite3_get_autocommit(writer.conn.raw()) != 0) return Aborted{r.error().text()};
  return std::nullopt;
}

std::optional<Aborted> import_launcher(db::Connection& conn, const std::vector<Json>& rows, std::string_view word,
                                       ConfigImportResult& out) {
  Writer writer(conn, fmt::format(fmt::runtime(kLauncherInsert), word));
  for (const Json& row : rows) {
    std::string name = text(row, "name");
    auto aborted = write_row(writer, out.launcher_imported, out.errors, kLauncherLine, name, [&](db::Statement& st) {
      st.bind(1, text(row, "id"))
          .bind(2, text(row, "path"))
          .bind(3, name)
          .bind(4, text(row, "entry_type", "file"))
          .bind(5, integer(row, "use_count", 0))
          .bind(6, integer(row, "last_used", 0))
          .bind(7, flag(row, "pinned", false))
          .bind(8, flag(row, "run_as_admin", false))
          .bind(9, integer(row, "schedule_secs", 0))
          .bind(10, text(row, "schedule_time"))
          .bind(11, text(row, "tag"))
          .bind(12, flag(row, "enabled", true));
    });
    if (aborted) return aborted;
  }
  return std::nullopt;
}

// Why a rule row may not be stored: the checks of a created rule, on the values the row would
// store. Nothing when it passes.
std::optional<std::string> rule_refusal(db::Connection& conn, const Json& row) {
  const std::string watch = text(row, "watch_path");
  const std::string target = text(row, "target_path");
  if (auto valid = rule_engine::validate_rule_request(text(row, "pattern"), text(row, "pattern_type", "glob"),
                                                      text(row, "action_type", "copy"), watch, target);
      !valid) {
    return valid.error();
  }
  if (auto cycle = rule_engine::check_rule_cycle(conn, watch, target); !cycle) return cycle.error();
  return std::nullopt;
}

std::optional<Aborted> import_rules(db::Connection& conn, const std::vector<Json>& rows, std::string_view word,
                                    ConfigImportResult& out) {
  Writer writer(conn, fmt::format(fmt::runtime(kRuleInsert), word));
  for (const Json& row : rows) {
    std::string name = text(row, "name");
    // An imported rule is armed at the next start like one the user created: it passes the same
    // checks first (pattern, folders, and no cycle with the rules stored so far, the rows of this
    // import before it included), and one that fails is reported and not stored.
    if (auto refused = rule_refusal(conn, row)) {
      out.errors.push_back(fmt::format(fmt::runtime(kRuleLine), name, *refused));
      continue;
    }
    auto aborted = write_row(writer, out.rules_imported, out.errors, kRuleLine, name, [&](db::Statement& st) {
      st.bind(1, text(row, "id"))
          .bind(2, name)
          .bind(3, text(row, "watch_path"))
          .bind(4, text(row, "pattern"))
          .bind(5, text(row, "pattern_type", "glob"))
          .bind(6, text(row, "action_type", "copy"))
          .bind(7, text(row, "target_path"))
          .bind(8, flag(row, "enabled", true))
          .bind(9, integer(row, "created_at", db::unix_now()))
          .bind(10, integer(row, "schedule_secs", 0))
          .bind(11, text(row, "schedule_time"))
          .bind(12, text(row, "tag"))
          .bind(13, flag(row, "recursive", false))
          .bind(14, flag(row, "preserve_structure", false))
          .bind(15, text(row, "exclude_dirs"))
          .bind(16, text(row, "conditions"))
          .bind(17, text(row, "condition_logic", "and"))
          .bind(18, flag(row, "skip_duplicates", false));
    });
    if (aborted) return aborted;
  }
  return std::nullopt;
}

std::optional<Aborted> import_vdirs(db::Connection& conn, const std::vector<Json>& rows, bool overwrite,
                                    ConfigImportResult& out) {
  // Parents before children: a stable sort by depth keeps the document's order within a level.
  std::vector<const Json*> ordered;
  ordered.reserve(rows.size());
  for (const Json& row : rows) ordered.push_back(&row);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Json* a, const Json* b) { return integer(*a, "depth", 0) < integer(*b, "depth", 0); });

  Writer writer(conn, overwrite ? kVdirOverwrite : kVdirMerge);
  for (const Json* row : ordered) {
    std::string name = text(*row, "name");
    auto aborted = write_row(writer, out.virtual_dirs_imported, out.errors, kVdirLine, name, [&](db::Statement& st) {
      st.bind(1, text(*row, "id"))
          .bind(2, name)
          .bind(3, text_or_null(*row, "parent_id"))
          .bind(4, integer(*row, "depth", 0))
          .bind(5, integer(*row, "created_at", db::unix_now()));
    });
    if (aborted) return aborted;
  }
  return std::nullopt;
}

std::optional<Aborted> import_vrefs(db::Connection& conn, const std::vector<Json>& rows, std::string_view word,
                                    ConfigImportResult& out) {
  Writer writer(conn, fmt::format(fmt::runtime(kVrefInsert), word));
  for (const Json& row : rows) {
    std::string name = text(row, "name");
    auto aborted = write_row(writer, out.virtual_refs_imported, out.errors, kVrefLine, name, [&](db::Statement& st) {
      st.bind(1, text(row, "id"))
          .bind(2, text(row, "vdir_id"))
          .bind(3, text(row, "real_path"))
          .bind(4, name)
          .bind(5, integer(row, "added_at", db::unix_now()));
    });
    if (aborted) return aborted;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ConfigImportResult, std::string> import_config_tables(const std::shared_ptr<db::Pool>& pool,
                                                                    const ExportedConfig& config, bool overwrite) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fmt::format(fmt::runtime(kCauseForm), conn.error()));
  db::Connection& c = **conn;
  // The rule checks read the rules table before the first row is written: the write lock is
  // taken at the start (waiting as long as the busy timeout allows), so that a writer of another
  // connection in between cannot make the first insert fail at once as "database is locked".
  if (auto begun = c.exec("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(fmt::format(fmt::runtime(kBeginFailed), begun.error().text()));
  }

  const std::string_view word = overwrite ? "REPLACE" : "IGNORE";
  ConfigImportResult out;
  std::optional<Aborted> aborted = import_launcher(c, config.launcher_entries, word, out);
  if (!aborted) aborted = import_rules(c, config.rules, word, out);
  if (!aborted) aborted = import_vdirs(c, config.virtual_dirs, overwrite, out);
  if (!aborted) aborted = import_vrefs(c, config.virtual_file_refs, word, out);
  if (aborted) {
    // Nothing of the import stays: the database has already rolled the transaction back.
    return std::unexpected(fmt::format(fmt::runtime(kCommitFailed), aborted->message));
  }

  if (auto committed = c.exec("COMMIT"); !committed) {
    (void)c.exec("ROLLBACK");
    return std::unexpected(fmt::format(fmt::runtime(kCommitFailed), committed.error().text()));
  }
  return out;
}

}  // namespace kestrav::config_export
