#pragma once
// Taking over the database of an earlier installation on the first start: when kestrav.db is
// missing, the first earlier database found under $APPDATA is copied into its place and the
// old file is renamed so that it is not taken over again.

#include <array>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrav::setup {

// Searched in this order, and in each folder the names in this order.
inline constexpr std::array<std::string_view, 3> kEarlierFolders = {"com.velmoran.app", "Velmoran",
                                                                    "com.velmoran.desktop"};
inline constexpr std::array<std::string_view, 2> kEarlierNames = {"kestrav.db", "velmoran.db"};
inline constexpr std::string_view kMigratedExtension = "db.migrated";

// The first earlier database that exists under `appdata`.
std::optional<std::filesystem::path> find_earlier_database(const std::filesystem::path& appdata);

// Copies the database at `source` to `destination` through SQLite, so that transactions still
// in the source's write-ahead log come along. The copy is made under a temporary name beside
// the destination and renamed into place when complete. Fails with SQLite's or the system's
// text; the source is only read.
std::expected<void, std::string> copy_database(const std::filesystem::path& source,
                                               const std::filesystem::path& destination);

// Renames `source` to its ".db.migrated" name, then its "-wal", "-shm" and "-journal"
// companions to match. Failures are ignored.
void mark_migrated(const std::filesystem::path& source);

// The whole step: nothing when `db_path` exists or `appdata` is missing; otherwise copies the
// first earlier database found, printing "[migrate] : {source}" to `err` and marking the
// source, or printing "[migrate]  {source} -> {db_path}: {error}" and leaving it alone.
void take_over_earlier_database(const std::filesystem::path& db_path, const std::optional<std::string>& appdata,
                                std::FILE* err = stderr);

}  // namespace kestrav::setup
