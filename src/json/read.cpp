/*
 * Reads Json values into C++ types, answering either the value or an error text that says what was
 * found and what was expected. The as_ readers do not convert between kinds, apart from integers
 * read as doubles, and the as<T> forms choose a reader by type. Record takes a struct's fields
 * from an object by key or from an array by position; check_rest belongs after the last field.
 */
#include "json/read.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kestrav::json {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Whole values keep one decimal, so 3.0 is shown as `3.0` and cannot be mistaken for an
      // integer; from 1e16 on fmt's default form is used.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        return fmt::format("floating point `{:.1f}`", d);
      }
      return fmt::format("floating point `{}`", d);
    }
    case Json::value_t::string:
      return fmt::format("string {}", Json(v.get<std::string>()).dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

Read<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Read<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// The wrong kind of value is an invalid type, an integer that does not fit T an invalid value: 300
// read as u8 gives "invalid value: integer `300`, expected u8". 3.0 is stored as a float, so it is
// an invalid type although it is whole.
template <class T>
Read<T> as_integer(const Json& v, std::string_view name) {
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, name));
  if (auto n = exact_integer<T>(v)) return *n;
  // Values above the int64 maximum would print as negative if read as signed.
  if (v.is_number_unsigned()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::uint64_t>(), name));
  }
  return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name));
}

}  // namespace

Read<std::int64_t> as_i64(const Json& v) { return as_integer<std::int64_t>(v, "i64"); }
Read<std::int32_t> as_i32(const Json& v) { return as_integer<std::int32_t>(v, "i32"); }
Read<std::uint64_t> as_u64(const Json& v) { return as_integer<std::uint64_t>(v, "u64"); }
Read<std::uint32_t> as_u32(const Json& v) { return as_integer<std::uint32_t>(v, "u32"); }
Read<std::uint16_t> as_u16(const Json& v) { return as_integer<std::uint16_t>(v, "u16"); }
Read<std::uint8_t> as_u8(const Json& v) { return as_integer<std::uint8_t>(v, "u8"); }

Read<double> as_f64(const Json& v) {
  // Integers pass too; beyond 2^53 the double may be rounded.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Read<std::vector<std::string>> as_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = as_string(item);
    // The first bad item ends the read, and its error does not say at which position it stood.
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Read<std::vector<std::uint64_t>> as_u64_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto n = as_u64(item);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

template <>
Read<std::string> as<std::string>(const Json& v) {
  return as_string(v);
}
template <>
Read<bool> as<bool>(const Json& v) {
  return as_bool(v);
}
template <>
Read<std::int64_t> as<std::int64_t>(const Json& v) {
  return as_i64(v);
}
template <>
Read<std::int32_t> as<std::int32_t>(const Json& v) {
  return as_i32(v);
}
template <>
Read<std::uint64_t> as<std::uint64_t>(const Json& v) {
  return as_u64(v);
}
template <>
Read<std::uint32_t> as<std::uint32_t>(const Json& v) {
  return as_u32(v);
}
template <>
Read<std::uint16_t> as<std::uint16_t>(const Json& v) {
  return as_u16(v);
}
template <>
Read<std::uint8_t> as<std::uint8_t>(const Json& v) {
  return as_u8(v);
}
template <>
Read<double> as<double>(const Json& v) {
  return as_f64(v);
}
template <>
Read<std::vector<std::string>> as<std::vector<std::string>>(const Json& v) {
  return as_string_list(v);
}
template <>
Read<std::vector<std::uint64_t>> as<std::vector<std::uint64_t>>(const Json& v) {
  return as_u64_list(v);
}
template <>
Read<Json> as<Json>(const Json& v) {
  return v;
}

const Json* find_last(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [k, v] : object.items()) {
    // No early exit, so a repeated key gives its last entry: the 2 of {"a":1,"a":2}.
    if (k == key) found = &v;
  }
  return found;
}

// An array is accepted only when fields is above 0.
Record::Record(const Json& value, std::string_view name, std::size_t fields)
    : value_(value), name_(name), fields_(fields), array_(fields > 0 && value.is_array()) {
  if (!value_.is_object() && !array_) {
    fail(invalid_type(value_, fmt::format("struct {}", name)));
  }
}

// In an array the key is ignored and each call takes the next position, so fields have to be asked
// for in the struct's order, once each. An object is scanned past the first match so that a second
// entry of the key is noticed.
const Json* Record::field(std::string_view key, InArray in_array) {
  if (array_) {
    std::size_t i = next_++;
    if (i < value_.size()) return &value_[i];
    // With 1 element for 2 required fields, the second call has i = 1 and fails with "invalid
    // length 1" and "with 2 elements".
    if (in_array == InArray::required) {
      fail(fmt::format("invalid length {}, expected struct {} with {} element{}", i, name_, fields_,
                       fields_ == 1 ? "" : "s"));
    }
    return nullptr;
  }
  const Json* found = nullptr;
  for (const auto& [k, v] : value_.items()) {
    if (k != key) continue;
    if (found) {
      fail(fmt::format("duplicate field `{}`", key));
      return nullptr;
    }
    found = &v;
  }
  return found;
}

// A missing field and an explicit null both read as null; after an earlier failure nothing more is
// read.
Json Record::get_value(std::string_view key) {
  if (failed()) return nullptr;
  const Json* v = field(key, InArray::may_end);
  return v ? *v : Json(nullptr);
}

void Record::check_rest() {
  if (error_ || !array_) return;
  // next_ counts the fields asked for: after two of them, an array of 3 still has one unread and
  // is refused. Extra keys of an object are not looked at here.
  if (next_ < value_.size()) {
    fail(fmt::format("invalid length {}, expected fewer elements in array", value_.size()));
  }
}

}  // namespace kestrav::json
