#pragma once
// Strict JSON reading for text that comes from outside the process.
//
// Unlike nlohmann's own parser this keeps both entries of an object key that appears twice, so
// that record readers can refuse duplicates ("duplicate field `x`"); lookups through Json's own
// find() see the first entry, readers in read.h see the last one, as a free-form value does.
// A leading byte-order mark is refused.

#include <string>
#include <string_view>

#include "json/json.h"

namespace kestrav::json {

std::expected<Json, std::string> parse_strict(std::string_view text);

}  // namespace kestrav::json
