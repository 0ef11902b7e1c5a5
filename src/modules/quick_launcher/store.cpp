/*
 * Turns JSON requests into plain structs and carries out the launcher's SQL on the
 * launcher_entries table. The exported database functions each take one connection from the pool
 * and answer a std::expected whose error is a finished text, mostly a form from messages.h.
 * Listing, launching and toggling turn rows into entries through launcher_entry_from_row, so their
 * queries share the column list kEntryColumns. No function here arms or cancels a timer:
 * update_entry answers the enabled flag and toggle_entry the whole entry, which tell the caller
 * what is now stored.
 */
#include "modules/quick_launcher/store.h"

#include <sqlite3.h>

#include <mutex>

#include <fmt/format.h>

#include "ids/uuid.h"
#include "modules/activity_log/activity_log.h"
#include "modules/quick_launcher/entries.h"
#include "modules/quick_launcher/launch.h"
#include "modules/quick_launcher/messages.h"
#include "modules/quick_launcher/schedule.h"

namespace kestrav::quick_launcher {
namespace {

// The detail is passed as an argument and not joined to the form, so braces inside a path or an
// SQLite message are copied as they are.
std::string fill(std::string_view form, std::string_view detail) { return fmt::format(fmt::runtime(form), detail); }

// An entry without a stored position sorts as 0, level with the one that reorder_entries put
// first; between those two the higher use count wins.
constexpr std::string_view kListOrder =
    " FROM launcher_entries ORDER BY pinned DESC, COALESCE(sort_order, 0) ASC, use_count DESC";
constexpr std::string_view kById = " FROM launcher_entries WHERE id = ?1";

// The tails start with a space because they are joined directly to the column list.
std::string entry_query(std::string_view tail) { return std::string(kEntryColumns) + std::string(tail); }

// Shared by add and update, so both accept the same fields with the same fallbacks. update_entry
// writes all of these columns, so a fallback taken here overwrites the stored value: a tag read as
// empty clears the old one.
EntryFields read_fields(json::Record& r) {
  EntryFields f;
  f.path = r.get<std::string>("path");
  f.name = r.get<std::string>("name");
  f.entry_type = r.get<std::string>("entry_type");
  f.run_as_admin = r.get_or<bool>("run_as_admin", false);
  f.schedule_secs = r.get_or<std::int64_t>("schedule_secs", 0);
  f.schedule_time = r.get_or<std::string>("schedule_time", std::string());
  f.tag = r.get_or<std::string>("tag", std::string());
  return f;
}

// The one entry with this id as the row reader reads it, or nothing.
std::optional<LauncherEntry> read_entry(db::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare(entry_query(kById));
  if (!stmt) return std::nullopt;
  stmt->bind(1, id);
  auto row = stmt->step();
  // The failed step must be tested first, since only a successful one holds the flag that tells
  // whether a row came.
  if (!row || !*row) return std::nullopt;
  return launcher_entry_from_row(*stmt);
}

}  // namespace

json::Read<EntryFields> read_add_request(const Json& value) {
  json::Record r(value, "LauncherAddRequest");
  EntryFields f = read_fields(r);
  return r.finish(std::move(f));
}

json::Read<UpdateRequest> read_update_request(const Json& value) {
  json::Record r(value, "LauncherUpdateRequest");
  UpdateRequest u;
  u.id = r.get<std::string>("id");
  // Reads from the same record as the id, so in the JSON the fields sit beside "id" and not in an
  // object of their own.
  u.fields = read_fields(r);
  return r.finish(std::move(u));
}

json::Read<std::string> read_launch_request(const Json& value) {
  json::Record r(value, "LauncherLaunchRequest");
  std::string id = r.get<std::string>("id");
  return r.finish(std::move(id));
}

json::Read<PinRequest> read_pin_request(const Json& value) {
  json::Record r(value, "LauncherPinRequest");
  PinRequest p;
  p.id = r.get<std::string>("id");
  p.pinned = r.get<bool>("pinned");
  return r.finish(std::move(p));
}

std::expected<std::vector<LauncherEntry>, std::string> list_entries(const std::shared_ptr<db::Pool>& pool) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  auto stmt = (*conn)->prepare(entry_query(kListOrder));
  if (!stmt) return std::unexpected(fill(kPrepareFailed, stmt.error().message));
  std::vector<LauncherEntry> entries;
  // Tells a query that cannot run at all from one that breaks off: a failure on the first step is
  // answered as an error, while one on the third step still answers the two rows before it.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return std::unexpected(fill(kQueryFailed, row.error().message));
      break;  // the rows read so far are the list
    }
    if (!*row) break;
    // A row for which the reader gives no entry is left out, and the loop goes on to the next.
    if (auto e = launcher_entry_from_row(*stmt)) entries.push_back(std::move(*e));
  }
  // The target time itself: adding whole seconds to a truncated now would land a second early.
  const LocalNow local = local_now();
  // All entries are measured against the same local time. At 08:00 an entry with "D-09:00" gets
  // today's 09:00:00; from 09:00:00 on it gets tomorrow's.
  for (auto& e : entries) {
    if (!e.enabled || e.schedule_time.empty()) continue;
    e.next_run = next_run_time(parse_launcher_schedule(e.schedule_time), local);
  }
  return entries;
}

