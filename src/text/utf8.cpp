#include "text/utf8.h"

#include <cstdint>
#include <cstring>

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

// The length of the leading run of ASCII bytes, read eight at a time.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bytes.remove_prefix(ascii_prefix(bytes));
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  // Most names are plain ASCII: one copy, no walk through the sequences.
  const std::size_t plain = ascii_prefix(bytes);
  if (plain == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  out.append(bytes.substr(0, plain));
  bytes.remove_prefix(plain);
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes);
    if (n > 0) {
      // A run of valid sequences is appended at once.
      std::size_t run = n;
      while (run < bytes.size()) {
        std::size_t next = valid_sequence(bytes.substr(run));
        if (next == 0) break;
        run += next;
      }
      out.append(bytes.substr(0, run));
      bytes.remove_prefix(run);
      continue;
    }
    std::size_t broken = 1;
    (void)valid_sequence(bytes, &broken);
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(broken);
  }
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a valid sequence of `len` bytes.
char32_t decode(std::string_view s, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i])); };
  if (len == 1) return b(0);
  char32_t c = b(0) & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (b(i) & 0x3F);
  return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    std::size_t n = valid_sequence(utf8);
    if (n == 0 || !is_white_space(decode(utf8, n))) break;
    utf8.remove_prefix(n);
  }
  while (!utf8.empty()) {
    // The last sequence starts at the last byte that is not a continuation byte (at most 4 back).
    std::size_t start = utf8.size() - 1;
    while (start > 0 && utf8.size() - start < 4 && (static_cast<std::uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    std::string_view last = utf8.substr(start);
    std::size_t n = valid_sequence(last);
    if (n != last.size() || !is_white_space(decode(last, n))) break;
    utf8.remove_suffix(n);
  }
  return utf8;
}

}  // namespace kestrav::text
