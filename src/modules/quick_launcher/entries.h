#pragma once
// Reading launcher entries from the database.

#include <optional>
#include <string_view>

#include "json/json.h"
#include "modules/quick_launcher/types.h"
#include "state/db.h"

namespace kestrav::quick_launcher {

// The twelve columns every entry query selects, in the order launcher_entry_from_row reads them.
inline constexpr std::string_view kEntryColumns =
    "SELECT id, path, name, entry_type, use_count, last_used, pinned, COALESCE(run_as_admin, 0), "
    "COALESCE(schedule_secs, 0), COALESCE(schedule_time, ''), COALESCE(tag, ''), COALESCE(enabled, 1)";

// "url" and "command" entries are always valid; a "file" or "program" entry when its path exists.
bool is_entry_target_valid(std::string_view path, std::string_view entry_type);

// The record's JSON form: its 14 keys in order, an absent next_run as null.
Json entry_to_json(const LauncherEntry& entry);

// The entry on the statement's current row, or nothing when one of its first eight columns
// cannot be read with its type (integers only from integer values, texts only from text values).
std::optional<LauncherEntry> launcher_entry_from_row(const db::Statement& row);

}  // namespace kestrav::quick_launcher
