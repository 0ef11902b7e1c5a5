#pragma once
// The schema of kestrav.db: the batch that runs at every start and the numbered migrations.

#include <string>

#include "state/db.h"

namespace kestrav::db {

inline constexpr int kLatestSchemaVersion = 21;

// Runs the schema batch, then every migration above the recorded version. Each migration and its
// schema_version row commit together; a migration whose statements fail (other than adding a
// column that already exists) rolls back and fails the whole call.
DbResult<void> migrate(Connection& conn, std::int64_t applied_at);

}  // namespace kestrav::db
