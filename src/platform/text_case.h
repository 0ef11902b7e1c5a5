#pragma once
// Unicode case mapping of UTF-8 texts, from the C library's Unicode character tables.

#include <string>
#include <string_view>

namespace kestrav::platform {

// The text in lower case by the Unicode lower-case mapping: every letter, not only A to Z,
// including the two mappings that depend on more than one character (U+0130 becomes "i" with a
// combining dot above, and a capital sigma at the end of a word becomes the final sigma).
// Bytes that are not valid UTF-8 are kept as they are.
std::string unicode_lower(std::string_view utf8);

}  // namespace kestrav::platform
