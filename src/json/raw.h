#pragma once
// Answers written as JSON text at once, for the large ones (tens of thousands of records), where
// building the value tree first would cost more than the work behind the answer. Such an answer
// travels as a Json binary value of a subtype of its own; the bridge sends its bytes as they are.
// The text is exactly what dumping the equivalent value would give.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/memory.h"

namespace kestrav::json {

class TextWriter {
 public:
  // `expected_bytes`: room reserved at once.
  explicit TextWriter(std::size_t expected_bytes = 0) { platform::reserve_populated(out_, expected_bytes); }

  // JSON punctuation or any text that is already JSON, as it is.
  TextWriter& raw(std::string_view text) {
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
  }
  // A JSON string, escaped as the bridge escapes every string (bytes that are not UTF-8 replaced).
  TextWriter& string(std::string_view text);
  TextWriter& number(std::uint64_t n);
  TextWriter& number(std::int64_t n);
  TextWriter& boolean(bool b) { return raw(b ? "true" : "false"); }
  TextWriter& null() { return raw("null"); }

  // The answer that carries the text.
  Json finish() &&;

 private:
  std::vector<std::uint8_t> out_;
};

// The text of an answer made by TextWriter, or nullptr for any other value.
const std::vector<std::uint8_t>* written_text(const Json& value);

}  // namespace kestrav::json
