#pragma once
// The JSON value type used across the bridge. Objects keep their keys in insertion order, because
// many answers have a fixed key order.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrav {

using Json = nlohmann::ordered_json;

// What every handler and job answers: one JSON value, or one error text.
using Result = std::expected<Json, std::string>;

}  // namespace kestrav
