/*
 * Moves launcher entries between the `launcher_entries` table and a JSON file, in both directions.
 * Export reads the table row by row, builds the whole document in memory, and touches the target
 * path only after the text is complete and the path has passed the protected-file check. Import
 * works the other way: the file is read and parsed before a connection is taken, the names and
 * paths already stored are loaded, and the new entries are then inserted one at a time within a
 * single transaction. Failures that end the work come back as text built by `fill`, while an
 * import merely counts an entry it could not insert.
 */
#include "modules/quick_launcher/transfer.h"

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <limits>
#include <set>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ids/uuid.h"
#include "json/parse.h"
#include "json/read.h"
#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/messages.h"
#include "modules/file_guard/file_guard.h"
#include "platform/durable_write.h"
#include "platform/file_ops.h"
#include "platform/text_case.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrav::quick_launcher {
namespace {

// A plain nlohmann::json keeps object members sorted by name, which is the file's member order.
using SortedJson = nlohmann::json;

// The form is parsed when the call runs, so a form that does not fit its single argument throws
// `fmt::format_error` instead of failing to compile.
std::string fill(std::string_view form, std::string_view detail) { return fmt::format(fmt::runtime(form), detail); }

// SQLite types each value, not each column, so the stored type is looked at before reading: a NULL
// or a number gives nothing instead of converted text.
std::optional<std::string> text_at(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_TEXT) return std::nullopt;
  return row.column_text(col);
}
std::optional<std::int64_t> int_at(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(col);
}

// One exported entry object, or nothing when a column does not read with its type.
std::optional<SortedJson> export_row(const db::Statement& row) {
  // The indexes follow the column order of the SELECT in `export_entries`; change both together.
  auto path = text_at(row, 0);
  auto name = text_at(row, 1);
  auto type = text_at(row, 2);
  auto admin = int_at(row, 3);
  auto secs = int_at(row, 4);
  auto time = text_at(row, 5);
  auto tag = text_at(row, 6);
  auto enabled = int_at(row, 7);
  auto use_count = int_at(row, 8);
  auto pinned = int_at(row, 9);
  // The query fills in defaults for NULL only in the coalesced columns. A NULL path, name, type,
  // use count or pin still ends here, and that row is left out of the file.
  if (!path || !name || !type || !admin || !secs || !time || !tag || !enabled || !use_count || !pinned) {
    return std::nullopt;
  }
  SortedJson o = SortedJson::object();
  o["enabled"] = *enabled != 0;
  o["entry_type"] = *type;
  o["name"] = *name;
  o["path"] = *path;
  o["pinned"] = *pinned != 0;
  o["run_as_admin"] = *admin != 0;
  o["schedule_secs"] = *secs;
  o["schedule_time"] = *time;
  o["tag"] = *tag;
  o["use_count"] = *use_count;
  return o;
}

std::expected<void, std::string> write_replacing(const std::string& path, const std::string& text) {
  if (auto w = platform::replace_file(path, text); !w) {
    return std::unexpected(fill(kWriteFileFailed, platform::describe_error(w.error())));
  }
  return {};
}

