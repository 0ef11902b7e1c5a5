#pragma once
// The preference store: text values under text keys in the table `preferences`.
//
// Every reader and writer in the program goes through the two statements below. Nothing is
// cached and nothing is seeded: each reader applies its own default when a key is missing or
// cannot be read.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/db.h"

namespace kestrav::preferences {

inline constexpr std::string_view kReadSql = "SELECT value FROM preferences WHERE key = ?1";
inline constexpr std::string_view kWriteSql = "INSERT OR REPLACE INTO preferences (key, value) VALUES (?1, ?2)";

// Keys the back-end reads or writes.
inline constexpr std::string_view kLanguage = "language";
inline constexpr std::string_view kTheme = "theme";
inline constexpr std::string_view kAccentColor = "accent_color";
inline constexpr std::string_view kLastView = "last_view";
inline constexpr std::string_view kDeleteToTrash = "delete_to_trash";
inline constexpr std::string_view kSkipHiddenFiles = "skip_hidden_files";
inline constexpr std::string_view kLogEnabled = "log_enabled";
inline constexpr std::string_view kLogRetainDays = "log_retain_days";
inline constexpr std::string_view kLogMaxSizeMb = "log_max_size_mb";
inline constexpr std::string_view kLogDiskThresholdPct = "log_disk_threshold_pct";

// The stored text of `key` on a connection the caller holds, or nothing when the key has no
// row or any database error occurs (errors are dropped).
std::optional<std::string> read_preference(db::Connection& conn, std::string_view key);

// Stores `value` under `key` (one self-contained statement); the database's error on failure.
db::DbResult<void> write_preference(db::Connection& conn, std::string_view key, std::string_view value);

// The boolean reading on a held connection: false only when the stored text is exactly
// "false"; any other text, no row and a failed read give true.
bool read_switch(db::Connection& conn, std::string_view key);

// Where deletions go: true sends them to the recycle bin, false deletes permanently. Checks
// out a connection of its own (waiting at most the pool's checkout timeout); never fails, and
// answers true when no connection can be had. Call once per command, before the work starts.
bool read_delete_to_trash(const std::shared_ptr<db::Pool>& pool);

// Whether the organizer leaves hidden entries out of its walk. Same reading as above.
bool read_skip_hidden_files(const std::shared_ptr<db::Pool>& pool);

}  // namespace kestrav::preferences
