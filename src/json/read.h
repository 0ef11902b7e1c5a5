#pragma once
// Typed reading of JSON values with one fixed family of messages:
//   invalid type: integer `5`, expected a string
//   invalid value: integer `300`, expected u8
//   missing field `x`
//   duplicate field `x`
// Used by the dispatcher's argument extraction and by every request record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace kestrav::json {

template <class T>
using Read = std::expected<T, std::string>;

// "integer `5`", "string \"x\"", "boolean `true`", "null", "sequence", "map", "floating point `1.5`".
std::string describe(const Json& v);

// "invalid type: {describe(v)}, expected {expected}"
std::string invalid_type(const Json& v, std::string_view expected);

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

// Generic entry point used by Record::get: reads a value as T.
template <class T>
Read<T> as(const Json& v);
template <> Read<std::string> as<std::string>(const Json& v);
template <> Read<bool> as<bool>(const Json& v);
template <> Read<std::int64_t> as<std::int64_t>(const Json& v);
template <> Read<std::int32_t> as<std::int32_t>(const Json& v);
template <> Read<std::uint64_t> as<std::uint64_t>(const Json& v);
template <> Read<std::uint32_t> as<std::uint32_t>(const Json& v);
template <> Read<std::uint16_t> as<std::uint16_t>(const Json& v);
template <> Read<std::uint8_t> as<std::uint8_t>(const Json& v);
template <> Read<double> as<double>(const Json& v);
template <> Read<std::vector<std::string>> as<std::vector<std::string>>(const Json& v);
template <> Read<Json> as<Json>(const Json& v);

// The value of the last entry named `key` in an object, or nullptr. Free-form lookups take the
// last of duplicate keys.
const Json* find_last(const Json& object, std::string_view key);

// Reads the fields of one request record. Construct it over the value, check ok(), then read the
// fields in declaration order; the first failure sticks and is returned by finish().
class Record {
 public:
  // `name` is the record's type name as shown in "expected struct {name}".
  Record(const Json& value, std::string_view name);

  // A required field.
  template <class T>
  T get(std::string_view key) {
    T out{};
    if (failed()) return out;
    const Json* v = field(key);
    if (!v) {
      fail(std::string("missing field `") + std::string(key) + "`");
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
    const Json* v = field(key);
    if (!v) return fallback;
    auto r = as<T>(*v);
    if (!r) {
      fail(r.error());
      return fallback;
    }
    return std::move(*r);
  }

  // An optional field: missing or `null` are absent.
  template <class T>
  std::optional<T> get_opt(std::string_view key) {
    if (failed()) return std::nullopt;
    const Json* v = field(key);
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
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  const Json* field(std::string_view key);

  const Json& value_;
  std::optional<std::string> error_;
};

}  // namespace kestrav::json
