#pragma once
// Unicode white space (the White_Space property) around UTF-8 texts.

#include <string_view>

namespace kestrav::text {

// The text without the White_Space characters at its start and end (ASCII blanks and controls
// U+0009 to U+000D, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrav::text
