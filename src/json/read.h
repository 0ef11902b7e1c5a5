#pragma once
// Typed reading of JSON values with one fixed family of messages:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `300`, expected u8
//   missing field `x`
//   duplicate field `x`
// Used by the dispatcher's argument extraction and by every request record.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace kestrav::json {

template <class T>
using Read = std::expected<T, std::string>;

// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map", "floating point `1.5`".
std::string describe(const Json& v);

// "invalid type: {describe(v)}, expected {expected}"
std::string invalid_type(const Json& v, std::string_view expected);

// The value of a JSON integer (no fraction, no exponent; signed or unsigned) when T holds it
// exactly, else nothing. Every JSON number that becomes an integer goes through here: a
// floating-point value is never cast (that is undefined outside T's range), and an unsigned
// value above T's maximum is never wrapped.
template <std::integral T>
std::optional<T> exact_integer(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (std::in_range<T>(u)) return static_cast<T>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (std::in_range<T>(i)) return static_cast<T>(i);
  }
  return std::nullopt;
}

Read<std::string> as_string(const Json& v);
Read<bool> as_bool(const Json& v);
Read<std::int64_t> as_i64(const Json& v);
Read<std::int32_t> as_i32(const Json& v);
Read<std::uint64_t> as_u64(const Json& v);
Read<std::uint32_t> as_u32(const Json& v);
Read<std::uint16_t> as_u16(const Json& v);
Read<std::uint8_t> as_u8(const Json& v);
Read<double> as_f64(const Json& v);
Read<std::vector<std::string>> as_string_list(const Json& v);
Read<std::vector<std::uint64_t>> as_u64_list(const Json& v);

// Generic entry point used by Record::get: reads a value as T.
template <class T>
Read<T> as(const Json& v);
template <>
Read<std::string> as<std::string>(const Json& v);
template <>
Read<bool> as<bool>(const Json& v);
template <>
Read<std::int64_t> as<std::int64_t>(const Json& v);
template <>
Read<std::int32_t> as<std::int32_t>(const Json& v);
template <>
Read<std::uint64_t> as<std::uint64_t>(const Json& v);
template <>
Read<std::uint32_t> as<std::uint32_t>(const Json& v);
template <>
Read<std::uint16_t> as<std::uint16_t>(const Json& v);
template <>
Read<std::uint8_t> as<std::uint8_t>(const Json& v);
template <>
Read<double> as<double>(const Json& v);
template <>
Read<std::vector<std::string>> as<std::vector<std::string>>(const Json& v);
template <>
Read<std::vector<std::uint64_t>> as<std::vector<std::uint64_t>>(const Json& v);
template <>
Read<Json> as<Json>(const Json& v);

// The value of the last entry named `key` in an object, or nullptr. Free-form lookups take the
// last of duplicate keys.
const Json* find_last(const Json& object, std::string_view key);

// Reads the fields of one request record. Construct it over the value, then read the fields in
// declaration order; the first failure sticks and is returned by finish().
//
// A record comes as an object, read by key (unknown keys ignored, a repeated known key fails with
// "duplicate field `k`"). When the record declares its number of fields (`fields` > 0) it may
// also come as an array of its values in declaration order: each read takes the next element.
// There, a required field past the end fails with "invalid length 1, expected struct Name with 2
// elements", a field with a default (get_or, or get_opt with InArray::may_end) takes it, and
// finish() refuses elements left over: "invalid length 3, expected fewer elements in array".
//
//   json::Record r(value, "Point", 2);
//   Point p{r.get<std::int64_t>("x"), r.get_or<std::int64_t>("y", 0)};
//   return r.finish(p);
enum class InArray {
  required,  // the element must be present (a field without a default)
  may_end,   // the array may end before it: the field is absent
};

class Record {
 public:
  // `name` is the record's type name as shown in "expected struct {name}"; `fields` its number of
  // declared fields, 0 for a record that is read from objects only.
  Record(const Json& value, std::string_view name, std::size_t fields = 0);

  // A required field.
  template <class T>
  T get(std::string_view key) {
    T out{};
    if (failed()) return out;
    const Json* v = field(key, InArray::required);
    if (!v) {
      if (!array_) fail(std::string("missing field `") + std::string(key) + "`");
      return out;
    }
    auto r = as<T>(*v);
    if (!r) {
      fail(r.error());
      return out;
    }
    return std::move(*r);
  }

  // A field with a default when missing (`null` is not a default: it must read as T).
  template <class T>
  T get_or(std::string_view key, T fallback) {
    if (failed()) return fallback;
    const Json* v = field(key, InArray::may_end);
    if (!v) return fallback;
    auto r = as<T>(*v);
    if (!r) {
      fail(r.error());
      return fallback;
    }
    return std::move(*r);
  }

  // An optional field: missing or `null` are absent. In an array its element must be present
  // unless `in_array` says the array may end before it.
  template <class T>
  std::optional<T> get_opt(std::string_view key, InArray in_array = InArray::required) {
    if (failed()) return std::nullopt;
    const Json* v = field(key, in_array);
    if (!v || v->is_null()) return std::nullopt;
    auto r = as<T>(*v);
    if (!r) {
      fail(r.error());
      return std::nullopt;
    }
    return std::move(*r);
  }

  // A free-form value (any JSON); missing reads as null.
  Json get_value(std::string_view key);

  bool failed() const { return error_.has_value(); }
  const std::optional<std::string>& error() const { return error_; }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  // The record, or the first error met.
  template <class T>
  Read<T> finish(T value) {
    check_rest();
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  // The field's value, or nullptr when it is missing (after failing where that is an error).
  const Json* field(std::string_view key, InArray in_array);
  void check_rest();

  const Json& value_;
  std::string name_;
  std::size_t fields_ = 0;
  bool array_ = false;
  std::size_t next_ = 0;
  std::optional<std::string> error_;
};

}  // namespace kestrav::json
