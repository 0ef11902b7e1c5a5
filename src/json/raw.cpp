#include "json/raw.h"

#include <fmt/format.h>

namespace kestrav::json {
namespace {

// Marks a binary value whose bytes are JSON text ("JT").
constexpr std::uint64_t kWrittenTextSubtype = 0x4a54;

}  // namespace

TextWriter& TextWriter::string(std::string_view text) {
  // Most texts need no escape and are plain ASCII: they go as they are. Anything else is escaped
  // by the same serializer as every other answer, so that both give the same bytes.
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') {
      plain = false;
      break;
    }
  }
  if (!plain) return raw(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
  out_.push_back('"');
  raw(text);
  out_.push_back('"');
  return *this;
}

TextWriter& TextWriter::number(std::uint64_t n) {
  const fmt::format_int digits(n);
  return raw(std::string_view(digits.data(), digits.size()));
}

TextWriter& TextWriter::number(std::int64_t n) {
  const fmt::format_int digits(n);
  return raw(std::string_view(digits.data(), digits.size()));
}

Json TextWriter::finish() && { return Json::binary(std::move(out_), kWrittenTextSubtype); }

const std::vector<std::uint8_t>* written_text(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenTextSubtype) return nullptr;
  return &bytes;
}

}  // namespace kestrav::json
