#pragma once
// Trimming of Unicode white space (the White_Space property: tabs and line breaks, the blank,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000) from
// both ends of a UTF-8 text. Bytes that are not valid UTF-8 are never white space.

#include <string_view>

namespace kestrav::text {

bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view utf8);

}  // namespace kestrav::text
