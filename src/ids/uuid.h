#pragma once
// Identifiers of stored rows: random version-4 UUIDs.

#include <string>

namespace kestrav::ids {

// A new random version-4 UUID in the 36-character hyphenated lower-case form, from the system's
// secure random source. Throws std::runtime_error only when that source fails.
std::string new_uuid_v4();

}  // namespace kestrav::ids