std::expected<LauncherEntry, std::string> add_entry(const std::shared_ptr<db::Pool>& pool, const EntryFields& f) {
  // One lock for the whole process, held until the function returns. The checks and the insert are
  // separate statements, so without it two adds that both count 499 rows would both insert and
  // leave 501.
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));

  LauncherEntry e;
  e.id = ids::new_uuid_v4();
  e.last_used = db::unix_now();
  // Only informs the caller: an invalid target does not stop the add, and the insert below does
  // not store the result.
  e.is_valid = is_entry_target_valid(f.path, f.entry_type);

  if (auto named = (*conn)->prepare("SELECT COUNT(*) FROM launcher_entries WHERE name = ?1")) {
    named->bind(1, f.name);
    auto row = named->step();
    if (row && *row && named->column_int64(0) > 0) return std::unexpected(fill(kDuplicateName, f.name));
  }
  if (auto count = (*conn)->query_int("SELECT COUNT(*) FROM launcher_entries"); count && *count >= kMaxEntries) {
    return std::unexpected(fmt::format(fmt::runtime(kMaxEntriesReached), kMaxEntries));
  }

  // The use count and the pin start at 0. The enabled flag and the position are not named, so they
  // take the table's defaults; a null is later read as enabled and as position 0.
  auto insert = (*conn)->prepare(
      "INSERT OR REPLACE INTO launcher_entries (id, path, name, entry_type, use_count, last_used, pinned, "
      "run_as_admin, schedule_secs, schedule_time, tag) VALUES (?1, ?2, ?3, ?4, 0, ?5, 0, ?6, ?7, ?8, ?9)");
  if (!insert) return std::unexpected(fill(kAddFailed, insert.error().message));
  insert->bind(1, e.id)
      .bind(2, f.path)
      .bind(3, f.name)
      .bind(4, f.entry_type)
      .bind(5, e.last_used)
      .bind(6, f.run_as_admin ? 1 : 0)
      .bind(7, f.schedule_secs)
      .bind(8, f.schedule_time)
      .bind(9, f.tag);
  if (auto ran = insert->run(); !ran) return std::unexpected(fill(kAddFailed, ran.error().message));

  // The answer is completed from the request and not read back from the table. Members not set in
  // this function, such as next_run, keep the defaults of LauncherEntry.
  e.path = f.path;
  e.name = f.name;
  e.entry_type = f.entry_type;
  e.run_as_admin = f.run_as_admin;
  e.schedule_secs = f.schedule_secs;
  e.schedule_time = f.schedule_time;
  e.tag = f.tag;
  return e;
}

// An id that matches no row is a success too, because a DELETE that removes nothing is no error in
// SQLite.
std::expected<void, std::string> delete_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  auto stmt = (*conn)->prepare("DELETE FROM launcher_entries WHERE id = ?1");
  if (!stmt) return std::unexpected(fill(kRemoveFailed, stmt.error().message));
  stmt->bind(1, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(fill(kRemoveFailed, ran.error().message));
  return {};
}

// The index in ids becomes the stored position: c, a, b gives c 0, a 1 and b 2. Entries that are
// not listed keep their old position, and an unknown id updates nothing without an error.
std::expected<void, std::string> reorder_entries(const std::shared_ptr<db::Pool>& pool,
                                                 const std::vector<std::string>& ids) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  // One transaction covers all the updates, so a failure halfway leaves the former order in place
  // and not a mixture.
  if (auto begun = (*conn)->exec("BEGIN"); !begun) return std::unexpected(fill(kBeginFailed, begun.error().message));
  // The result is dropped because the caller is to get the error that led here. Each failure after
  // BEGIN must come through this, or the connection would stay inside an open transaction.
  auto rollback = [&] { (void)(*conn)->exec("ROLLBACK"); };
  auto stmt = (*conn)->prepare("UPDATE launcher_entries SET sort_order = ?1 WHERE id = ?2");
  if (!stmt) {
    rollback();
    return std::unexpected(fill(kReorderFailed, stmt.error().message));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite refuses new bindings on a statement that has run and was not reset, so this must come
    // before bind on each pass.
    stmt->reset();
    stmt->bind(1, static_cast<std::int64_t>(i)).bind(2, ids[i]);
    if (auto ran = stmt->run(); !ran) {
      rollback();
      return std::unexpected(fill(kReorderFailed, ran.error().message));
    }
  }
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open, hence the rollback here as well.
  if (auto committed = (*conn)->exec("COMMIT"); !committed) {
    rollback();
    return std::unexpected(fill(kCommitFailed, committed.error().message));
  }
  return {};
}

