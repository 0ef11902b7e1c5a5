#pragma once
// Strict JSON reading for text that comes from outside the process.
//
// Unlike nlohmann's own parser this keeps both entries of an object key that appears twice, so
// that record readers can refuse duplicates ("duplicate field `x`"); lookups through Json's own
// find() see the first entry, readers in read.h see the last one, as a free-form value does.
// A leading byte-order mark is refused.
//
// Text that does not parse is answered with a reader message that names what was wrong and
// where, in the form "key must be a string at line 1 column 2" (columns count bytes).

#include <string>
#include <string_view>

#include "json/json.h"

namespace kestrav::json {

std::expected<Json, std::string> parse_strict(std::string_view text);

// The reader message for text that the parser refused: the first fault a JSON grammar check
// finds, or "invalid JSON" at `fallback_offset` when it finds none.
std::string describe_syntax_error(std::string_view text, std::size_t fallback_offset);

}  // namespace kestrav::json
