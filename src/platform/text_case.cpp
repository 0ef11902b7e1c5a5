/*
 * Lower-cases UTF-8 text by decoding it into units, mapping each one and encoding the result, with
 * a short path for pure ASCII. Bytes that do not decode become invalid units and are copied back
 * unchanged. Other characters outside ASCII are looked up in the C library's C.UTF-8 tables, while
 * U+0130 and the capital sigma are handled apart, since one needs two output characters and the
 * other depends on its neighbours.
 */
#include "platform/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrav::platform {
namespace {

// The C.UTF-8 character tables, opened once; the process locale plays no part.
locale_t unicode_ctype() {
  // newlocale returns null when the locale is not available; lower_simple then leaves characters
  // outside ASCII as they are, and is_cased counts them as uncased.
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// One decoded unit: a code point, or a byte that does not start a valid sequence.
struct Unit {
  char32_t cp = 0;
  bool valid = false;
  // Byte offset in the input, from which unicode_lower copies an invalid byte back.
  std::size_t pos = 0;
  std::size_t len = 1;
};

// The lead byte sets the length and the first bits, and each continuation byte adds six more: C3
// 89 gives 3, then (3 << 6) | 9 = 0xC9.
std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It rejects overlong forms: E0 80 80 decodes
    // to 0, which is below 0x800.
    char32_t min = 0;
    if (b < 0x80) {
      len = 1;
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      min = 0x10000;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(Unit{cp, true, i, len});
      i += len;
    } else {
      // Only one byte is given up, so a valid character right after a broken sequence survives: in
      // C3 41 the C3 is invalid and the 41 is still read as "A".
      out.push_back(Unit{b, false, i, 1});
      i += 1;
    }
  }
  return out;
}

// The reverse of decode for one code point: 0x3C2 takes two bytes, 0xC0 | 0xF = CF and 0x80 | 2 =
// 82.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t lower_simple(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = unicode_ctype();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  locale_t loc = unicode_ctype();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  auto w = static_cast<wint_t>(cp);
  return ::iswupper_l(w, loc) || ::iswlower_l(w, loc);
}

// Characters the final-sigma rule looks through: apostrophes, the period and colon, soft hyphen,
// modifier letters and the combining marks.
bool is_case_ignorable(char32_t cp) {
  return cp == 0x27 || cp == 0x2E || cp == 0x3A || cp == 0x5E || cp == 0x60 || cp == 0xA8 || cp == 0xAD || cp == 0xAF ||
         cp == 0xB4 || cp == 0xB7 || cp == 0xB8 || cp == 0x2018 || cp == 0x2019 || cp == 0x2024 || cp == 0x2027 ||
         (cp >= 0x2B0 && cp <= 0x36F) || (cp >= 0x483 && cp <= 0x489) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Final means that the nearest character before, passing over ignorable ones, is cased and the
// nearest one after is not. A sigma standing alone is therefore not final, and one followed by an
// apostrophe and a letter is not either. An invalid byte ends the word on both sides.
bool is_final_sigma(const std::vector<Unit>& u, std::size_t at) {
  bool before = false;
  for (std::size_t k = at; k-- > 0;) {
    if (!u[k].valid) break;
    if (is_case_ignorable(u[k].cp)) continue;
    before = is_cased(u[k].cp);
    break;
  }
  if (!before) return false;
  for (std::size_t k = at + 1; k < u.size(); ++k) {
    if (!u[k].valid) return true;
    if (is_case_ignorable(u[k].cp)) continue;
    return !is_cased(u[k].cp);
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  // ASCII text (most extensions and names) lower-cases byte by byte.
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::vector<Unit> units = decode(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (!u.valid) {
      out.push_back(utf8[u.pos]);
    } else if (u.cp == 0x130) {
      out += "i\xCC\x87";  // i + U+0307
    } else if (u.cp == 0x3A3) {
      // The neighbours are read from the decoded input, not from the output, so letters already
      // lowered do not affect the choice.
      encode(is_final_sigma(units, i) ? 0x3C2 : 0x3C3, out);
    } else {
      encode(lower_simple(u.cp), out);
    }
  }
  return out;
}

}  // namespace kestrav::platform
