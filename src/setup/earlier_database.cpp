/*
 * Moves an earlier installation's SQLite database into place when the current one is missing. The
 * source is looked up in a fixed order, copied to a temporary name through SQLite's backup
 * interface, renamed to its final name and only then marked as migrated. A failed copy therefore
 * leaves the source under its own name, to be found again on the next start.
 */
#include "setup/earlier_database.h"

#include <sqlite3.h>

#include <memory>

#include <fmt/format.h>

#include "platform/process.h"

namespace kestrav::setup {
namespace fs = std::filesystem;
namespace {

using DbHandle = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

std::expected<DbHandle, std::string> open_db(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is owned before rc is checked;
  // the error text is copied before the handle closes.
  DbHandle db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return std::unexpected(std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  return db;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

std::optional<fs::path> find_earlier_database(const fs::path& appdata) {
  for (auto folder : kEarlierFolders) {
    for (auto name : kEarlierNames) {
      fs::path candidate = appdata / folder / name;
      if (path_exists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> copy_database(const fs::path& source, const fs::path& destination) {
  fs::path partial = destination;
  partial += ".migrating";
  std::error_code ec;
  // An interrupted run may have left a partial copy behind; the new one must start from nothing.
  fs::remove(partial, ec);

  auto result = [&]() -> std::expected<void, std::string> {
    // Read-only: the earlier installation's files are not checkpointed or otherwise changed.
    auto src = open_db(source, SQLITE_OPEN_READONLY);
    if (!src) return std::unexpected(src.error());
    sqlite3_busy_timeout(src->get(), 5000);
    auto dst = open_db(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!dst) return std::unexpected(dst.error());
    sqlite3_backup* backup = sqlite3_backup_init(dst->get(), "main", src->get(), "main");
    if (!backup) return std::unexpected(std::string(sqlite3_errmsg(dst->get())));
    // -1 copies all pages in one step, so any result but SQLITE_DONE is a failure.
    int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(dst->get())));
    // The copy stands alone, without a log of its own beside the temporary name.
    if (sqlite3_exec(dst->get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(std::string(sqlite3_errmsg(dst->get())));
    }
    return {};
  }();
  if (!result) {
    fs::remove(partial, ec);
    return result;
  }
  // Both connections were closed when the lambda returned. The temporary name is in the
  // destination's folder, so the rename stays within one directory.
  fs::rename(partial, destination, ec);
  if (ec) {
    fs::remove(partial, ec);
    return std::unexpected(platform::os_error_text(ec.value()));
  }
  return {};
}

void mark_migrated(const fs::path& source) {
  fs::path target = source;
  // Only the last extension is replaced: "kestrav.db" becomes "kestrav.db.migrated".
  target.replace_extension(kMigratedExtension);
  std::error_code ec;
  fs::rename(source, target, ec);
  if (ec) return;
  // SQLite finds these files by the database's full name plus the suffix, so "kestrav.db-wal" must
  // become "kestrav.db.migrated-wal".
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path from = source, to = target;
    from += suffix;
    to += suffix;
    if (path_exists(from)) fs::rename(from, to, ec);
  }
}

void take_over_earlier_database(const fs::path& db_path, const std::optional<std::string>& appdata, std::FILE* err) {
  std::error_code ec;
  auto status = fs::status(db_path, ec);
  if (!ec && fs::exists(status)) return;
  if (!appdata) return;
  auto source = find_earlier_database(fs::path(*appdata));
  if (!source) return;
  auto copied = copy_database(*source, db_path);
  if (!copied) {
    fmt::print(err, "[migrate]  {} -> {}: {}\n", source->string(), db_path.string(), copied.error());
    return;
  }
  fmt::print(err, "[migrate] : {}\n", source->string());
  mark_migrated(*source);
}

}  // namespace kestrav::setup
