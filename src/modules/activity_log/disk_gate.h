#pragma once
// The disk-usage gate of the activity-log writer: rows are written only while the volume that
// holds the database is used below the configured share.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/volumes.h"

namespace kestrav::activity_log {

// The used share of a volume in whole percent, rounded down and kept within 0..255; 0 for a
// volume whose total is 0.
unsigned used_share_pct(const platform::VolumeSpace& volume);

// The gate value for a volume reading: its used share, or 0 when it could not be read.
unsigned gate_value(const std::optional<platform::VolumeSpace>& volume);

// The gate value of the volume holding the database file at `db_path`.
unsigned gate_value_for_database(const std::filesystem::path& db_path);

}  // namespace kestrav::activity_log
