#include "text/trim.h"

namespace kestrav::text {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The code point of the valid sequence of `len` bytes at `p`, or U+FFFF (never white space).
char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
      return 0xFFFF;
  }
}

// Length of the sequence starting at `i`, when it is a well-formed 1 to 3 byte sequence (every
// white-space character is below U+10000); 0 otherwise.
std::size_t sequence_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = sequence_at(s, begin);
    if (len == 0 || !is_unicode_space(decode(reinterpret_cast<const unsigned char*>(s.data() + begin), len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most three bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = sequence_at(s, start);
    if (len != end - start) break;
    if (!is_unicode_space(decode(reinterpret_cast<const unsigned char*>(s.data() + start), len))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace kestrav::text
