#pragma once
// Random identifiers.

#include <string>

namespace kestrav::text {

// A random version-4 UUID in its 36-character lower-case hyphenated form
// ("1b4e28ba-2fa1-4d2e-8b3c-0e9a1c2d3f4a"), from the system's secure random source.
std::string new_uuid_v4();

}  // namespace kestrav::text