std::expected<std::string, std::string> read_whole(const std::string& path) {
  auto failed = [](const std::error_code& ec) {
    return std::unexpected(fill(kReadFileFailed, platform::describe_error(ec)));
  };
  auto file = platform::open_for_reading(path);
  if (!file) return failed(file.error());
  std::string text;
  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    auto n = platform::read_some(*file, buffer);
    if (!n) return failed(n.error());
    // A read of zero bytes is the end of the file. An empty file therefore yields empty text,
    // which is left to the parser to refuse.
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  // Checked over the whole text, not per block, because a multi-byte character may straddle two
  // reads.
  if (!text::is_valid_utf8(text)) return std::unexpected(fill(kReadFileFailed, "stream did not contain valid UTF-8"));
  return text;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// The pointer leads into `object` and is good only while that lives unchanged. A member whose
// value is JSON null gives a pointer to that null; only an absent one gives `nullptr`.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent: `"tag": 5` reads as the fallback. An empty string that
// is present is kept, so `"entry_type": ""` does not become "file".
std::string text_member(const Json& element, std::string_view key, std::string fallback = {}) {
  const Json* v = member(element, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool bool_member(const Json& element, std::string_view key, bool fallback) {
  const Json* v = member(element, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// A JSON integer (no fraction, no exponent) within the signed 64-bit range, else 0.
std::int64_t secs_member(const Json& element) {
  const Json* v = member(element, "schedule_secs");
  if (!v) return 0;
  // A negative number passes through as it is; `has_schedule` treats it like 0, as no interval.
  return json::exact_integer<std::int64_t>(*v).value_or(0);
}

}  // namespace

std::expected<std::int64_t, std::string> export_entries(const std::shared_ptr<db::Pool>& pool,
                                                        const std::string& path) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  // Pinned entries come first, then the lower `sort_order` with NULL taken as 0, then the higher
  // use count. A NULL `enabled` exports as true.
  auto stmt = (*conn)->prepare(
      "SELECT path, name, entry_type, COALESCE(run_as_admin,0), COALESCE(schedule_secs,0), "
      "COALESCE(schedule_time,''), COALESCE(tag,''), COALESCE(enabled,1), use_count, pinned FROM launcher_entries "
      "ORDER BY pinned DESC, COALESCE(sort_order,0) ASC, use_count DESC");
  if (!stmt) return std::unexpected(fill(kPrepareFailed, stmt.error().message));
  SortedJson entries = SortedJson::array();
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return std::unexpected(fill(kQueryFailed, row.error().message));
      break;  // the rows read so far are written
    }
    if (!*row) break;
    if (auto o = export_row(*stmt)) entries.push_back(std::move(*o));
  }
  SortedJson doc = SortedJson::object();
  doc["entries"] = entries;
  doc["exported_at"] = db::unix_now();
  // `import_entries` looks only at "entries"; the type, version and time are not checked there.
  doc["type"] = kExportType;
  doc["version"] = kExportVersion;
  std::string text;
  // `dump` throws when a string is not valid UTF-8, which a TEXT column can hold.
  try {
    text = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fill(kSerializeFailed, e.what()));
  }
  // The export replaces the file at its path: never a protected one.
  if (auto refused = file_guard::refuse_protected_target(path); !refused) return std::unexpected(refused.error());
  if (auto written = write_replacing(path, text); !written) return std::unexpected(written.error());
  return static_cast<std::int64_t>(entries.size());
}

