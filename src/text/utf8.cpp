#include "text/utf8.h"

#include <cstdint>

namespace kestrav::text {
namespace {

// Reads the sequence at the start of `s`: its length when it is valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF are not), else 0 with `broken` set to the length of its
// longest valid-looking start, which one replacement character stands for.
std::size_t valid_sequence(std::string_view s, std::size_t* broken = nullptr) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    if (broken) *broken = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b(i) < min || b(i) > max) break;
  }
  if (i == len) return len;
  if (broken) *broken = i;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    std::size_t broken = 1;
    (void)valid_sequence(bytes, &broken);
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(broken);
  }
  return out;
}

}  // namespace kestrav::text
