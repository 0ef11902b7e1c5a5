#pragma once
// UTF-8 checks for texts that come from the environment and the file system, which may hold
// any bytes.

#include <string>
#include <string_view>

namespace kestrav::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without the Unicode White_Space characters at both ends (blanks, tabs, line breaks,
// no-break and ideographic spaces, ...). Bytes that are not UTF-8 are not white space.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace kestrav::text