std::expected<ImportOutcome, std::string> import_entries(const std::shared_ptr<db::Pool>& pool,
                                                         const std::string& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(text.error());
  auto doc = json::parse_strict(*text);
  if (!doc) return std::unexpected(fill(kJsonParseFailed, doc.error()));
  // A root that is not an object, an absent "entries" and one that is not an array all end in the
  // same message.
  const Json* list = doc->is_object() ? member(*doc, "entries") : nullptr;
  if (!list || !list->is_array()) return std::unexpected(std::string(kMissingEntries));

  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  // Names are compared without case and paths with it: "Editor" and "editor" clash, while
  // "/opt/App" and "/opt/app" are two paths.
  std::set<std::string> known_names, known_paths;
  {
    auto stmt = (*conn)->prepare("SELECT name, path FROM launcher_entries");
    if (!stmt) return std::unexpected(fill(kPrepareFailed, stmt.error().message));
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        if (first) return std::unexpected(fill(kQueryFailed, row.error().message));
        break;
      }
      if (!*row) break;
      auto name = text_at(*stmt, 0);
      auto p = text_at(*stmt, 1);
      if (!name || !p) continue;
      known_names.insert(platform::unicode_lower(trimmed(*name)));
      known_paths.insert(trimmed(*p));
    }
  }
  // Asked of the table, since the sets merge duplicates and lack the rows passed over above.
  std::int64_t total = (*conn)->query_int("SELECT COUNT(*) FROM launcher_entries").value_or(0);

  if (auto begun = (*conn)->exec("BEGIN"); !begun) return std::unexpected(fill(kBeginFailed, begun.error().message));
  ImportOutcome out;
  {
    // The use count and the pin are literal zeros: an imported entry starts unpinned and unused,
    // whatever the file says.
    auto insert = (*conn)->prepare(
        "INSERT INTO launcher_entries (id, path, name, entry_type, use_count, last_used, pinned, run_as_admin, "
        "schedule_secs, schedule_time, tag, enabled) VALUES (?1, ?2, ?3, ?4, 0, ?5, 0, ?6, ?7, ?8, ?9, ?10)");
    for (const Json& element : *list) {
      // At the limit the import stops but still commits what it has; the elements left over are
      // not counted as skipped.
      if (total > kMaxEntries - 1) break;
      if (!element.is_object()) continue;  // no path: passed over without being counted
      std::string p = trimmed(text_member(element, "path"));
      if (p.empty()) continue;
      if (known_paths.count(p)) {
        ++out.skipped;
        continue;
      }
      LauncherEntry e;
      e.path = p;
      e.entry_type = text_member(element, "entry_type", "file");
      std::string name = trimmed(text_member(element, "name"));
      if (name.empty()) name = p;
      if (known_names.count(platform::unicode_lower(name))) {
        // Each candidate is built from the plain name, so suffixes do not pile up: with "editor"
        // and "editor (2)" taken, "Editor" becomes "Editor (3)".
        for (int n = 2;; ++n) {
          std::string candidate = fmt::format("{} ({})", name, n);
          if (!known_names.count(platform::unicode_lower(candidate))) {
            name = std::move(candidate);
            break;
          }
        }
      }
      e.name = name;
      e.run_as_admin = bool_member(element, "run_as_admin", false);
      e.schedule_secs = secs_member(element);
      e.schedule_time = text_member(element, "schedule_time");
      e.tag = text_member(element, "tag");
      e.enabled = bool_member(element, "enabled", true);
      // The export writes no id, so a repeated import is recognised by its paths alone.
      e.id = ids::new_uuid_v4();
      e.last_used = db::unix_now();

      // Starts as a failure. If the INSERT could not be prepared, that error stays and each entry
      // reaching this point is counted as skipped; otherwise `run` overwrites it.
      db::DbResult<void> stored = std::unexpected(insert ? db::DbError{} : insert.error());
      if (insert) {
        // One statement serves all the elements, and SQLite refuses new bindings on a statement
        // that has run until it is reset.
        insert->reset();
        insert->bind(1, e.id)
            .bind(2, e.path)
            .bind(3, e.name)
            .bind(4, e.entry_type)
            .bind(5, e.last_used)
            .bind(6, e.run_as_admin ? 1 : 0)
            .bind(7, e.schedule_secs)
            .bind(8, e.schedule_time)
            .bind(9, e.tag)
            .bind(10, e.enabled ? 1 : 0);
        stored = insert->run();
      }
      if (!stored) {
        // The sets and `total` stay untouched, so a later element with the same path still gets
        // its try.
        ++out.skipped;
        // SQLite ends the transaction by itself after some failures (a full disk): the rest of
        // the file would otherwise be written outside of it, one statement at a time.
        if (sqlite3_get_autocommit((*conn)->raw()) != 0) {
          return std::unexpected(fill(kCommitFailed, stored.error().message));
        }
        continue;
      }
      // Recording the new entry makes a second element with the same path a skip, and gives one
      // with the same name a suffix.
      known_names.insert(platform::unicode_lower(e.name));
      known_paths.insert(e.path);
      e.is_valid = is_entry_target_valid(e.path, e.entry_type);
      // The move leaves `e` without its contents, so everything that reads it comes before.
      out.added.push_back(std::move(e));
      ++out.imported;
      ++total;
    }
  }  // the insert statement is finalised before the commit
  // A failed COMMIT, on a busy database for example, can leave the transaction open; the ROLLBACK
  // keeps the connection from carrying it into its next use. The commit's error is the one
  // reported.
  if (auto committed = (*conn)->exec("COMMIT"); !committed) {
    (void)(*conn)->exec("ROLLBACK");
    return std::unexpected(fill(kCommitFailed, committed.error().message));
  }
  return out;
}

}  // namespace kestrav::quick_launcher