std::expected<void, std::string> launch_stored_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  auto entry = read_entry(**conn, id);
  if (!entry) return std::unexpected(fill(kNoSuchEntry, id));
  // The error of launch_entry is passed on unchanged, without a form around it.
  if (auto started = launch_entry(*entry); !started) return std::unexpected(started.error());

  // The target runs from here on; a failure to count the use is answered all the same.
  auto stmt = (*conn)->prepare("UPDATE launcher_entries SET use_count = use_count + 1, last_used = ?1 WHERE id = ?2");
  // This failure and the one below return before the log row, so a row written by this function
  // means that the target was started and the use counted.
  if (!stmt) return std::unexpected(fill(kUseCountFailed, stmt.error().message));
  stmt->bind(1, db::unix_now()).bind(2, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(fill(kUseCountFailed, ran.error().message));
  activity_log::log_operation(pool, kModule, kLaunchAction,
                              fmt::format(fmt::runtime(kLaunchDetail), entry->name, entry->path), true, std::nullopt);
  return {};
}

// RETURNING hands back the enabled flag from the UPDATE itself, which saves a second query and
// also shows whether the id exists.
std::expected<bool, std::string> update_entry(const std::shared_ptr<db::Pool>& pool, const UpdateRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  const EntryFields& f = request.fields;
  auto stmt = (*conn)->prepare(
      "UPDATE launcher_entries SET name = ?1, path = ?2, entry_type = ?3, run_as_admin = ?4, schedule_secs = ?5, "
      "schedule_time = ?6, tag = ?7 WHERE id = ?8 RETURNING COALESCE(enabled, 1)");
  if (!stmt) return std::unexpected(fill(kUpdateEntryFailed, stmt.error().message));
  stmt->bind(1, f.name)
      .bind(2, f.path)
      .bind(3, f.entry_type)
      .bind(4, f.run_as_admin ? 1 : 0)
      .bind(5, f.schedule_secs)
      .bind(6, f.schedule_time)
      .bind(7, f.tag)
      .bind(8, request.id);
  // This first step does the update. No row after a successful step means that the id matched
  // nothing.
  auto row = stmt->step();
  if (!row) return std::unexpected(fill(kUpdateEntryFailed, row.error().message));
  if (!*row) return std::unexpected(fill(kNoSuchEntry, request.id));
  // Anything but a stored 0 counts as enabled.
  const bool enabled = stmt->column_type(0) != SQLITE_INTEGER || stmt->column_int64(0) != 0;
  // Finishes the statement, and must follow the reading of the flag, because column values last
  // only while the statement stands on their row.
  if (auto rest = stmt->run(); !rest) return std::unexpected(fill(kUpdateEntryFailed, rest.error().message));
  return enabled;
}

std::expected<LauncherEntry, std::string> toggle_entry(const std::shared_ptr<db::Pool>& pool, const std::string& id,
                                                       bool enabled) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  auto stmt = (*conn)->prepare("UPDATE launcher_entries SET enabled = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(fill(kToggleFailed, stmt.error().message));
  stmt->bind(1, enabled ? 1 : 0).bind(2, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(fill(kToggleFailed, ran.error().message));
  // An UPDATE that matches no row still succeeds, so it is this read that finds an unknown id.
  auto entry = read_entry(**conn, id);
  if (!entry) return std::unexpected(fill(kNoSuchEntry, id));
  return *entry;
}

// Changes only the pin, which kListOrder sorts by first; the stored position stays and applies
// again after unpinning. An unknown id is answered as a success.
std::expected<void, std::string> pin_entry(const std::shared_ptr<db::Pool>& pool, const PinRequest& request) {
  auto conn = pool->get();
  if (!conn) return std::unexpected(fill(kPoolFailed, conn.error()));
  auto stmt = (*conn)->prepare("UPDATE launcher_entries SET pinned = ?1 WHERE id = ?2");
  if (!stmt) return std::unexpected(fill(kPinFailed, stmt.error().message));
  stmt->bind(1, request.pinned ? 1 : 0).bind(2, request.id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(fill(kPinFailed, ran.error().message));
  return {};
}

}  // namespace kestrav::quick_launcher
