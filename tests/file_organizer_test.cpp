// The organizer: request records, filter, wildcard, classification, walk, photo dates, and the
// scan command driven through the real program.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "json/parse.h"
#include "modules/file_organizer/capture_date.h"
#include "modules/file_organizer/classify.h"
#include "modules/file_organizer/filter.h"
#include "modules/file_organizer/move_task.h"
#include "modules/file_organizer/scan.h"
#include "modules/file_organizer/text_files.h"
#include "modules/file_organizer/types.h"
#include "modules/file_organizer/undo.h"
#include "modules/file_organizer/walk.h"
#include "platform/fault_point.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "support/fake_app.h"
#include "support/file_fixtures.h"
#include "support/program.h"

namespace fs = std::filesystem;
namespace org = kestrav::file_organizer;
using kestrav::Json;
using kestrav::testing::Program;
using kestrav::testing::ProgramOptions;
using kestrav::testing::ScratchDir;
using kestrav::testing::set_times;
using kestrav::testing::TJson;
using kestrav::testing::write_file;

namespace {

// Reports unparsable text as a non-fatal failure and hands back a default Json, so a mistyped
// literal shows up with its text and the caller goes on instead of dereferencing an empty result.
// Duplicate keys have to survive this parse: the refusal table below expects "duplicate field
// `path`" from the record reader, not from the parser.
Json parse(const std::string& text) {
  auto v = kestrav::json::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// Sets TZ for the life of the object.
class TimeZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer getenv returns
  // may no longer be valid once the variable is changed. tzset then makes the C library's
  // local-time functions take up the new zone. The change is process-wide, so two of these objects
  // must be nested, not overlapped.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts back exactly what was there, then calls tzset again. A variable that did not exist is
  // removed rather than set to an empty text, since the C library treats an empty TZ as a zone of
  // its own (UTC) and an absent one as the system's default.
  ~TimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is different from TZ being set to an empty text; the
  // destructor chooses between setenv and unsetenv by this.
  std::optional<std::string> old_;
};

// ---- photo fixtures ----

void put16(std::string& s, std::uint16_t v, bool big) {
  // The byte order is a parameter because the fixtures mix both: TIFF blocks are written
  // little-endian, JPEG segment lengths and HEIF boxes big-endian. 0x8769 becomes the bytes 87 69
  // when big is true and 69 87 when it is false.
  if (big)
    s += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  else
    s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
void put32(std::string& s, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) {
    // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian. With v = 26
    // that gives 00 00 00 1A or 1A 00 00 00.
    int shift = big ? 24 - 8 * i : 8 * i;
    s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
}

// A little-endian TIFF block: IFD0 with a pointer to an Exif IFD holding DateTimeOriginal.
std::string tiff_with_date(const std::string& date) {
  std::string value = date;
  // A TIFF ASCII value carries its terminating NUL and counts it, so a date of 19 characters such
  // as "2019:07:04 18:30:00" is declared below as 20 bytes.
  value.push_back('\0');
  std::string t = "II";
  // The TIFF header is 8 bytes: the byte-order mark "II", the number 42 and a 32-bit offset to the
  // first directory. That directory follows at once, so its offset is 8. Every offset in the block
  // counts from the "I" of "II", not from the start of the file that holds it.
  put16(t, 42, false);
  put32(t, 8, false);
  // IFD0 at 8: one entry (ExifIFD pointer), next IFD 0.
  put16(t, 1, false);
  // A directory entry takes 12 bytes: tag (2), type (2), count (4) and value or offset (4). The
  // order of these calls is the file format, so an entry added here also moves the offsets 26 and
  // 44 written further on.
  put16(t, 0x8769, false);
  put16(t, 4, false);  // LONG
  put32(t, 1, false);
  put32(t, 26, false);  // the Exif IFD follows at 8 + 2 + 12 + 4 = 26
  put32(t, 0, false);
  // Exif IFD at 26: one entry (DateTimeOriginal, ASCII), value after the IFD.
  put16(t, 1, false);
  put16(t, 0x9003, false);
  put16(t, 2, false);  // ASCII
  put32(t, static_cast<std::uint32_t>(value.size()), false);
  // A value longer than four bytes does not fit in its entry, which then holds an offset. It is 26
  // + 2 + 12 + 4 = 44, just behind this directory's next-directory field, where the text is
  // appended. With a 19-character date the whole block is 44 + 20 = 64 bytes.
  put32(t, 26 + 2 + 12 + 4, false);
  put32(t, 0, false);
  t += value;
  return t;
}

// Wraps the TIFF block in the smallest JPEG that carries it: start marker, one APP1 segment, end
// marker, with no image data. The length 6 is passed with "Exif\0\0" because a string built from
// the literal alone would stop at its first NUL and lose both zero bytes.
std::string jpeg_with_date(const std::string& date) {
  std::string payload = std::string("Exif\0\0", 6) + tiff_with_date(date);
  std::string j = "\xFF\xD8";
  j += "\xFF\xE1";
  // The segment length includes its own two bytes but not the marker before it. With a 64-byte
  // TIFF block the payload is 6 + 64 = 70 and the stored length 72. The field has 16 bits, so a
  // payload above 65533 bytes would be cut by the cast.
  put16(j, static_cast<std::uint16_t>(payload.size() + 2), true);
  j += payload;
  j += "\xFF\xD9";
  return j;
}

// The stored size covers the 8-byte header as well as the body, and a reader steps from box to box
// by it. The type has to be exactly four characters, otherwise the size is wrong and the boxes
// behind it are lost.
std::string box(const std::string& type, const std::string& body) {
  std::string b;
  put32(b, static_cast<std::uint32_t>(body.size() + 8), true);
  return b + type + body;
}

// A HEIF file whose Exif item is found through an `iloc` with a base offset, as libheif writes.
std::string heif_with_date(const std::string& date) {
  std::string exif_item;
  // A HEIF Exif item starts with a 32-bit offset from the end of that field to the TIFF header. It
  // is 6 here, the length of the "Exif\0\0" prefix. Together with a 64-byte TIFF block the item is
  // 4 + 6 + 64 = 74 bytes long.
  put32(exif_item, 6, true);
  exif_item += std::string("Exif\0\0", 6) + tiff_with_date(date);

  std::string ftyp = box("ftyp", std::string("heic") + std::string("\0\0\0\0", 4) + "mif1heic");
  // The first byte is the entry's version. In version 2 the body that follows is a 16-bit item id,
  // a 16-bit protection index, the four-character item type and a NUL-ended name, which is how a
  // reader finds out that item 1 is the Exif one.
  std::string infe_body = std::string("\x02\0\0\0", 4);
  put16(infe_body, 1, true);  // item id
  put16(infe_body, 0, true);  // protection
  infe_body += "Exif";
  infe_body.push_back('\0');  // name
  std::string iinf_body = std::string("\0\0\0\0", 4);
  put16(iinf_body, 1, true);
  iinf_body += box("infe", infe_body);
  // Builds the whole `meta` box for given offsets. Both arguments land in fixed 4-byte fields, so
  // the size of the result does not depend on them. The code below relies on this: it measures a
  // box made with zeros to learn where `mdat` will start, then builds the real one.
  auto make_meta = [&](std::uint32_t base, std::uint32_t extent) {
    std::string iloc = std::string("\x01\0\0\0", 4);
    iloc.push_back(0x44);  // offset size 4, length size 4
    iloc.push_back(0x40);  // base offset size 4, index size 0
    put16(iloc, 1, true);  // item count
    // This id ties the location entry to the `infe` entry above, which also carries item id 1. If
    // the two differed, the Exif item would have a type but no place in the file.
    put16(iloc, 1, true);  // item id
    put16(iloc, 0, true);  // construction method 0
    put16(iloc, 0, true);  // data reference
    put32(iloc, base, true);
    put16(iloc, 1, true);  // extent count
    put32(iloc, extent, true);
    put32(iloc, static_cast<std::uint32_t>(exif_item.size()), true);
    return box("meta", std::string("\0\0\0\0", 4) + box("iinf", iinf_body) + box("iloc", iloc));
  };
  // The filler keeps the extent offset away from zero, so a reader that uses the base offset alone
  // lands on 'x' bytes and finds no date.
  const std::string filler(37, 'x');
  std::size_t meta_size = make_meta(0, 0).size();
  // The boxes come to 24 bytes for `ftyp` and 83 for `meta`, plus the 8-byte `mdat` header, so the
  // payload starts at 24 + 83 + 8 = 115. Base 115 plus extent offset 37 puts the Exif item at byte
  // 152 of the file.
  auto mdat_start = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8);
  // The base points at the mdat payload, the extent offset past some filler inside it.
  std::string meta = make_meta(mdat_start, static_cast<std::uint32_t>(filler.size()));
  return ftyp + meta + box("mdat", filler + exif_item);
}

// The reference wildcard semantics: at a star, try every suffix from the longest down.
bool reference_match(std::string_view p, std::string_view n) {
  // Recursion on the first pattern byte. An empty pattern matches an empty name and nothing else.
  // It works on bytes, so `?` stands for one byte and a character of three UTF-8 bytes takes three
  // of them.
  if (p.empty()) return n.empty();
  if (p[0] == '*') {
    // The bound includes n.size(), so the last suffix tried is the empty one. Without it a star at
    // the end of a pattern could not take the whole name, and "*" would not match "". Nested stars
    // multiply the work, so this serves as a reference for short inputs.
    for (std::size_t i = 0; i <= n.size(); ++i) {
      if (reference_match(p.substr(1), n.substr(i))) return true;
    }
    return false;
  }
  if (n.empty()) return false;
  if (p[0] != '?' && p[0] != n[0]) return false;
  return reference_match(p.substr(1), n.substr(1));
}

// Makes a record from the path text alone; the disk is not touched and the path need not exist.
// The name is what follows the last slash. For a path without one, rfind gives npos, npos + 1
// wraps to 0, and the whole text is the name. The fixed time is nonzero because 0 would be
// labelled as an unknown date.
kestrav::file_guard::FileInfo file_at(const std::string& path, std::uint64_t size = 0) {
  kestrav::file_guard::FileInfo f;
  f.path = path;
  f.name = path.substr(path.rfind('/') + 1);
  f.extension = kestrav::file_guard::extension_of(f.name);
  f.size = size;
  f.modified = 1'700'000'000;
  return f;
}

}  // namespace

// Pins the two accepted spellings of a request record, an object with named fields and an array
// with fields by position, and the exact refusal texts. The texts are compared whole, because the
// scan command passes them on after its own "invalid args" prefix.
TEST(OrganizerRecords, ReadsObjectsAndArraysWithTheFixedMessages) {
  auto ok = org::read_scan_request(
      parse(R"({"path":"/p","dimensions":[{"dimension_type":"size","config":null},["date",{"granularity":"year"}]],)"
            R"("filter":{"exclude_dirs":["a"],"min_size":null,"include_glob":null},"other":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->path, "/p");
  ASSERT_EQ(ok->dimensions.size(), 2u);
  // The first dimension gives a null config, and it reads the same as an absent one. The filter's
  // null `min_size` and `include_glob` and the unknown field "other" are accepted as well, while
  // the table below shows that null is refused for `recursive`, `filter` and the list fields.
  EXPECT_FALSE(ok->dimensions[0].config);
  EXPECT_EQ(ok->dimensions[1].dimension_type, "date");
  EXPECT_TRUE(ok->recursive);
  EXPECT_EQ(ok->filter.exclude_dirs, std::vector<std::string>{"a"});

  // In the array form the trailing fields may be left out and take their defaults: two elements
  // are enough here and `recursive` becomes true. One element is refused further down, since
  // `dimensions` has no default.
  auto as_array = org::read_scan_request(parse(R"(["/f",[]])"));
  ASSERT_TRUE(as_array) << as_array.error();
  EXPECT_EQ(as_array->path, "/f");
  EXPECT_TRUE(as_array->recursive);

  struct Case {
    std::string input;
    std::string message;
  };
  // Each input holds one fault, so the expected text belongs to that fault and does not depend on
  // the order of the checks. Absent and null are told apart: without `dimensions` the answer is
  // "missing field", with null in it "invalid type".
  const std::vector<Case> refused = {
      {R"({"path":"/a","path":"/b","dimensions":[]})", "duplicate field `path`"},
      {R"({"dimensions":[]})", "missing field `path`"},
      {R"({"path":"/a"})", "missing field `dimensions`"},
      {R"({"path":"/a","dimensions":null})", "invalid type: null, expected a sequence"},
      {R"({"path":"/a","dimensions":[],"recursive":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"/a","dimensions":[],"filter":null})", "invalid type: null, expected struct OrganizeFilter"},
      {R"({"path":"/a","dimensions":[],"filter":{"min_size":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"/a","dimensions":[],"filter":{"max_size":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"/a","dimensions":[],"filter":{"exclude_dirs":["a",1]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"path":"/a","dimensions":[],"filter":{"exclude_extensions":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"path":"/a","dimensions":[["size"]]})",
       "invalid length 1, expected struct OrganizeDimension with 2 elements"},
      {R"({"path":"/a","dimensions":[["size",null,1]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"path":"/a","dimensions":[{"config":{}}]})", "missing field `dimension_type`"},
      {R"({"path":"/a","dimensions":[5]})", "invalid type: integer `5`, expected struct OrganizeDimension"},
      {R"("x")", "invalid type: string \"x\", expected struct OrganizeScanRequest"},
      {R"(["/a"])", "invalid length 1, expected struct OrganizeScanRequest with 4 elements"},
  };
  for (const auto& c : refused) {
    auto r = org::read_scan_request(parse(c.input));
    // This has to be an ASSERT: reading the error of a result that holds a value would be invalid,
    // so an input accepted by mistake must end the test before the next line.
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }
}

// Compares the matcher with the recursive reference above on short pairs, so the table lists
// inputs only and the expected answer is computed. Pairs that must not match stand next to pairs
// that must, for example "a?c" with "abc", "ac" and "abbc".
TEST(OrganizerWildcard, AgreesWithTheSuffixRuleAndStaysLinear) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"*.txt", "notes.txt"},
      {"*.txt", "notes.txt.bak"},
      {"a?c", "abc"},
      {"a?c", "ac"},
      {"a?c", "abbc"},
      {"*", ""},
      {"*", "anything"},
      {"", ""},
      {"", "a"},
      {"???", "中"},
      {"?", "中"},
      {"[ab]", "[ab]"},
      {"[ab]", "a"},
      {"*a*b", "xaxxb"},
      {"*a*b", "xaxxbx"},
      {"a*", "a"},
      {"**b", "ab"},
      {"*?*", ""},
      {"*?*", "x"},
      {"x*y*z", "xyz"},
      {"x*y*z", "xzy"},
      {"*ab*ab", "abxabab"},
      {"?*?", "a"},
      {"a*b*c*", "aXbYcZ"},
  };
  for (const auto& [pattern, name] : cases) {
    EXPECT_EQ(org::wildcard_match(pattern, name), reference_match(pattern, name)) << pattern << " ~ " << name;
  }
  // Fixed expectations for the byte rule, beside the comparison above: if the matcher and the
  // reference both counted characters they would still agree with each other. The character takes
  // three bytes in UTF-8, so three question marks match it and one does not.
  EXPECT_TRUE(org::wildcard_match("???", "中"));
  EXPECT_FALSE(org::wildcard_match("?", "中"));
  // The suffix rule takes exponential time here; the matcher answers at once.
  EXPECT_FALSE(org::wildcard_match("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

TEST(OrganizerFilter, EachTestInTurn) {
  // Goes the way a request goes, from JSON through read_filter to compile_organize_filter, so
  // trimming, case folding and the treatment of blank entries are tested together with the
  // comparison itself.
  auto compile = [](const std::string& filter_json) {
    auto f = org::read_filter(parse(filter_json));
    EXPECT_TRUE(f) << filter_json;
    return org::compile_organize_filter(*f);
  };
  struct Case {
    std::string filter;
    std::string path;
    std::uint64_t size;
    bool passes;
  };
  // Both size limits are inclusive, so 5 to 5 passes exactly size 5, and a minimum above the
  // maximum passes nothing. An excluded extension is compared with the part after the last dot
  // only: "png" does not stop "archive.tar.png.txt", and "tar.gz" matches no file. An excluded
  // folder name is compared with each whole component of the path, the file's own name included,
  // which is why "/home/me/docs/temp" is dropped while "tmp" passes.
  const std::vector<Case> cases = {
      {R"({})", "/x/a.txt", 5, true},
      {R"({"exclude_dirs":["  "],"exclude_extensions":[" "],"include_glob":"  "})", "/x/a.txt", 5, true},
      {R"({"min_size":5,"max_size":5})", "/x/a", 5, true},
      {R"({"min_size":5,"max_size":5})", "/x/a", 4, false},
      {R"({"min_size":5,"max_size":5})", "/x/a", 6, false},
      {R"({"min_size":6,"max_size":5})", "/x/a", 5, false},
      {R"({"exclude_extensions":[".JPG"," png "]})", "/x/photo.jpg", 1, false},
      {R"({"exclude_extensions":[".JPG"," png "]})", "/x/a.PNG", 1, false},
      {R"({"exclude_extensions":["..jpg"]})", "/x/b.jpg", 1, false},
      {R"({"exclude_extensions":[".JPG"," png "]})", "/x/jpg", 1, true},
      {R"({"exclude_extensions":[".JPG"," png "]})", "/x/archive.tar.png.txt", 1, true},
      {R"({"exclude_extensions":["tar.gz"]})", "/x/a.tar.gz", 1, true},
      {R"({"exclude_dirs":["Temp"]})", "/home/me/TEMP/a.txt", 1, false},
      {R"({"exclude_dirs":["Temp"]})", "/home/me/docs/temp", 1, false},
      {R"({"exclude_dirs":["Temp"]})", "/Temp/Docs/a.txt", 1, false},
      {R"({"exclude_dirs":["Temp"]})", "/home/me/tmp/b.txt", 1, true},
      {R"({"exclude_dirs":["ÄRGER"]})", "/x/ärger/a", 1, false},
      {R"({"include_glob":"*.TXT"})", "/x/notes.txt", 1, true},
      {R"({"include_glob":"*.TXT"})", "/x/Notes.Txt", 1, true},
      {R"({"include_glob":"*.TXT"})", "/x/notes.md", 1, false},
      {R"({"include_glob":"a?c"})", "/x/ABC", 1, true},
  };
  for (const auto& c : cases) {
    auto compiled = compile(c.filter);
    EXPECT_EQ(org::passes_organize_filter(compiled, file_at(c.path, c.size)), c.passes) << c.filter << " " << c.path;
  }
  // A filter whose entries are blank after trimming counts as no filter at all, the same as an
  // empty object.
  EXPECT_FALSE(compile("{}").active);
  EXPECT_FALSE(compile(R"({"exclude_dirs":["  "]})").active);
}

// Without usable buckets the limits are: below 1 MiB small, up to and including 100 MiB medium,
// above that large. Custom buckets replace these limits, and a file goes to the bucket with the
// smallest limit that holds it, so the order in the request does not matter.
TEST(OrganizerClassify, SizeLabelsAndBuckets) {
  constexpr std::uint64_t MiB = 1'048'576;
  struct Case {
    std::string config;
    std::uint64_t size;
    std::string label;
  };
  const std::string tiny_big = R"({"buckets":[{"name":"big","max_mb":0},{"name":"  tiny ","max_mb":1}]})";
  const std::string a_b = R"({"buckets":[{"name":"a","max_mb":1},{"name":"b","max_mb":10}]})";
  const std::string b_a = R"({"buckets":[{"name":"b","max_mb":10},{"name":"a","max_mb":1}]})";
  // In `tiny_big` the limit 0 means no limit: exactly 1 MiB is still "tiny" (its name trimmed),
  // one byte more is "big". In `a_b` a file of 20 MiB exceeds both limits and goes to the largest
  // bucket. A limit of 0.5 is 524288 bytes, inclusive. A limit of 1e300 has to clamp, not
  // overflow, so that the largest 64-bit size still fits. Entries without a usable name are
  // ignored, and when none is left the built-in limits apply.
  const std::vector<Case> cases = {
      {"null", 0, "small"},
      {"null", MiB - 1, "small"},
      {"null", MiB, "medium"},
      {"null", 100 * MiB, "medium"},
      {"null", 100 * MiB + 1, "large"},
      {tiny_big, MiB, "tiny"},
      {tiny_big, MiB + 1, "big"},
      {a_b, 20 * MiB, "b"},
      {a_b, 2 * MiB, "b"},
      {b_a, 2 * MiB, "b"},
      {b_a, MiB, "a"},
      {R"({"buckets":[{"name":"half","max_mb":0.5},{"name":"rest"}]})", MiB / 2, "half"},
      {R"({"buckets":[{"name":"half","max_mb":0.5},{"name":"rest"}]})", MiB / 2 + 1, "rest"},
      {R"({"buckets":[{"name":"  "},{"max_mb":3},5]})", MiB, "medium"},
      {R"({"buckets":[{"name":"neg","max_mb":-2},{"name":"one","max_mb":1}]})", 0, "one"},
      {R"({"buckets":[{"name":"huge","max_mb":1e300}]})", UINT64_MAX, "huge"},
      {R"({"buckets":"x"})", 0, "small"},
  };
  for (const auto& c : cases) {
    std::optional<Json> config;
    // The text "null" in the table stands for no config at all; it is not parsed, so what is
    // tested is an empty optional and not a Json null.
    if (c.config != "null") config = parse(c.config);
    EXPECT_EQ(org::size_label(c.size, config), c.label) << c.config << " " << c.size;
  }
}

TEST(OrganizerClassify, DateOptionsAndLabels) {
  // Labels are made in local time, so the zone is fixed to UTC. In a zone east of Greenwich the
  // instant for midnight on 1 January would stay in 2019, but west of it the label would become
  // "2018-Q4".
  TimeZone utc("UTC");
  struct OptionCase {
    std::string config;
    std::string granularity;
    std::uint32_t older;
    std::string error;
  };
  // A value of the wrong kind falls back to its default, "year-month" and 5, while a granularity
  // given as text must be one that is known, or the request is refused. A count of years too large
  // for 32 bits is clamped to 4294967295, not wrapped. An empty error text in the table marks a
  // case that succeeds.
  const std::vector<OptionCase> options = {
      {"null", "year-month", 5, ""},
      {R"({"granularity":"year","older_than_years":0})", "year", 0, ""},
      {R"({"granularity":3,"older_than_years":-1})", "year-month", 5, ""},
      {R"({"granularity":null,"older_than_years":1.5})", "year-month", 5, ""},
      {R"({"older_than_years":99999999999})", "year-month", 4294967295u, ""},
      {R"({"granularity":"week"})", "", 0, "INVALID_GRANULARITY: week"},
      {R"({"granularity":"month"})", "", 0, "INVALID_GRANULARITY: month"},
  };
  for (const auto& c : options) {
    std::optional<Json> config;
    if (c.config != "null") config = parse(c.config);
    auto r = org::parse_date_options(config);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.config;
      EXPECT_EQ(r->granularity, c.granularity) << c.config;
      EXPECT_EQ(r->older_than_years, c.older) << c.config;
    } else {
      ASSERT_FALSE(r) << c.config;
      EXPECT_EQ(r.error(), c.error);
    }
  }

  const std::int64_t jul_4_2019 = 1'562'265'000;  // 2019-07-04 18:30:00 UTC
  const std::int64_t nov_2_2024 = 1'730'505'600;  // 2024-11-02
  struct LabelCase {
    std::int64_t ts;
    std::string granularity;
    std::uint32_t older;
    int year_now;
    std::string label;
  };
  // A file is old when its year is below the current year minus the limit: with 2026 and 5 the
  // border is 2021, so 2019 is old, and with 2024 it is 2019, so 2019 is not. A limit of 0 turns
  // the test off. For 4294967295 the unsigned subtraction wraps to 2027, and 2024 falls below
  // that. An instant of 0 means the time is not known.
  const std::vector<LabelCase> labels = {
      {jul_4_2019, "year-month", 0, 2026, "2019-07"},
      {jul_4_2019, "year", 0, 2026, "2019"},
      {jul_4_2019, "year-month-day", 0, 2026, "2019-07-04"},
      {jul_4_2019, "year-quarter", 0, 2026, "2019-Q3"},
      {1'546'300'800, "year-quarter", 0, 2026, "2019-Q1"},  // 1 January
      {nov_2_2024, "year-quarter", 0, 2026, "2024-Q4"},
      {jul_4_2019, "year-month", 5, 2026, "older-than-5y"},               // 2019 < 2021
      {jul_4_2019, "year-month", 5, 2024, "2019-07"},                     // 2019 is not < 2019
      {nov_2_2024, "year", 4294967295u, 2026, "older-than-4294967295y"},  // the limit wraps
      {0, "year-month", 5, 2026, "unknown-date"},
  };
  for (const auto& c : labels) {
    org::DateOptions o{c.granularity, c.older};
    EXPECT_EQ(org::date_label(c.ts, o, c.year_now), c.label) << c.ts << " " << c.granularity;
  }
}

TEST(OrganizerClassify, CaptureTimeTexts) {
  {
    // The inner block ends this object before the Berlin one is made, so the two settings do not
    // overlap and the restored value is the one from before the test.
    TimeZone utc("UTC");
    struct Case {
      std::string text;
      std::optional<std::int64_t> instant;
    };
    // Separators are interchangeable and a missing time of day reads as midnight: 1562198400 is
    // 66600 seconds, or 18.5 hours, before 1562265000. A date without a day is refused, and so is
    // a day, hour or minute that does not exist, rather than being carried over into the next one
    // as mktime would do.
    const std::vector<Case> cases = {
        {"2019:07:04 18:30:00", 1'562'265'000},
        {"2019-07-04T18:30:00", 1'562'265'000},
        {"2019/07/04", 1'562'198'400},
        {"+2019:07:x:04 18:30", 1'562'265'000},  // unreadable pieces are skipped
        {"2019:07", std::nullopt},               // year and month only
        {"2019:02:29 00:00:00", std::nullopt},   // no such day
        {"2020:02:29 00:00:00", 1'582'934'400},
        {"2019:07:04 24:00:00", std::nullopt},
        {"2019:07:04 18:60:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(org::parse_capture_time(c.text), c.instant) << c.text;
  }
  TimeZone berlin("Europe/Berlin");
  // The text has no zone, so it is read in the local one: two hours ahead of UTC makes the instant
  // 7200 seconds smaller than in the UTC table. A local time that occurs zero times or twice has
  // no single instant and gives no result. One hour after the repeated hour the answer is definite
  // again, now with UTC+1.
  EXPECT_EQ(org::parse_capture_time("2019:07:04 18:30:00"), 1'562'257'800);  // CEST, UTC+2
  EXPECT_EQ(org::parse_capture_time("2024:03:31 02:30:00"), std::nullopt);   // skipped by the clocks
  EXPECT_EQ(org::parse_capture_time("2024:10:27 02:30:00"), std::nullopt);   // shown twice
  EXPECT_EQ(org::parse_capture_time("2024:10:27 03:30:00"), 1'729'996'200);
}

TEST(OrganizerClassify, ExtensionSensitiveUnknownAndAll) {
  // The dimensions go through the request reader, so a case can be written as the JSON a client
  // sends. The record has size 10, which is why the size dimension in the last case answers
  // "small", and the year is fixed so that the result does not depend on the day of the run.
  auto classify = [](const std::string& path, const std::string& dims_json) {
    auto req = org::read_scan_request(parse(R"({"path":"/","dimensions":)" + dims_json + "}"));
    EXPECT_TRUE(req) << dims_json;
    return org::classify_file(file_at(path, 10), path, req->dimensions, 2026);
  };
  using Labels = std::optional<std::vector<std::string>>;
  // Both entries name the same extension, " .TXT" after trimming, dropping the dot and folding the
  // case. The expected label is "a", so the categories are tried in the order of their names and
  // not in the order they were written.
  const std::string map_ba = R"([{"dimension_type":"extension","config":{"custom_map":{"b":["txt"],"a":[" .TXT"]}}}])";
  struct Case {
    std::string path;
    std::string dims;
    Labels labels;
  };
  // No dimension gives the single label "all". A "sensitive" dimension that finds nothing drops
  // the file (nullopt) whatever its position in the list. Keywords are sought anywhere in the
  // name, as "spinach" shows. The empty extension in a custom map matches "name." but not "a.txt",
  // which goes on to the built-in groups. Dimension types are compared with their case, so
  // "Extension" is an unknown one and becomes part of its own label.
  const std::vector<Case> cases = {
      {"/x/a.txt", "[]", Labels{{"all"}}},
      {"/x/a.txt", R"([{"dimension_type":"extension"}])", Labels{{"documents"}}},
      {"/x/a.JPEG", R"([{"dimension_type":"extension"}])", Labels{{"images"}}},
      {"/x/README", R"([{"dimension_type":"extension"}])", Labels{{"others"}}},
      {"/x/name.", R"([{"dimension_type":"extension"}])", Labels{{"others"}}},
      {"/x/a.verylongext", R"([{"dimension_type":"extension"}])", Labels{{"others"}}},
      {"/x/a.txt", map_ba, Labels{{"a"}}},
      {"/x/photo.jpg", R"([{"dimension_type":"extension","config":{"custom_map":{"pics":[".JPG"]}}}])",
       Labels{{"pics"}}},
      {"/x/name.", R"([{"dimension_type":"extension","config":{"custom_map":{"dots":[""]}}}])", Labels{{"dots"}}},
      {"/x/a.txt", R"([{"dimension_type":"extension","config":{"custom_map":{"dots":[""]}}}])", Labels{{"documents"}}},
      {"/x/a.txt", R"([{"dimension_type":"Extension"}])", Labels{{"unknown_Extension"}}},
      {"/x/MyPassword.txt", R"([{"dimension_type":"sensitive"}])", Labels{{"sensitive"}}},
      {"/x/spinach.txt", R"([{"dimension_type":"sensitive"}])", Labels{{"sensitive"}}},
      {"/x/我的身份证.png", R"([{"dimension_type":"sensitive"}])", Labels{{"sensitive"}}},
      {"/x/holiday.jpg", R"([{"dimension_type":"sensitive"},{"dimension_type":"extension"}])", std::nullopt},
      {"/x/holiday.jpg", R"([{"dimension_type":"extension"},{"dimension_type":"sensitive"}])", std::nullopt},
      {"/x/token.txt", R"([{"dimension_type":"sensitive"},{"dimension_type":"sensitive"}])",
       Labels{{"sensitive", "sensitive"}}},
      {"/x/holiday.jpg", R"([{"dimension_type":"sensitive","config":{"keywords":["HOLI"," "]}}])",
       Labels{{"sensitive"}}},
      // Blank or non-text keywords only: the built-in list applies.
      {"/x/holiday.jpg", R"([{"dimension_type":"sensitive","config":{"keywords":[" ",3]}}])", std::nullopt},
      {"/x/a b.jpg", R"([{"dimension_type":"sensitive","config":{"keywords":[" b"]}}])", Labels{{"sensitive"}}},
      {"/x/a.png", R"([{"dimension_type":"extension"},{"dimension_type":"size"}])", Labels{{"images", "small"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path, c.dims), c.labels) << c.path << " " << c.dims;
}

// The steps run once and in order: trim blanks, drop trailing dots, trim again. So "x. ." loses
// its last dot and then the blank, and keeps the dot in front of it. Forbidden characters and
// control bytes each become an underscore, but a slash or backslash refuses the whole text, since
// a label must stay one folder name. "CON" passes unchanged. The wide blank U+3000 is trimmed like
// an ordinary one.
TEST(OrganizerClassify, SanitizePathSegment) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a:b", "a_b"},
      {"  x. ", "x"},
      {"x. .", "x."},
      {"...", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"CON", "CON"},
      {"q?*<>|\"\x01", "q_______"},
      {"\u3000图片\u3000", "图片"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(org::sanitize_path_segment(in), out) << in;
}

// One tree holds an example of each kind of entry the walk meets, and the three listings differ
// only in the flags. The links, the pipe and the content behind `link-dir` are missing from all
// three; following that link would list c.md a second time.
TEST(OrganizerWalk, ListsRegularFilesWithHiddenLinksAndDepthRules) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  write_file(dir / "b.txt", "bb");
  write_file(dir / ".env", "x");
  fs::create_directories(dir / ".git");
  write_file(dir / ".git" / "x", "x");
  fs::create_directories(dir / "sub" / "deeper");
  write_file(dir / "sub" / "deeper" / "c.md", "c");
  write_file(dir / "a.JPG", "a");
  write_file(dir / "old", "");
  // A time before 1970 is negative. The walk reports it as 0, which the date label takes for
  // unknown; the check on files[2] below depends on this.
  set_times(dir / "old", -1000, -1000);
  fs::create_symlink(dir / "b.txt", dir / "link.txt");
  fs::create_directory_symlink(dir / "sub", dir / "link-dir");
  // Opening a pipe for reading waits for a writer, so a walk that opened this entry as if it were
  // a file would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  // Returns the paths without the scratch folder's prefix and in the walk's own order, unsorted,
  // because that order is part of what is tested. A fresh walk object per call matters: the
  // function appends to the one it is given.
  auto names = [&](bool recursive, bool skip_hidden) {
    org::OrganizeWalk walk;
    org::walk_organize_tree(root, walk, recursive, skip_hidden);
    std::vector<std::string> out;
    for (const auto& f : walk.files) out.push_back(f.info.path.substr(root.size()));
    EXPECT_TRUE(walk.errors.empty());
    return out;
  };
  EXPECT_EQ(names(true, true), (std::vector<std::string>{"/a.JPG", "/b.txt", "/old", "/sub/deeper/c.md"}));
  EXPECT_EQ(names(true, false),
            (std::vector<std::string>{"/.env", "/.git/x", "/a.JPG", "/b.txt", "/old", "/sub/deeper/c.md"}));
  // Without recursion the walk does not enter `.git` even though hidden entries are wanted, so
  // `.env` is listed and `.git/x` is not.
  EXPECT_EQ(names(false, false), (std::vector<std::string>{"/.env", "/a.JPG", "/b.txt", "/old"}));

  org::OrganizeWalk walk;
  org::walk_organize_tree(root, walk, false, true);
  // The index checks below rest on the order a.JPG, b.txt, old. `files[0]` shows that the
  // extension is lower-cased while the name keeps its case, and `files[2]` is a name without a
  // dot, whose extension is absent rather than empty.
  ASSERT_EQ(walk.files.size(), 3u);
  const auto& jpg = walk.files[0].info;
  EXPECT_EQ(jpg.name, "a.JPG");
  EXPECT_EQ(jpg.extension, "jpg");
  EXPECT_EQ(jpg.size, 1u);
  EXPECT_EQ(walk.files[2].info.modified, 0);
  EXPECT_EQ(walk.files[2].info.extension, std::nullopt);
  // Only the last component decides whether an entry is hidden. A visible file under a hidden
  // parent is kept out because the walk does not enter that parent, not by this function.
  EXPECT_TRUE(org::is_hidden_entry("/a/.git"));
  EXPECT_FALSE(org::is_hidden_entry("/.a/git"));
}

TEST(OrganizerWalk, ErrorTextsForFoldersItCannotList) {
  ScratchDir dir;
  write_file(dir / "file", "x");
  org::OrganizeWalk walk;
  // Both walks append to the same object, so the two errors stand side by side in call order. A
  // root that is a plain file is an error of its own, "Not a directory", and not a walk of one
  // file.
  org::walk_organize_tree((dir / "missing").string(), walk, true, false);
  org::walk_organize_tree((dir / "file").string(), walk, true, false);
  ASSERT_EQ(walk.errors.size(), 2u);
  EXPECT_EQ(walk.errors[0], " " + (dir / "missing").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(walk.errors[1], " " + (dir / "file").string() + ": Not a directory (os error 20)");
  // The line for the error stream puts the count first and then the texts as a JSON array, so a
  // quote inside a path is escaped and the line can still be read back.
  EXPECT_EQ(org::walk_errors_line({"a", "b\"c"}), " (2 ): [\"a\", \"b\\\"c\"]\n");
}

TEST(OrganizerCaptureDate, ReadsJpegTiffAndHeifWithoutTouchingAccessTimes) {
  ScratchDir dir;
  write_file(dir / "photo.jpg", jpeg_with_date("2019:07:04 18:30:00"));
  write_file(dir / "scan.tif", tiff_with_date("2018:01:02 03:04:05"));
  write_file(dir / "phone.heic", heif_with_date("2019:07:04 18:30:00"));
  write_file(dir / "plain.png", "\x89PNG\r\n\x1a\n");
  write_file(dir / "empty.jpg", "");
  // The first 120 bytes keep `ftyp` and `meta` whole and end five bytes into the `mdat` payload.
  // The location entry is therefore valid but points at byte 152, past the end of the file, and
  // the reader has to answer "no date" instead of reading beyond it.
  write_file(dir / "broken.heic", heif_with_date("2019:07:04 18:30:00").substr(0, 120));
  // The access time is set older than the modification time on purpose. Linux mounts with relatime
  // refresh an access time that is not newer than the modification time, so an ordinary read would
  // change it and the check at the end would notice.
  for (const char* name : {"photo.jpg", "phone.heic"}) set_times(dir / name, 1'720'000'000, 1'600'000'000);

  EXPECT_EQ(org::read_capture_text((dir / "photo.jpg").string()), "2019:07:04 18:30:00");
  EXPECT_EQ(org::read_capture_text((dir / "scan.tif").string()), "2018:01:02 03:04:05");
  EXPECT_EQ(org::read_capture_text((dir / "phone.heic").string()), "2019:07:04 18:30:00");
  // No photo date is an ordinary answer here: an image without Exif, an empty file, a cut one and
  // a missing one all give an empty optional and no error.
  EXPECT_EQ(org::read_capture_text((dir / "plain.png").string()), std::nullopt);
  EXPECT_EQ(org::read_capture_text((dir / "empty.jpg").string()), std::nullopt);
  EXPECT_EQ(org::read_capture_text((dir / "broken.heic").string()), std::nullopt);
  EXPECT_EQ(org::read_capture_text((dir / "missing.jpg").string()), std::nullopt);
  for (const char* name : {"photo.jpg", "phone.heic"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1'600'000'000) << name;
  }
}

// ---- the command ----

namespace {

// Sends the request under the key the command expects and returns the parsed answer. A failed call
// is reported with its raw text but does not stop the test, so callers get whatever value came
// back.
TJson scan(const Program& p, const TJson& request) {
  auto r = p.call_json("organize_scan", TJson{{"request", request}});
  EXPECT_TRUE(r.ok()) << r.raw;
  return r.value;
}

// The labels are made inside the started program, so the zone has to go into its environment; a
// TimeZone object would be a setting of the test's own process.
ProgramOptions in_utc() {
  ProgramOptions o;
  o.env["TZ"] = "UTC";
  return o;
}

}  // namespace

// A group lists at most 200 files and gives the true count beside them, so 450 files make a cut
// list. The counters at the top of the answer stay at 450: the limit cuts what is shown, not what
// is counted.
TEST(OrganizeScan, GroupsCountsAndTruncates) {
  Program p(in_utc());
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  // The zero-padded numbers make byte order and number order the same, which is why entry 199 must
  // be p199.jpg. Without the padding p10 would sort before p2.
  for (int i = 0; i < 450; ++i) write_file(dir / fmt::format("p{:03}.jpg", i), "");
  auto r = scan(p, {{"path", f}, {"dimensions", TJson::array({{{"dimension_type", "extension"}}})}});
  ASSERT_EQ(r["preview"].size(), 1u);
  const auto& g = r["preview"][0];
  EXPECT_EQ(g["category"], "images");
  EXPECT_EQ(g["files"].size(), 200u);
  EXPECT_EQ(g["files"][0]["name"], "p000.jpg");
  EXPECT_EQ(g["files"][199]["name"], "p199.jpg");
  EXPECT_EQ(g["total_count"], 450);
  EXPECT_EQ(g["truncated"], true);
  EXPECT_EQ(r["has_truncated"], true);
  EXPECT_EQ(r["total_files"], 450);
  EXPECT_EQ(r["scanned_files"], 450);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // The order of the keys is checked because it is part of the answer's text. TJson hands the
  // items back in the order of the document, so a change in the program's writing order shows
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"preview", "total_files", "has_truncated", "scanned_files"}));
  keys.clear();
  for (const auto& [k, v] : g.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "files", "total_count", "total_size", "truncated"}));
}

TEST(OrganizeScan, CategoriesSortByBytesAndSensitiveDropsCount) {
  Program p(in_utc());
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  write_file(dir / "big.png", std::string(2 * 1024 * 1024, 'x'));
  write_file(dir / "a.png", "x");
  write_file(dir / "b.3ds", "x");
  write_file(dir / "holiday.txt", "x");
  auto r = scan(p, {{"path", f},
                    {"dimensions", TJson::array({{{"dimension_type", "extension"}}, {{"dimension_type", "size"}}})}});
  std::vector<std::string> categories;
  for (const auto& g : r["preview"]) categories.push_back(g["category"]);
  // Groups come in byte order of their names, so the digit of "3d" stands before the letters and
  // "images/medium" before "images/small". Size does not matter: the 2 MiB group is third.
  EXPECT_EQ(categories, (std::vector<std::string>{"3d/small", "documents/small", "images/medium", "images/small"}));
  EXPECT_EQ(r["preview"][2]["total_size"], 2 * 1024 * 1024);
  EXPECT_EQ(r["has_truncated"], false);

  // A file the sensitive dimension drops has already passed the filter, so it counts in
  // `total_files` although no group shows it. This is the difference to the last request of this
  // test, where the filter removes the files first and `total_files` is 0.
  auto none = scan(p, {{"path", f}, {"dimensions", TJson::array({{{"dimension_type", "sensitive"}}})}});
  EXPECT_TRUE(none["preview"].empty());
  EXPECT_EQ(none["total_files"], 4);
  EXPECT_EQ(none["scanned_files"], 4);

  auto all = scan(p, TJson::array({f, TJson::array()}));
  ASSERT_EQ(all["preview"].size(), 1u);
  EXPECT_EQ(all["preview"][0]["category"], "all");
  EXPECT_EQ(all["preview"][0]["total_count"], 4);

  auto nothing = scan(p, {{"path", f}, {"dimensions", TJson::array()}, {"filter", {{"min_size", 1u << 30}}}});
  EXPECT_TRUE(nothing["preview"].empty());
  EXPECT_EQ(nothing["total_files"], 0);
  EXPECT_EQ(nothing["has_truncated"], false);
}

TEST(OrganizeScan, RefusalsComeBeforeTheDisk) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  write_file(dir / "file.txt", "x");
  struct Case {
    std::string body;
    std::string error;  // exact, or a part of it when it starts with '~'
  };
  // The first body has both a missing folder and a bad granularity and expects the granularity
  // error, which fixes the order of the checks: options first, then the disk. The bodies are raw
  // text because a duplicate key, as in the fourth one, cannot be held by a JSON object built in
  // code.
  const std::vector<Case> cases = {
      {R"({"request":{"path":")" + f +
           R"(/missing","dimensions":[{"dimension_type":"date","config":{"granularity":"week"}}]}})",
       "INVALID_GRANULARITY: week"},
      {R"({"request":{"path":")" + f + R"(/missing","dimensions":[]}})", "PATH_NOT_FOUND: " + f + "/missing"},
      {R"({"request":{"path":")" + f + R"(/file.txt","dimensions":[]}})", "PATH_NOT_DIRECTORY: " + f + "/file.txt"},
      {R"({"request":{"path":"a","path":"b","dimensions":[]}})",
       "invalid args `request` for command `organize_scan`: duplicate field `path`"},
      {R"({})", "~request"},
  };
  for (const auto& c : cases) {
    auto r = p.call("organize_scan", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    if (c.error.starts_with('~')) {
      EXPECT_NE(r.error().find(c.error.substr(1)), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST(OrganizeScan, ExcludedFoldersLinksAndHiddenFiles) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  fs::create_directories(dir / "TEMP");
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / ".git");
  write_file(dir / "TEMP" / "a.txt", "x");
  // `TEMP` and `temp` stand in one folder, so the test needs a file system that tells case apart.
  // The excluded name "Temp" has to catch both, the folder with its content and the plain file.
  write_file(dir / "temp", "x");
  write_file(dir / "tmp" / "b.txt", "x");
  write_file(dir / ".git" / "x", "x");
  fs::create_symlink(dir / "tmp" / "b.txt", dir / "link.txt");
  fs::create_directory_symlink(dir / "tmp", dir / "link-dir");

  // Gathers the paths of all groups, cuts the scratch prefix and sorts them, so the expectations
  // do not depend on how the files were grouped.
  auto paths = [&](const TJson& request) {
    std::vector<std::string> out;
    const TJson answer = scan(p, request);
    for (const auto& g : answer["preview"]) {
      for (const auto& file : g["files"]) out.push_back(file["path"].get<std::string>().substr(f.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  TJson request = {{"path", f}, {"dimensions", TJson::array()}, {"filter", {{"exclude_dirs", {"Temp"}}}}};
  EXPECT_EQ(paths(request), (std::vector<std::string>{"/tmp/b.txt"}));
  request.erase("filter");
  EXPECT_EQ(paths(request), (std::vector<std::string>{"/TEMP/a.txt", "/temp", "/tmp/b.txt"}));
  // The setting belongs to the running program and not to the request, so the same request gives
  // one more file afterwards. Until this call the program leaves hidden entries out.
  ASSERT_TRUE(p.call("set_skip_hidden_files", R"({"skip":false})").ok());
  EXPECT_EQ(paths(request), (std::vector<std::string>{"/.git/x", "/TEMP/a.txt", "/temp", "/tmp/b.txt"}));
}

TEST(OrganizeScan, DatesFromExifFallBackToTheModificationMonth) {
  Program p(in_utc());
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  write_file(dir / "photo.jpg", jpeg_with_date("2019:07:04 18:30:00"));
  write_file(dir / "phone.heic", heif_with_date("2019:07:04 18:30:00"));
  write_file(dir / "plain.png", "\x89PNG\r\n\x1a\n");
  // The modification month, May 2024, is deliberately different from the photo date, July 2019.
  // The category therefore tells which source was used for each file.
  const std::int64_t may_2024 = 1'715'000'000;  // 2024-05-06 UTC
  for (const char* name : {"photo.jpg", "phone.heic", "plain.png"}) set_times(dir / name, may_2024, 1'600'000'000);
  // A limit of 0 turns the "older than" group off. With the default of 5 years the 2019 photos
  // would end up in that group and the month could not be seen.
  TJson dimension = {{"dimension_type", "date"}, {"config", {{"source", "exif"}, {"older_than_years", 0}}}};
  auto r = scan(p, {{"path", f}, {"dimensions", TJson::array({dimension})}});
  std::map<std::string, std::string> month_of;
  for (const auto& g : r["preview"]) {
    for (const auto& file : g["files"]) month_of[file["name"]] = g["category"];
  }
  EXPECT_EQ(month_of["photo.jpg"], "2019-07");
  EXPECT_EQ(month_of["phone.heic"], "2019-07");
  EXPECT_EQ(month_of["plain.png"], "2024-05");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "photo.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1'600'000'000);
}

TEST(OrganizeScan, AnUnreadableSubfolderGoesToTheErrorStreamOnly) {
  // The kernel lets root read a folder whatever its permission bits say, so the error this test
  // waits for would not occur.
  if (kestrav::testing::running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  fs::create_directories(dir / "locked");
  write_file(dir / "locked" / "a.txt", "x");
  write_file(dir / "b.txt", "x");
  fs::permissions(dir / "locked", fs::perms::none);
  auto r = scan(p, {{"path", dir.path().string()}, {"dimensions", TJson::array()}});
  // The permissions go back before the checks, so that the scratch folder can be removed even when
  // one of them fails. The scan helper uses non-fatal checks, so this line is reached after a
  // failed call too.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(r["total_files"], 1);
  EXPECT_NE(p.stderr_text().find(" (1 ): [\": " + (dir / "locked").string() + "\"]"), std::string::npos)
      << p.stderr_text();
}

// ---- the move task ----

namespace {

// What one run left behind. The run state holds a pointer to `app`, so the object is created on
// the heap before the run and does not move afterwards; `events` is filled from the app's record
// once the run is over.
struct TaskRun {
  kestrav::testing::FakeApp app{false};
  org::RunResult result;
  std::vector<TJson> events;
};

// Reads the file's record at this moment, like a walk that has just seen it. It sets no device or
// inode, so tests that need the identity of the walked file use the other helper further down.
org::WalkedFile walked(const fs::path& path) {
  auto info = kestrav::file_guard::file_info_for(path);
  EXPECT_TRUE(info) << path;
  return org::WalkedFile{*info, path.string()};
}

// Builds a run state by hand, groups by extension unless told otherwise, and calls the task
// directly in this thread, so the result is complete when the function returns. The order is what
// matters: the files are recorded first, then `adjust` runs, then the moves start.
std::unique_ptr<TaskRun> run_task(const std::vector<fs::path>& files, const fs::path& output,
                                  const std::string& strategy, const std::string& source = "",
                                  std::function<void(org::RunState&)> adjust = {}) {
  auto run = std::make_unique<TaskRun>();
  org::RunState state;
  for (const auto& f : files) {
    state.files.push_back(walked(f));
    state.total_bytes += state.files.back().info.size;
  }
  state.total_files = state.files.size();
  state.dimensions = {{"extension", std::nullopt}};
  state.output_folder = output;
  state.output_path = output.string();
  state.source_folder = source;
  state.conflict_strategy = strategy;
  state.task_id = "t1";
  state.app = &run->app;
  state.current_year = 2026;
  // The hook comes after the files were recorded and before the task begins. It can set options on
  // the state, or change the disk in exactly this gap, as the test with the swapped folder does.
  if (adjust) adjust(state);
  run->result = org::run_organize_task(std::move(state));
  // Only the progress events are kept. They are parsed again from their text, so the tests see
  // what a listener would receive.
  for (const auto& [name, payload] : run->app.emitted()) {
    if (name == "progress_event") run->events.push_back(TJson::parse(payload.dump()));
  }
  return run;
}

}  // namespace

// One pair of files with the same name goes through each strategy in turn, and every stage starts
// from what the one before left on the disk. Moving or adding a stage means checking the renames
// between them.
TEST(OrganizeMoveTask, ConflictStrategies) {
  ScratchDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  write_file(dir / "one" / "a.txt", "first");
  write_file(dir / "two" / "a.txt", "second");
  const std::vector<fs::path> both = {dir / "one" / "a.txt", dir / "two" / "a.txt"};
  const fs::path docs = dir / "out" / "documents";

  auto renamed = run_task(both, dir / "out", "rename");
  EXPECT_EQ(renamed->result.moved, 2u);
  EXPECT_EQ(kestrav::testing::read_file(docs / "a.txt"), "first");
  EXPECT_EQ(kestrav::testing::read_file(docs / "a_1.txt"), "second");

  // Put them back for the next strategies.
  fs::rename(docs / "a.txt", both[0]);
  fs::rename(docs / "a_1.txt", both[1]);
  // Here the second file meets the first one under its name and stays at its source. That counts
  // as skipped and is no error. `docs/a.txt` remains in place, and the loop below starts by moving
  // it back.
  auto skipped = run_task(both, dir / "out", "skip");
  EXPECT_EQ(skipped->result.moved, 1u);
  EXPECT_EQ(skipped->result.skipped, 1u);
  EXPECT_TRUE(skipped->result.errors.empty());
  EXPECT_TRUE(fs::exists(both[1]));

  // No file of a run replaces another one of the same run: the second is named by the rename
  // rule, with "overwrite" and "keep-newer" alike.
  for (const auto& strategy : std::vector<std::string>{"overwrite", "keep-newer"}) {
    fs::rename(docs / "a.txt", both[0]);
    // The numbered copy does not exist in the first round, since "skip" left the second file at
    // its source; it does in the second round. Hence the check before it is moved back.
    if (fs::exists(docs / "a_1.txt")) fs::rename(docs / "a_1.txt", both[1]);
    auto run = run_task(both, dir / "out", strategy);
    EXPECT_EQ(run->result.moved, 2u) << strategy;
    EXPECT_EQ(kestrav::testing::read_file(docs / "a.txt"), "first") << strategy;
    EXPECT_EQ(kestrav::testing::read_file(docs / "a_1.txt"), "second") << strategy;
    EXPECT_FALSE(fs::exists(both[0]));
    EXPECT_FALSE(fs::exists(both[1]));
  }
  fs::remove(docs / "a_1.txt");

  // keep-newer replaces only a strictly older destination.
  write_file(both[0], "newer");
  set_times(both[0], 1'700'000'000, 1'700'000'000);
  // With equal times the file in the target stays and the new one is skipped; with the target one
  // second older it is replaced. The source's time is set as well, because a freshly written file
  // would be newer in both cases.
  set_times(docs / "a.txt", 1'700'000'000, 1'700'000'000);
  auto equal = run_task({both[0]}, dir / "out", "keep-newer");
  EXPECT_EQ(equal->result.skipped, 1u);
  set_times(docs / "a.txt", 1'699'999'999, 1'699'999'999);
  auto older = run_task({both[0]}, dir / "out", "keep-newer");
  EXPECT_EQ(older->result.moved, 1u);
  EXPECT_EQ(kestrav::testing::read_file(docs / "a.txt"), "newer");
}

// A walked file's folder replaced by a link to a folder holding a file of the same name: every
// strategy refuses that file and touches neither file.
TEST(OrganizeMoveTask, AFolderSwappedForALinkSinceTheWalkIsRefused) {
  ScratchDir dir;
  const std::vector<std::string> strategies = {"rename", "overwrite", "skip"};
  for (const auto& strategy : strategies) {
    fs::remove_all(dir / "src");
    fs::remove_all(dir / "went");
    fs::create_directories(dir / "src");
    // This folder is not removed between the rounds, and creating it again when it exists is no
    // error. The removal of `src` above takes away only the link of the previous round and does
    // not reach through it.
    fs::create_directories(dir / "outside");
    write_file(dir / "src" / "a.txt", "scanned");
    write_file(dir / "outside" / "a.txt", "outside");
    // The exchange happens after the file was recorded: the path is unchanged and leads to a file
    // of the same name, but it is another file. The run has to notice from what it recorded, not
    // from the path.
    auto run = run_task({dir / "src" / "a.txt"}, dir / "out", strategy, "", [&](org::RunState&) {
      fs::rename(dir / "src", dir / "went");
      fs::create_directory_symlink(dir / "outside", dir / "src");
    });
    EXPECT_EQ(run->result.moved, 0u) << strategy;
    ASSERT_EQ(run->result.errors.size(), 1u) << strategy;
    EXPECT_NE(run->result.errors[0].find("PATH_CHANGED"), std::string::npos) << run->result.errors[0];
    EXPECT_EQ(kestrav::testing::read_file(dir / "outside" / "a.txt"), "outside") << strategy;
    EXPECT_EQ(kestrav::testing::read_file(dir / "went" / "a.txt"), "scanned") << strategy;
    EXPECT_FALSE(fs::exists(dir / "out" / "documents" / "a.txt")) << strategy;
  }
}

// A label folder the run already moved a file into is swapped for a link before the next file's
// move: that file is refused and stays at its source, and the folder the link points to keeps
// only the user's own file.
TEST(OrganizeMoveTask, AnOutputFolderSwappedForALinkDuringTheRunIsRefused) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "src" / "a.txt", "first");
  write_file(dir / "src" / "z.txt", "second");
  write_file(dir / "elsewhere" / "z.txt", "the user's own");
  // The pause hook is a plain function pointer, so the lambda cannot capture anything; the folder
  // and the counter reach it through the context pointer.
  struct Swap {
    fs::path root;
    int moves = 0;
  } swap{dir.path()};
  kestrav::platform::set_pause_hook(
      [](std::string_view step, void* context) {
        auto* s = static_cast<Swap*>(context);
        // The step is passed before each file's move. The exchange is done at the second passage,
        // when `documents` already holds the first file and the run has used that folder once.
        if (step != "organize-before-move" || ++s->moves != 2) return;
        fs::rename(s->root / "out" / "documents", s->root / "away");
        fs::create_directory_symlink(s->root / "elsewhere", s->root / "out" / "documents");
      },
      &swap);
  auto run = run_task({dir / "src" / "a.txt", dir / "src" / "z.txt"}, dir / "out", "overwrite");
  // The hook is global and points at a local variable, so it is cleared right after the run,
  // before a check can leave the test.
  kestrav::platform::set_pause_hook(nullptr, nullptr);
  EXPECT_EQ(run->result.moved, 1u);
  ASSERT_EQ(run->result.errors.size(), 1u);
  EXPECT_TRUE(run->result.errors[0].starts_with(" " + (dir / "src" / "z.txt").string() + ": PATH_CHANGED: "))
      << run->result.errors[0];
  EXPECT_EQ(kestrav::testing::read_file(dir / "away" / "a.txt"), "first");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "z.txt"), "second");
  EXPECT_EQ(kestrav::testing::read_file(dir / "elsewhere" / "z.txt"), "the user's own");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 1);
}

// Where a file lands is the category's folder name, taken from `category_labels` when it has a
// usable entry, followed by the file's folder below the source when `preserve_structure` is set.
// p.jpg from x/y becomes Pictures/x/y/p.jpg, and q.jpg at the top of the source goes straight into
// Pictures.
TEST(OrganizeMoveTask, FolderNamesLabelsAndStructure) {
  ScratchDir dir;
  fs::create_directories(dir / "src" / "x" / "y");
  write_file(dir / "src" / "x" / "y" / "p.jpg", "p");
  write_file(dir / "src" / "q.jpg", "q");
  write_file(dir / "src" / "r.txt", "r");
  write_file(dir / "src" / "s.md", "s");
  const std::string source = (dir / "src").string();
  auto run =
      run_task({dir / "src" / "x" / "y" / "p.jpg", dir / "src" / "q.jpg", dir / "src" / "r.txt", dir / "src" / "s.md"},
               dir / "out", "rename", source, [](org::RunState& s) {
                 s.preserve_structure = true;
                 s.category_labels = {{"images", "Pictures"}, {"documents", "a/b"}};
               });
  EXPECT_EQ(run->result.moved, 4u);
  EXPECT_TRUE(fs::exists(dir / "out" / "Pictures" / "x" / "y" / "p.jpg"));
  EXPECT_TRUE(fs::exists(dir / "out" / "Pictures" / "q.jpg"));
  EXPECT_TRUE(fs::exists(dir / "out" / "documents" / "r.txt"));  // a mapping with a slash falls back
  EXPECT_TRUE(fs::exists(dir / "out" / "documents" / "s.md"));

  write_file(dir / "src" / "t.txt", "t");
  auto unknown = run_task({dir / "src" / "t.txt"}, dir / "out", "rename", source, [](org::RunState& s) {
    // An unknown dimension gives the label "unknown_" plus its type, here "unknown_...".
    // Sanitising removes the trailing dots, which leaves the folder "unknown_".
    s.dimensions = {{"...", std::nullopt}};
  });
  // The label "unknown_..." keeps its dots inside; a label that sanitises to nothing is "unknown".
  EXPECT_TRUE(fs::exists(dir / "out" / "unknown_" / "t.txt")) << unknown->result.errors.size();
  write_file(dir / "src" / "v.txt", "v");
  run_task({dir / "src" / "v.txt"}, dir / "out", "rename", source, [](org::RunState& s) {
    // With the type "/" the label contains a slash, so sanitising refuses it as a whole and the
    // fixed folder "unknown" is used.
    s.dimensions = {{"/", std::nullopt}};
  });
  EXPECT_TRUE(fs::exists(dir / "out" / "unknown" / "v.txt"));
  write_file(dir / "src" / "u.txt", "u");
  run_task({dir / "src" / "u.txt"}, dir / "out", "rename", source, [](org::RunState& s) {
    s.dimensions = {{"extension", std::nullopt}};
    // A replacement name that cannot be a folder name is not used; the file goes to the folder of
    // its original category instead of one level up.
    s.category_labels = {{"documents", ".."}};
  });
  EXPECT_TRUE(fs::exists(dir / "out" / "documents" / "u.txt"));
}

TEST(OrganizeMoveTask, ProgressJournalAndCancellation) {
  ScratchDir dir;
  write_file(dir / "a.jpg", "aa");
  write_file(dir / "b.txt", "b");
  bool unregistered = false;
  auto run =
      run_task({dir / "a.jpg", dir / "b.txt"}, dir / "out", "rename", dir.path().string(), [&](org::RunState& s) {
        // Without a journal folder the run writes no undo record, as in the tests above. With one,
        // the file is named after the task id and the id comes back as `undo_id`. `unregister` has
        // to be called by the end of the run, so that the task leaves the list of active ones.
        s.journal_folder = dir / "journal";
        s.unregister = [&] { unregistered = true; };
      });
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(run->result.undo_id, "t1");
  ASSERT_FALSE(run->events.empty());
  EXPECT_EQ(run->events.back()["stage"], "done");
  EXPECT_EQ(run->events.back()["processed_files"], 2);
  EXPECT_EQ(run->events.back()["total_bytes"], 3);
  const std::string journal = kestrav::testing::read_file(dir / "journal" / "t1.json");
  const std::string out = (dir / "out").string();
  EXPECT_EQ(journal.find('\n'), std::string::npos);
  auto doc = TJson::parse(journal);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // A finished journal has no "planned" list. That list exists only while a batch is in progress,
  // so finding it later means that the run did not end by itself.
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "moves", "output_path", "version"}));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["moves"][0]["from"], (dir / "a.jpg").string());
  EXPECT_EQ(doc["moves"][0]["to"], out + "/images/a.jpg");
  EXPECT_EQ(doc["moves"][1]["to"], out + "/documents/b.txt");
  // Each move names the moved file's identity at its destination, birth time first where the
  // file system gives one (the keys in byte order).
  auto st = kestrav::platform::stat_path(dir / "out" / "images" / "a.jpg", false);
  ASSERT_TRUE(st);
  // Compares two positions: the first object opening with the expected key, and the place right
  // behind `"moves":[`, which is nine characters long. They are equal only when the first move
  // starts with that key, so the order of the keys is tested in the text itself.
  EXPECT_EQ(journal.find(st->btime ? "{\"btime\":" : "{\"dev\":"), journal.find("\"moves\":[") + 9) << journal;
  EXPECT_EQ(doc["moves"][0]["dev"], st->dev);
  EXPECT_EQ(doc["moves"][0]["ino"], st->ino);
  if (st->btime) {
    EXPECT_EQ(doc["moves"][0]["btime"], st->btime->sec);
    EXPECT_EQ(doc["moves"][0]["btime_nsec"], st->btime->nsec);
  }

  // Cancelled before the first file: nothing moves, no journal, "done" still reports the totals.
  write_file(dir / "c.txt", "c");
  // The token is cancelled before the task starts. The run answers with one empty error text and a
  // single final event, whose counters equal the totals although nothing moved, and it does not
  // even create the journal folder.
  auto cancelled = run_task({dir / "c.txt"}, dir / "out", "rename", "", [&](org::RunState& s) {
    s.journal_folder = dir / "journal2";
    s.token.cancel();
  });
  EXPECT_EQ(cancelled->result.moved, 0u);
  EXPECT_EQ(cancelled->result.errors, std::vector<std::string>{""});
  EXPECT_FALSE(cancelled->result.undo_id);
  EXPECT_FALSE(fs::exists(dir / "journal2"));
  ASSERT_EQ(cancelled->events.size(), 1u);
  EXPECT_EQ(cancelled->events[0]["processed_files"], 1);
  EXPECT_EQ(cancelled->events[0]["total_files"], 1);

  // An id that is not one plain name writes no journal anywhere.
  write_file(dir / "d.txt", "d");
  // Joined to the journal folder, this id would name a file one level above it. The move is still
  // made, but without a journal, and the result offers no undo id.
  auto escaping = run_task({dir / "d.txt"}, dir / "out", "rename", "", [&](org::RunState& s) {
    s.journal_folder = dir / "journal3";
    s.task_id = "../escaped";
  });
  EXPECT_EQ(escaping->result.moved, 1u);
  EXPECT_FALSE(escaping->result.undo_id);
  EXPECT_FALSE(fs::exists(dir / "escaped.json"));
}

TEST(OrganizeMoveTask, JournalNamesEveryMoveBeforeItIsMade) {
  ScratchDir dir;
  const fs::path journal = dir / "journal" / "run7.json";
  auto on_disk = [&] { return TJson::parse(kestrav::testing::read_file(journal)); };
  // The keeper works on one batch at a time. `plan` writes the coming moves to the disk before the
  // first is made, `done` and `dropped` settle them by their index in that batch, `replan` changes
  // one, and `finish` writes the final journal. A kill in between leaves the plan, which an undo
  // checks against the disk.
  org::JournalKeeper keeper(dir / "journal", "run7", "/out");
  keeper.plan({{"/in/a", "/out/a", 1, {}}, {"/in/b", "/out/b", 2, {}}, {"/in/c", "/out/c", 3, {}}});
  auto doc = on_disk();
  EXPECT_TRUE(doc["moves"].empty());
  ASSERT_EQ(doc["planned"].size(), 3u);
  EXPECT_EQ(doc["planned"][1].dump(), R"({"from":"/in/b","size":2,"to":"/out/b"})");
  // Moves made or given up are not written one by one.
  keeper.done(0, "/out/a");
  keeper.dropped(1);
  // The journal on disk is unchanged after both calls. This is enough for an undo, since it finds
  // out for each planned move whether it was made, and it saves one rewrite per file.
  EXPECT_EQ(on_disk(), doc);
  // A move that goes elsewhere than planned is written before it is made.
  keeper.replan(2, "/out/c_1", 4, std::nullopt);
  doc = on_disk();
  EXPECT_EQ(doc["moves"].dump(), R"([{"from":"/in/a","to":"/out/a"}])");
  EXPECT_EQ(doc["planned"].dump(), R"([{"from":"/in/c","size":4,"to":"/out/c_1"}])");
  keeper.done(2, "/out/c_1");
  // The next batch's plan comes with every move done so far.
  keeper.plan({{"/in/d", "/out/d", 5, {}}});
  doc = on_disk();
  EXPECT_EQ(doc["moves"].size(), 2u);
  EXPECT_EQ(doc["planned"].dump(), R"([{"from":"/in/d","size":5,"to":"/out/d"}])");
  // The end: the moves done, nothing planned (the run was cancelled before "d").
  EXPECT_TRUE(keeper.finish());
  doc = on_disk();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "moves", "output_path", "version"}));
  EXPECT_EQ(doc["moves"].dump(), R"([{"from":"/in/a","to":"/out/a"},{"from":"/in/c","to":"/out/c_1"}])");
  EXPECT_EQ(doc["output_path"], "/out");
  // Only the journal stands in its folder: no temporary is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "journal"), fs::directory_iterator()), 1);

  // A plan whose moves never happened leaves no journal; nor does an id that is not a plain name.
  org::JournalKeeper idle(dir / "idle", "run8", "/out");
  idle.plan({{"/in/x", "/out/x", 1, {}}});
  EXPECT_TRUE(fs::exists(dir / "idle" / "run8.json"));
  idle.dropped(0);
  // `finish` answers whether there is something to undo. With no move done it removes the journal
  // that `plan` had already written and returns false; the run then offers no undo id.
  EXPECT_FALSE(idle.finish());
  EXPECT_FALSE(fs::exists(dir / "idle" / "run8.json"));
  org::JournalKeeper escaping(dir / "esc", "..", "/out");
  escaping.plan({{"/in/x", "/out/x", 1, {}}});
  escaping.done(0, "/out/x");
  EXPECT_FALSE(escaping.finish());
  EXPECT_FALSE(fs::exists(dir / "esc"));

  // Batches grow with the run, so that a long run rewrites its journal a few dozen times at most.
  EXPECT_EQ(org::plan_batch_size(0), org::kPlanBatchMoves);
  EXPECT_EQ(org::plan_batch_size(150), org::kPlanBatchMoves);
  EXPECT_EQ(org::plan_batch_size(1000), 500u);
  EXPECT_EQ(org::plan_batch_size(1'000'000), org::kPlanBatchMost);
}

TEST(OrganizeMoveTask, CopyAcrossVolumesNeverLosesTheOlderFile) {
  auto mount = kestrav::testing::Mount::tmpfs("32m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  write_file(dir / "a.txt", "new content");
  const fs::path dest = mount->path() / "a.txt";
  // Lists the names on the target volume, so that a forgotten temporary shows up under whatever
  // name it had.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mount->path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string src = (dir / "a.txt").string();
  // The second field allows the file at the destination to be replaced. No next-name function and
  // no conflict text are given, as they serve a destination that must stay free. The third,
  // separate volume is needed to make the move a copy followed by a delete.
  const org::Destination replacing{dest, true, {}, std::nullopt};

  struct Case {
    std::string name;
    org::CopyHooks hooks;
    std::string error_start;
  };
  std::vector<Case> cases;
  cases.push_back({"verify",
                   {.after_copy = [&] { write_file(dir / "a.txt", "changed under the copy"); }, .after_verify = {}, .stopped = {}},
                   "COPY_VERIFY_FAILED: "});
  // Declared outside the loop because the hook has to leave the folder frozen after it returns:
  // the failure is wanted at the deletion of the source, which comes later.
  std::unique_ptr<kestrav::testing::FrozenFolder> frozen;
  // The copy already stands under the destination's name when the source cannot be deleted:
  // the older file gets its name back.
  cases.push_back({"delete",
                   {.after_copy = {},
                    .after_verify =
                        [&] {
                          EXPECT_EQ(kestrav::testing::read_file(dest), "new content");
                          frozen = std::make_unique<kestrav::testing::FrozenFolder>(dir.path());
                        },
                    .stopped = {}},
                   "DELETE_SRC_FAILED: "});
  for (auto& c : cases) {
    write_file(dir / "a.txt", "new content");
    write_file(dest, "older destination");
    // The 11 is the length of "new content" and the number after it the modification time to give
    // the copy. The source is written afresh in each round, because the first case leaves other
    // bytes in it.
    auto moved = org::copy_move_file(replacing, src, src, 11, 1'700'000'000, c.hooks);
    // Thawing comes before the checks; a failed ASSERT would otherwise leave the test with the
    // scratch folder still frozen, and the next round could not write into it.
    frozen.reset();
    ASSERT_FALSE(moved) << c.name;
    EXPECT_TRUE(moved.error().starts_with(c.error_start)) << moved.error();
    EXPECT_EQ(kestrav::testing::read_file(dest), "older destination") << c.name;
    EXPECT_TRUE(fs::exists(dir / "a.txt")) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"a.txt"}) << c.name;
  }

  // The good path: the copy takes the name, keeps the time, the source goes.
  write_file(dir / "a.txt", "new content");
  EXPECT_EQ(org::copy_move_file(replacing, src, src, 11, 1'700'000'000), dest);
  EXPECT_EQ(kestrav::testing::read_file(dest), "new content");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'700'000'000);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"a.txt"});

  // The file to replace is the one the move decided on: saved meanwhile, it is kept and the move
  // refused. Otherwise the copy is named in the journal (its identity, the source's) before it
  // takes the name.
  for (const bool saved : {true, false}) {
    write_file(dir / "a.txt", "new content");
    write_file(dest, "older destination");
    auto seen = kestrav::platform::stat_path(dest, false);
    ASSERT_TRUE(seen);
    org::Destination decided = replacing;
    // Describes the file at the destination as it was seen when the move was decided. With this
    // record the copy may replace that very file only; in the first round it is written again
    // during the copy, so its size and time no longer agree with the record.
    decided.replacing = kestrav::platform::SeenEntry{.kind = seen->kind,
                                                     .dev = seen->dev,
                                                     .ino = seen->ino,
                                                     .size = seen->size,
                                                     .mtime_sec = seen->mtime_sec,
                                                     .mtime_nsec = seen->mtime_nsec,
                                                     .btime = seen->btime,
                                                     .folder_dev = std::nullopt,
                                                     .folder_ino = std::nullopt,
                                                     .since_start = true};
    std::optional<org::FileId> copy_id;
    org::CopyHooks hooks;
    hooks.after_copy = [&] {
      if (saved) write_file(dest, "saved by the user meanwhile");
    };
    // Called when the copy is complete but has not yet taken its name, with the identities of the
    // copy and of the source. Returning true lets the move go on. At this moment the source must
    // still exist, so a kill leaves at least one whole file.
    hooks.copied = [&](const org::FileId& copy, const org::FileId&) {
      copy_id = copy;
      EXPECT_TRUE(fs::exists(dir / "a.txt"));
      return true;
    };
    auto moved = org::copy_move_file(decided, src, src, 11, 0, hooks);
    if (saved) {
      ASSERT_FALSE(moved);
      EXPECT_TRUE(moved.error().starts_with("PATH_CHANGED: ")) << moved.error();
      EXPECT_EQ(kestrav::testing::read_file(dest), "saved by the user meanwhile");
      EXPECT_EQ(kestrav::testing::read_file(dir / "a.txt"), "new content");
    } else {
      ASSERT_TRUE(moved) << moved.error();
      ASSERT_EQ(::stat(dest.c_str(), &st), 0);
      ASSERT_TRUE(copy_id);
      // The inode found under the destination's name is the one reported beforehand. The finished
      // copy was therefore renamed into place; had it been written again under that name, the
      // journal would hold the identity of another file.
      EXPECT_EQ(copy_id->ino, static_cast<std::uint64_t>(st.st_ino));
      EXPECT_EQ(kestrav::testing::read_file(dest), "new content");
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{"a.txt"});
  }
}

TEST(OrganizeMoveTask, CopyAcrossVolumesTakesAFreeNameAndNeverLeavesAPart) {
  auto mount = kestrav::testing::Mount::tmpfs("32m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  const std::string src = (dir / "a.txt").string();
  const fs::path first = mount->path() / "a.txt";
  // Offers a_1.txt, then a_2.txt, then nothing. The counter lives inside the lambda, which is why
  // it is mutable, and a copy of the lambda counts on its own from the value it had when it was
  // copied.
  auto numbered = [&, n = 0]() mutable -> std::optional<fs::path> {
    if (++n > 2) return std::nullopt;
    return mount->path() / ("a_" + std::to_string(n) + ".txt");
  };
  const org::Destination fresh{first, false, numbered, "DEST_CONFLICT: full"};

  // A name taken while the copy ran is not replaced: the copy takes the next one.
  write_file(dir / "a.txt", "moved");
  // The name was free when the copy began and is taken when it ends. Since this destination may
  // not replace, the copy has to ask for the next name, and the other program's file stays as it
  // is.
  auto moved = org::copy_move_file(fresh, src, src, 5, 0,
                                   {.after_copy = [&] { write_file(first, "someone else's"); }, .after_verify = {}, .stopped = {}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, mount->path() / "a_1.txt");
  EXPECT_EQ(kestrav::testing::read_file(first), "someone else's");
  EXPECT_EQ(kestrav::testing::read_file(*moved), "moved");
  EXPECT_FALSE(fs::exists(src));

  // Every name taken: the caller's text, the source stays, no temporary is left.
  write_file(dir / "a.txt", "moved again");
  write_file(mount->path() / "a_2.txt", "taken");
  // The next-name function gives up at once, so the conflict text stored in the destination
  // becomes the error. The a_2.txt written above plays no part in this call; it is only expected
  // in the final listing.
  const org::Destination none_free{first, false, [] { return std::optional<fs::path>(); }, "DEST_CONFLICT: full"};
  auto refused = org::copy_move_file(none_free, src, src, 11, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DEST_CONFLICT: full");
  EXPECT_EQ(kestrav::testing::read_file(src), "moved again");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(mount->path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a_1.txt", "a_2.txt"}));
}

// The source's folder replaced by a link to another folder holding a file of the same name:
// before the copy the move is refused, during it the file that was copied is the one removed,
// from wherever its folder went. The other folder's file is never copied nor deleted.
TEST(OrganizeMoveTask, CopyAcrossVolumesRemovesOnlyTheFileItCopied) {
  auto mount = kestrav::testing::Mount::tmpfs("32m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  const fs::path scanned = dir / "scanned";
  const fs::path outside = dir / "outside";
  const fs::path went = dir / "went";
  const std::string src = (scanned / "a.txt").string();
  const fs::path first = mount->path() / "a.txt";
  const org::Destination fresh{first, false, {}, "DEST_CONFLICT: full"};
  // Brings the folders back to the start. After an exchange `scanned` is a link, and remove_all
  // removes the link itself without going into `outside`, whose file would otherwise be lost here.
  auto reset = [&] {
    fs::remove_all(scanned);
    fs::remove_all(went);
    fs::remove_all(first);
    fs::create_directories(scanned);
    fs::create_directories(outside);
    write_file(scanned / "a.txt", "scanned");
    write_file(outside / "a.txt", "outside");
  };
  auto swap = [&] {
    fs::rename(scanned, went);
    fs::create_directory_symlink(outside, scanned);
  };

  reset();
  swap();
  // The exchange was made before the call, so the source path already runs through a link. The
  // copy must not start, as it would read the other folder's file.
  auto refused = org::copy_move_file(fresh, src, src, 7, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("COPY_FAILED: ")) << refused.error();
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(kestrav::testing::read_file(outside / "a.txt"), "outside");
  EXPECT_EQ(kestrav::testing::read_file(went / "a.txt"), "scanned");

  reset();
  // Now the exchange comes after the bytes were read. The path leads to the wrong file by then, so
  // the source has to be removed through the folder that was opened earlier: `went/a.txt`
  // disappears and `outside/a.txt` stays.
  auto moved = org::copy_move_file(fresh, src, src, 7, 0, {.after_copy = swap, .after_verify = {}, .stopped = {}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(kestrav::testing::read_file(*moved), "scanned");
  EXPECT_EQ(kestrav::testing::read_file(outside / "a.txt"), "outside");
  EXPECT_FALSE(fs::exists(went / "a.txt"));
}

// The run's stop during a copy across volumes: the copy ends before its next chunk, leaves no
// temporary, and the file stays whole at its source.
TEST(OrganizeMoveTask, AStopEndsACopyAcrossVolumesBeforeItsNextChunk) {
  ScratchDir dir, out;
  // Three whole chunks and ten bytes make a copy of four chunks, so a stop after the first leaves
  // real work undone. The two scratch folders need not be on different volumes, because the
  // copying function is called directly.
  const std::string body = kestrav::testing::pattern_bytes(3 * kestrav::platform::kCopyChunk + 10, 4);
  write_file(dir / "big.bin", body);
  int asked = 0;
  org::CopyHooks hooks;
  // The question is asked before each chunk. The first answer is no and one chunk is copied, the
  // second is yes, and no third question may follow; the count of 2 below proves both.
  hooks.stopped = [&] { return ++asked > 1; };  // after the first chunk
  auto stopped = org::copy_move_file({out / "big.bin", false, {}, std::nullopt}, (dir / "big.bin").string(), "P",
                                     body.size(), 0, hooks);
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().find("Operation canceled"), std::string::npos) << stopped.error();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(kestrav::testing::read_file(dir / "big.bin"), body);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// Another program saves the file in place while it is organized onto another volume (after the
// copy's first chunk, or once the copy stands under its name, right before the source goes), and
// the undo's copy back meets the same: nothing moves, no copy is left under any name, and the
// file holds that program's bytes where it was. A save that puts the old last-write time back is
// told by the change time.
TEST(OrganizeMoveTask, ASaveInPlaceDuringACopyAcrossVolumesMovesNothing) {
  auto mount = kestrav::testing::Mount::tmpfs("64m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  const std::string body = kestrav::testing::pattern_bytes(3 * kestrav::platform::kCopyChunk + 4096, 31);
  const std::string head(1 << 20, 'H'), tail(1 << 20, 'T');
  const fs::path src = dir / "disk.img";
  for (const char* step : {"copy-after-first-chunk", "organize-before-source-removed"}) {
    for (bool keep_time : {false, true}) {
      SCOPED_TRACE(std::string(step) + (keep_time ? ", old time put back" : ""));
      write_file(src, body);
      // Gives the file a known old time, which the saving helper can put back in the rounds with
      // `keep_time`. In those rounds size and modification time are the same before and after the
      // save.
      set_times(src, 1'600'000'000, 1'600'000'000);
      std::string newest;
      kestrav::testing::AtPausePoint save(
          step, [&] { newest = kestrav::testing::save_in_place(src, head, tail, keep_time); });
      auto moved = org::copy_move_file({mount->path() / "disk.img", false, {}, std::nullopt}, src.string(),
                                       src.string(), body.size(), 1'600'000'000);
      // Makes sure the step was passed exactly once. If the name of the step changed, the save
      // would not happen, and this check says so more clearly than the failed comparisons after
      // it.
      ASSERT_EQ(save.passages(), 1);
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), "COPY_VERIFY_FAILED: " + src.string() + " changed while it was copied");
      EXPECT_NE(newest, body);
      EXPECT_EQ(kestrav::testing::read_file(src), newest);
      EXPECT_TRUE(fs::is_empty(mount->path()));
    }
  }

  // The undo copies the moved file back across the volumes.
  const fs::path moved = mount->path() / "disk.img";
  write_file(moved, body);
  std::string newest;
  kestrav::testing::AtPausePoint save("copy-after-first-chunk",
                                      [&] { newest = kestrav::testing::save_in_place(moved, head, tail); });
  // The old name has to be free, as it is after a real move. With a file still there the undo
  // would answer with a conflict and the copy would not start.
  fs::remove(src);
  auto r = org::restore_moves(Json::parse(TJson::array({{{"from", src.string()}, {"to", moved.string()}}}).dump()));
  EXPECT_EQ(r.restored, 0u);
  EXPECT_EQ(r.errors,
            std::vector<std::string>{"RESTORE_FAILED: " + moved.string() + " (the file changed while it was copied)"});
  EXPECT_EQ(kestrav::testing::read_file(moved), newest);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OrganizeMoveTask, DiskFullBeforeAnyCopy) {
  auto mount = kestrav::testing::Mount::tmpfs("5m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  write_file(dir / "big.bin", std::string(1024 * 1024, 'x'));
  // The volume has 5 MB and the file 1 MB, so it would fit. The message asks for 11 MB, which is
  // the file plus 10 MB of room to spare, and the refusal comes before a byte is written.
  auto failure = org::copy_move_file({mount->path() / "big.bin", false, {}, std::nullopt},
                                     (dir / "big.bin").string(), "P", 1024 * 1024, 0);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), "DISK_FULL: 目标磁盘空间不足，需要 11 MB，剩余 5 MB");
  EXPECT_TRUE(fs::exists(dir / "big.bin"));
  EXPECT_TRUE(fs::is_empty(mount->path()));
}

// ---- undo ----

TEST(OrganizeUndo, RestoresBackwardsAndNeverReplaces) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  write_file(dir / "out" / "a.txt", "moved a");
  write_file(dir / "out" / "b.txt", "moved b");
  write_file(dir / "out" / "c.txt", "moved c");
  fs::create_directories(dir / "src");
  write_file(dir / "src" / "b.txt", "a new b, written after the run");
  const std::string s = (dir / "src").string(), o = (dir / "out").string();
  // Read from the end: y has no file to bring back, the three damaged entries are passed over
  // without being counted, and c.txt goes to second-c.txt, so the earlier entry for it finds
  // nothing. b.txt is refused because its old name is taken, and a.txt returns, with the folder
  // `gone` created for it. That is 2 restored and 3 failed, with the errors in this backward
  // order.
  TJson moves = TJson::array({
      {{"from", s + "/gone/a.txt"}, {"to", o + "/a.txt"}},
      {{"from", s + "/b.txt"}, {"to", o + "/b.txt"}},
      {{"from", s + "/first-c.txt"}, {"to", o + "/c.txt"}},
      {{"from", s + "/second-c.txt"}, {"to", o + "/c.txt"}},
      5,
      {{"from", ""}, {"to", o + "/a.txt"}},
      {{"from", s + "/x"}},
      {{"from", s + "/y"}, {"to", o + "/missing.txt"}},
  });
  auto r = org::restore_moves(Json::parse(moves.dump()));
  EXPECT_EQ(r.restored, 2u);
  EXPECT_EQ(r.failed, 3u);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"MISSING: " + o + "/missing.txt", "MISSING: " + o + "/c.txt",
                                                "RESTORE_CONFLICT: " + s + "/b.txt"}));
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "second-c.txt"), "moved c");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "gone" / "a.txt"), "moved a");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "b.txt"), "a new b, written after the run");
  EXPECT_EQ(kestrav::testing::read_file(dir / "out" / "b.txt"), "moved b");
}

TEST(OrganizeUndo, JournalFiles) {
  ScratchDir dir;
  struct Case {
    std::string content;
    std::string error;  // a prefix; empty: succeeds
    bool kept;
  };
  // A journal is removed once everything in it is settled, so an empty one goes. One that cannot
  // be understood stays, and so does one with a move that failed, although the call itself
  // succeeds, because the undo may be tried again. Unknown fields and another version number are
  // accepted.
  const std::vector<Case> cases = {
      {R"({"moves":[]})", "", false},
      {R"( { "version" : 7, "moves" : [ ] , "x": 1 } )", "", false},
      {R"([])", "UNDO_LOG_INVALID", true},
      {R"({"moves":{}})", "UNDO_LOG_INVALID", true},
      {R"({"moves":[)", "UNDO_LOG_PARSE: ", true},
      {R"({"moves":[{"from":"/nowhere/a","to":"/nowhere/b"}]})", "", true},
      {R"({"moves":[],"planned":{}})", "UNDO_LOG_INVALID", true},
      // A planned move whose source and destination are both gone is reported, not passed over.
      {R"({"moves":[],"planned":[{"from":"/nowhere/a","size":1,"to":"/nowhere/b"}]})", "", true},
  };
  for (const auto& c : cases) {
    const fs::path journal = dir / "j.json";
    write_file(journal, c.content);
    auto r = org::undo_journal(journal);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.content;
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(fs::exists(journal), c.kept) << c.content;
  }
  auto missing = org::undo_journal(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "UNDO_LOG_NOT_FOUND: " + (dir / "none.json").string() + " (No such file or directory (os error 2))");
  // The id becomes part of a file name, so separators and two dots in a row are refused anywhere
  // in it, while single dots and digits are allowed.
  for (const char* id : {"", "a/b", "a\\b", "x..y", ".."}) EXPECT_FALSE(org::is_valid_undo_id(id)) << id;
  EXPECT_TRUE(org::is_valid_undo_id("org1.v2"));
}

// The journal a kill leaves: the moves known done, and the batch in progress as planned moves,
// each undone when it was made and passed over when it was not.
TEST(OrganizeUndo, PlannedMovesAreUndoneWhenTheyWereMade) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  const std::string s = (dir / "src").string(), o = (dir / "out").string();
  write_file(dir / "out" / "done.txt", "done");
  write_file(dir / "out" / "made.txt", "made");                 // source free, destination whole
  write_file(dir / "src" / "waiting.txt", "waiting");           // not made yet
  write_file(dir / "src" / "over.txt", "new");                  // not made: the older file still stands
  write_file(dir / "out" / "over.txt", "the older file");
  write_file(dir / "out" / "short.txt", "ab");                  // source free, destination not whole
  // Without identities, a planned move counts as made when its source is gone and the destination
  // has the planned size. made.txt fits with 4 bytes. waiting.txt and over.txt still have their
  // sources and are passed over, the latter although a file stands at its destination. short.txt
  // has 2 bytes instead of 5 and is reported. An entry without a size is accepted on the missing
  // source alone.
  TJson doc = {{"moves", TJson::array({{{"from", s + "/done.txt"}, {"to", o + "/done.txt"}}})},
               {"planned", TJson::array({{{"from", s + "/made.txt"}, {"size", 4}, {"to", o + "/made.txt"}},
                                         {{"from", s + "/waiting.txt"}, {"size", 7}, {"to", o + "/waiting.txt"}},
                                         {{"from", s + "/over.txt"}, {"size", 3}, {"to", o + "/over.txt"}},
                                         {{"from", s + "/short.txt"}, {"size", 5}, {"to", o + "/short.txt"}},
                                         {{"from", s + "/nosize.txt"}, {"to", o + "/made-nosize.txt"}}})},
               {"version", 1}};
  write_file(dir / "out" / "made-nosize.txt", "no size given");
  const fs::path journal = dir / "j.json";
  write_file(journal, doc.dump());
  auto r = org::undo_journal(journal);
  ASSERT_TRUE(r) << r.error();
  // The three are done.txt, made.txt and nosize.txt. The journal remains because of the one error
  // for short.txt.
  EXPECT_EQ(r->restored, 3u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"MISSING: " + o + "/short.txt"});
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "done.txt"), "done");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "made.txt"), "made");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "nosize.txt"), "no size given");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "waiting.txt"), "waiting");
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "over.txt"), "new");
  EXPECT_EQ(kestrav::testing::read_file(dir / "out" / "over.txt"), "the older file");
  EXPECT_EQ(kestrav::testing::read_file(dir / "out" / "short.txt"), "ab");
  EXPECT_TRUE(fs::exists(journal));
}

// A journal with identities: the undo moves back only the file of the identity it names, and
// reports anything else standing there.
TEST(OrganizeUndo, IdentitiesDecideWhatIsMovedBack) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  const std::string s = (dir / "src").string(), o = (dir / "out").string();
  // Takes the identity of a file as it is now, so each call below has to come before the step that
  // moves, replaces or deletes that file.
  auto id = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return TJson{{"dev", static_cast<std::uint64_t>(st.st_dev)}, {"ino", static_cast<std::uint64_t>(st.st_ino)}};
  };
  auto entry = [](const std::string& from, const std::string& to, TJson ident) {
    TJson e = std::move(ident);
    e["from"] = from;
    e["to"] = to;
    e["size"] = 4;
    return e;
  };
  // Done: the moved file is there; another file stands where the moved one went.
  write_file(dir / "out" / "done.txt", "done");
  const TJson done = entry(s + "/done.txt", o + "/done.txt", id(dir / "out" / "done.txt"));
  write_file(dir / "out" / "other.txt", "was moved");
  // The identity is taken while the moved file still exists. Its successor is written under
  // another name and then renamed over it, so both exist at the same time for a moment and the new
  // file cannot be given the old one's inode.
  const TJson replaced_since = entry(s + "/other.txt", o + "/other.txt", id(dir / "out" / "other.txt"));
  write_file(dir / "out" / "later.txt", "a later file");
  fs::rename(dir / "out" / "later.txt", dir / "out" / "other.txt");
  // Planned: made; made and its source name taken again; not made; not made and its source
  // deleted by the user (its name holds a file of the same size that stood there); a copy named
  // with its source still there.
  write_file(dir / "out" / "made.txt", "made");
  const TJson made = entry(s + "/made.txt", o + "/made.txt", id(dir / "out" / "made.txt"));
  // The move was made, since the named file is at the destination, but a new file has the old
  // name. The undo reports the source path, and both files stay.
  write_file(dir / "out" / "taken.txt", "move");
  write_file(dir / "src" / "taken.txt", "new!");
  const TJson taken = entry(s + "/taken.txt", o + "/taken.txt", id(dir / "out" / "taken.txt"));
  write_file(dir / "src" / "waiting.txt", "wait");
  // The identity is that of the file at the source, which says that the move was not made. Nothing
  // has to be undone and nothing is reported.
  const TJson waiting = entry(s + "/waiting.txt", o + "/waiting.txt", id(dir / "src" / "waiting.txt"));
  write_file(dir / "src" / "deleted.txt", "gone");
  write_file(dir / "out" / "deleted.txt", "mine");
  // Both files exist when the identity is read, so they have different inodes. After the source is
  // deleted, the destination has the planned size but not the identity, and size alone would have
  // moved a file that was never part of the run.
  const TJson deleted = entry(s + "/deleted.txt", o + "/deleted.txt", id(dir / "src" / "deleted.txt"));
  fs::remove(dir / "src" / "deleted.txt");
  // Copies across volumes that took their names with their sources still there (a kill before the
  // source went): the run's spare copy goes; one whose bytes differ from the source's, and one
  // that replaced a file the run kept no record of, stay and are reported with both paths.
  auto copied_entry = [&](const std::string& name, const std::string& source_bytes, const std::string& copy_bytes) {
    write_file(dir / "src" / name, source_bytes);
    write_file(dir / "out" / name, copy_bytes);
    TJson e = entry(s + "/" + name, o + "/" + name, id(dir / "out" / name));
    e["source"] = id(dir / "src" / name);
    return e;
  };
  const TJson copied = copied_entry("copied.txt", "copy", "copy");
  // The two contents have the same length, so only a comparison of the bytes can tell that the
  // copy is no spare one.
  const TJson differs = copied_entry("differs.txt", "copy", "cope");
  TJson overwrote = copied_entry("overwrote.txt", "copy", "copy");
  overwrote["overwrites"] = true;

  const fs::path journal = dir / "j.json";
  write_file(journal, TJson({{"moves", {done, replaced_since}},
                             {"planned", {made, taken, waiting, deleted, copied, differs, overwrote}}})
                          .dump());
  auto r = org::undo_journal(journal);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->restored, 3u);
  // The planned moves are undone before the finished ones, and both lists from the end. The three
  // restored are done.txt, made.txt and copied.txt; for the last, removing the spare copy counts
  // as restoring, since the original never left.
  EXPECT_EQ(r->errors,
            (std::vector<std::string>{"COPY_LEFT: " + o + "/overwrote.txt (the file is still at " + s + "/overwrote.txt)",
                                      "COPY_LEFT: " + o + "/differs.txt (the file is still at " + s + "/differs.txt)",
                                      "RESTORE_CONFLICT: " + o + "/deleted.txt",
                                      "RESTORE_CONFLICT: " + s + "/taken.txt",
                                      "RESTORE_CONFLICT: " + o + "/other.txt"}));
  EXPECT_TRUE(fs::exists(journal));
  const std::vector<std::pair<fs::path, std::string>> after = {
      {dir / "src" / "done.txt", "done"},          {dir / "src" / "made.txt", "made"},
      {dir / "out" / "other.txt", "a later file"}, {dir / "src" / "taken.txt", "new!"},
      {dir / "out" / "taken.txt", "move"},         {dir / "src" / "waiting.txt", "wait"},
      {dir / "out" / "deleted.txt", "mine"},       {dir / "src" / "copied.txt", "copy"},
      {dir / "src" / "differs.txt", "copy"},       {dir / "out" / "differs.txt", "cope"},
      {dir / "src" / "overwrote.txt", "copy"},     {dir / "out" / "overwrote.txt", "copy"}};
  for (const auto& [path, bytes] : after) EXPECT_EQ(kestrav::testing::read_file(path), bytes) << path;
  EXPECT_FALSE(fs::exists(dir / "src" / "other.txt"));
  EXPECT_FALSE(fs::exists(dir / "src" / "deleted.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "copied.txt"));
}

TEST(OrganizeUndo, AcrossVolumesByCopy) {
  auto mount = kestrav::testing::Mount::tmpfs("1m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  write_file(mount->path() / "a.txt", "moved");
  write_file(mount->path() / "b.txt", "moved b");
  write_file(dir / "b.txt", "taken");
  const std::string m = mount->path().string(), s = dir.path().string();
  // One move can be brought back and the other has its old name taken. The undo has to copy here
  // because a rename does not work between volumes, yet the conflict must be found all the same
  // and leave both files with their bytes.
  auto r = org::restore_moves(Json::parse(
      TJson::array({{{"from", s + "/a.txt"}, {"to", m + "/a.txt"}}, {{"from", s + "/b.txt"}, {"to", m + "/b.txt"}}})
          .dump()));
  EXPECT_EQ(r.restored, 1u);
  EXPECT_EQ(r.errors, std::vector<std::string>{"RESTORE_CONFLICT: " + s + "/b.txt"});
  EXPECT_EQ(kestrav::testing::read_file(dir / "a.txt"), "moved");
  EXPECT_FALSE(fs::exists(mount->path() / "a.txt"));
  EXPECT_EQ(kestrav::testing::read_file(dir / "b.txt"), "taken");
  EXPECT_TRUE(fs::exists(mount->path() / "b.txt"));
}

// ---- path and text-file utilities ----

TEST(OrganizerTextFiles, ReadKeepsBytesAndRefusesWhatIsNotUtf8) {
  ScratchDir dir;
  write_file(dir / "bom.txt", "\xEF\xBB\xBFhi\r\n");
  write_file(dir / "latin1.txt", "caf\xE9");
  write_file(dir / "empty.txt", "");
  // The byte order mark and the carriage return come back unchanged; the function decides whether
  // the bytes are UTF-8 and does not convert anything. An empty file is a valid text, different
  // from an error.
  EXPECT_EQ(org::read_text_file_at((dir / "bom.txt").string()), "\xEF\xBB\xBFhi\r\n");
  EXPECT_EQ(org::read_text_file_at((dir / "empty.txt").string()), "");
  const std::string latin1 = (dir / "latin1.txt").string();
  EXPECT_EQ(org::read_text_file_at(latin1).error(), " " + latin1 + ": stream did not contain valid UTF-8");
  const std::string missing = (dir / "missing.txt").string();
  EXPECT_EQ(org::read_text_file_at(missing).error(), " " + missing + ": No such file or directory (os error 2)");
}

// A write puts the new content in a whole or not at all. Listing the folder between the steps
// shows that nothing else is left in it, after success and after failure.
TEST(OrganizerTextFiles, WriteReplacesWholeKeepsModeAndFollowsLinks) {
  ScratchDir dir;
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const fs::path doc = dir / "doc.txt";
  write_file(doc, "old");
  ::chmod(doc.c_str(), 0640);
  ASSERT_TRUE(org::write_text_file_at(doc.string(), "new text"));
  EXPECT_EQ(kestrav::testing::read_file(doc), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  fs::create_symlink("doc.txt", dir / "link.txt");
  // The link's target is a relative name, which counts from the folder of the link. The write has
  // to replace doc.txt behind it; replacing the name it was given would turn the link into a plain
  // file and leave the document unchanged.
  ASSERT_TRUE(org::write_text_file_at((dir / "link.txt").string(), "through the link"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(kestrav::testing::read_file(doc), "through the link");

  ASSERT_TRUE(org::write_text_file_at((dir / "fresh.txt").string(), ""));
  EXPECT_EQ(fs::file_size(dir / "fresh.txt"), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"doc.txt", "fresh.txt", "link.txt"}));

  const std::string nowhere = (dir / "no" / "a.txt").string();
  // The missing parent folder is not created, and the error names the path the caller gave and not
  // that of a temporary.
  EXPECT_EQ(org::write_text_file_at(nowhere, "x").error(), " " + nowhere + ": No such file or directory (os error 2)");
  EXPECT_FALSE(org::write_text_file_at(dir.path().string(), "x"));

  // A write the file-size limit stops: the old content stays, no temporary file is left.
  struct sigaction ignore {
  }, old_action{};
  // By default this signal ends the process when a write passes the file-size limit. With the
  // signal ignored the write fails with "File too large" instead, and the error can be observed.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  // Only the soft limit is lowered, which an ordinary process may raise again. At 8 MiB the write
  // of 10 MiB fails part of the way through, after some data has already gone to the disk. The
  // limit holds for the whole process and is therefore put back before the checks.
  limit.rlim_cur = 8 * 1024 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto big = org::write_text_file_at(doc.string(), std::string(10 * 1024 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().starts_with(" " + doc.string() + ": File too large")) << big.error();
  EXPECT_EQ(kestrav::testing::read_file(doc), "through the link");
  EXPECT_EQ(names(), (std::vector<std::string>{"doc.txt", "fresh.txt", "link.txt"}));
}

TEST(OrganizerPathInfo, ExtensionsAndExistence) {
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"archive.TAR.GZ", "gz"}, {"README", ""}, {"name.", ""}, {".gitignore", "gitignore"}, {"Ä.ÄB", "Äb"},
  };
  // This function lower-cases ASCII letters only, so "ÄB" becomes "Äb", and it returns an empty
  // text where there is no extension. A name that starts with its only dot counts as having one:
  // ".gitignore" gives "gitignore".
  for (const auto& [name, ext] : extensions) EXPECT_EQ(org::info_extension(name), ext) << name;

  ScratchDir dir;
  write_file(dir / "empty.bin", "");
  set_times(dir / "empty.bin", 1'700'000'000, 1'700'000'000);
  auto info = org::path_info((dir / "empty.bin").string());
  // The answer is compared as text, so the order of the keys and the difference between 0 and null
  // matter: an empty file has size 0, a missing path has null. The canonical path equals the given
  // one only as long as the scratch folder is not reached through a link.
  EXPECT_EQ(info.dump(), TJson({{"canonical", (dir / "empty.bin").string()},
                                {"exists", true},
                                {"extension", "bin"},
                                {"is_dir", false},
                                {"is_file", true},
                                {"modified", 1'700'000'000},
                                {"size", 0}})
                             .dump());
  auto missing = org::path_info((dir / "missing").string());
  EXPECT_EQ(missing.dump(), R"({"canonical":null,"exists":false,"extension":null,"is_dir":false,"is_file":false,)"
                            R"("modified":null,"size":null})");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // The question follows the link, so a link whose target is missing does not exist, although the
  // link itself does.
  EXPECT_FALSE(org::path_exists((dir / "dangling").string()));
  EXPECT_TRUE(org::path_exists(dir.path().string()));
}

// ---- the commands, through the program ----

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // Lists files at any depth with their paths below the folder, sorted. Folders are left out, so
  // an empty result means that no files remain; it does not say that the folders are gone.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

namespace {

// Whether every object in `j`, at any depth, has its keys in ascending byte order.
bool keys_ascend(const TJson& j) {
  // Arrays have no keys of their own but may hold objects, so the check goes through them. Plain
  // values end the recursion with true.
  if (j.is_array()) return std::all_of(j.begin(), j.end(), keys_ascend);
  if (!j.is_object()) return true;
  std::string last;
  bool first = true;
  for (const auto& [k, v] : j.items()) {
    // The comparison is strict, so a repeated key fails as well. The flag is needed because `last`
    // starts empty: without it an object whose first key is the empty text would be refused.
    if (!first && !(last < k)) return false;
    if (!keys_ascend(v)) return false;
    last = k;
    first = false;
  }
  return true;
}

// The walked record of a file with the identity the walk gives (device and inode).
org::WalkedFile walked_with_id(const fs::path& path) {
  auto info = kestrav::file_guard::file_info_for(path);
  EXPECT_TRUE(info) << path;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Carries the device and inode along, which lets a journal name the file and a later undo
  // recognise it. stat follows links, so the identity would be that of a link's target.
  return org::WalkedFile{*info, path.string(), static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

// Right before the source goes, another program writes both the file and its fresh copy (the
// organizer's move, and the undo's copy back): neither is removed, both hold that program's bytes,
// and the answer says where the copy is.
TEST(OrganizeMoveTask, AFileAndItsCopyBothWrittenBeforeTheSourceGoesBothStand) {
  auto mount = kestrav::testing::Mount::tmpfs("64m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir;
  const std::string body = kestrav::testing::pattern_bytes(2 << 20, 77);
  const std::string head(4096, 'H'), tail(4096, 'T');
  const fs::path src = dir / "disk.img", copy = mount->path() / "disk.img";
  write_file(src, body);
  std::string src_now, copy_now;
  {
    // The block limits the pause point to the organizer's move. The two saves swap head and tail,
    // so file and copy end up different from each other and from the original, and the checks
    // below can tell which bytes stand where.
    kestrav::testing::AtPausePoint save("organize-before-source-removed", [&] {
      src_now = kestrav::testing::save_in_place(src, head, tail);
      copy_now = kestrav::testing::save_in_place(copy, tail, head);
    });
    auto moved = org::copy_move_file({copy, false, {}, std::nullopt}, src.string(), src.string(), body.size(), 0);
    ASSERT_FALSE(moved);
    // With both files changed there is no spare one, and removing either would lose somebody's
    // bytes. The message names both paths, because the copy stays under the destination's name
    // without belonging to a finished move.
    EXPECT_EQ(moved.error(), "COPY_VERIFY_FAILED: " + src.string() +
                                 " changed while it was copied; both stand: the copy is at " + copy.string());
  }
  EXPECT_EQ(kestrav::testing::read_file(src), src_now);
  EXPECT_EQ(kestrav::testing::read_file(copy), copy_now);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.img"});
  EXPECT_EQ(names_in(mount->path()), std::vector<std::string>{"disk.img"});

  // The undo: the organized file is `copy`, its copy back goes to `src`'s name.
  fs::remove(src);
  kestrav::testing::AtPausePoint save("undo-before-source-removed", [&] {
    copy_now = kestrav::testing::save_in_place(copy, head, head);
    src_now = kestrav::testing::save_in_place(src, tail, tail);
  });
  auto r = org::restore_moves(Json::parse(TJson::array({{{"from", src.string()}, {"to", copy.string()}}}).dump()));
  EXPECT_EQ(r.restored, 0u);
  EXPECT_EQ(r.errors, std::vector<std::string>{"RESTORE_FAILED: " + copy.string() +
                                               " (the file changed while it was copied); both stand: the copy is at " +
                                               src.string()});
  EXPECT_EQ(kestrav::testing::read_file(copy), copy_now);
  EXPECT_EQ(kestrav::testing::read_file(src), src_now);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"disk.img"});
  EXPECT_EQ(names_in(mount->path()), std::vector<std::string>{"disk.img"});
}

// The journal's objects keep their keys in byte order, birth times included; a copy across
// volumes is one line in the companion (the journal is not written again for it), which an undo
// reads with the journal and the next write folds in.
TEST(OrganizeMoveTask, JournalKeysInByteOrderAndCopiesInTheCompanion) {
  ScratchDir dir;
  using kestrav::platform::BirthTime;
  const fs::path journal = dir / "journal" / "run9.json", companion = dir / "journal" / "run9.copies";
  EXPECT_EQ(org::companion_of(journal), companion);
  // A companion an earlier run of this id left goes with the first write.
  fs::create_directories(dir / "journal");
  // A line left by an earlier run with the same id. If it survived the first write, an undo could
  // take the copy it names for one of this run's.
  write_file(companion, R"({"dev":1,"from":"/in/a","ino":1,"source":{"dev":1,"ino":2},"to":"/elsewhere"})" "\n");
  org::JournalKeeper keeper(dir / "journal", "run9", "/out");
  const org::FileId walked{7, 70, BirthTime{1'700'000'000, 5}};
  const org::FileId copy{3, 30, BirthTime{1'700'000'001, 6}};
  org::PlannedMove a{"/in/a", "/out/a", 1, std::nullopt, walked};
  // This move replaces a file that went to the Trash. The record holds the Trash folder, the name
  // there, the old file's identity and its former path, which is what an undo needs to give the
  // file its name back.
  org::PlannedMove b{"/in/b", "/out/b", 2, org::ReplacedFile{"/t", "b", org::FileId{8, 80}, "/out/b"}, org::FileId{9, 90}};
  keeper.plan({a, b});
  EXPECT_FALSE(fs::exists(companion));
  const std::string planned_bytes = kestrav::testing::read_file(journal);
  const TJson planned_doc = TJson::parse(planned_bytes);
  EXPECT_TRUE(keys_ascend(planned_doc)) << planned_bytes;
  EXPECT_EQ(planned_doc["planned"][0].dump(),
            R"({"btime":1700000000,"btime_nsec":5,"dev":7,"from":"/in/a","ino":70,"size":1,"to":"/out/a"})");
  EXPECT_EQ(planned_doc["planned"][1].dump(),
            R"({"dev":9,"from":"/in/b","ino":90,"replaced":{"dev":8,"ino":80,"name":"b","path":"/out/b","trash":"/t"},)"
            R"("size":2,"to":"/out/b"})");

  // Tells the keeper that move 0 is a copy with an identity of its own and that it overwrites
  // something. The answer says whether the line was written; a copy must not take its name without
  // it. The journal's bytes are compared to show that it was left alone.
  ASSERT_TRUE(keeper.copied(0, copy, walked, true));
  EXPECT_EQ(kestrav::testing::read_file(journal), planned_bytes);
  const std::string line =
      R"({"btime":1700000001,"btime_nsec":6,"dev":3,"from":"/in/a","ino":30,"overwrites":true,)"
      R"("source":{"btime":1700000000,"btime_nsec":5,"dev":7,"ino":70},"to":"/out/a"})";
  EXPECT_EQ(kestrav::testing::read_file(companion), line + "\n");
  EXPECT_EQ(fs::status(companion).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // What a kill leaves here: the journal's plan with the companion's line folded in; a line a
  // power loss cut short, and one for a move no longer planned, say nothing.
  write_file(dir / "cut.copies", line + "\n" + R"({"dev":1,"from":"/in/zz","ino":2,"to":"/x"})" + "\n" +
                                     R"({"dev":3,"from":"/in/b","in)");
  for (const fs::path& record : {companion, dir / "cut.copies"}) {
    Json planned = Json::parse(planned_doc["planned"].dump());
    org::fold_companion(record, planned);
    ASSERT_EQ(planned.size(), 2u);
    // After folding, the entry's own identity is the copy's (inode 30), and the one it had before,
    // that of the walked file (inode 70), has moved to "source". The second planned move stays as
    // it was, byte for byte.
    EXPECT_EQ(planned[0]["ino"], 30) << record;
    EXPECT_EQ(planned[0]["btime_nsec"], 6);
    EXPECT_EQ(planned[0]["overwrites"], true);
    EXPECT_EQ(planned[0]["source"]["ino"], 70);
    EXPECT_EQ(planned[1].dump(), planned_doc["planned"][1].dump());
  }

  // The end folds the companion in and removes it.
  keeper.done(0, "/out/a");
  keeper.dropped(1);
  ASSERT_TRUE(keeper.finish());
  EXPECT_FALSE(fs::exists(companion));
  const TJson done = TJson::parse(kestrav::testing::read_file(journal));
  EXPECT_TRUE(keys_ascend(done));
  // The finished move keeps the identity of the copy, since that is the file an undo will find.
  // The size, the source's identity and the overwrite mark served the decision about an unfinished
  // move and are gone.
  EXPECT_EQ(done["moves"].dump(), R"([{"btime":1700000001,"btime_nsec":6,"dev":3,"from":"/in/a","ino":30,"to":"/out/a"}])");
}

// A journal that cannot be written stops the run before its next move: what moved stays
// journalled, the answer offers its undo and says why the rest stayed.
TEST(OrganizeMoveTask, AJournalThatCannotBeWrittenStopsTheRunAndKeepsTheUndo) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  std::vector<fs::path> files;
  for (int i = 0; i < 150; ++i) {
    files.push_back(dir / "src" / fmt::format("f{:03}.txt", i));
    write_file(files.back(), std::to_string(i));
  }
  const fs::path journal_folder = dir / "journal";
  const fs::path journal = journal_folder / "t1.json";
  // Passed to the hook through its context pointer. The frozen folder is created inside the hook,
  // at the right moment, and stays in the optional until the test releases it.
  struct Hold {
    fs::path folder;
    int seen = 0;
    std::optional<kestrav::testing::FrozenFolder> frozen;
  } hold{journal_folder, 0, std::nullopt};
  // Frozen while the 100th file (the last of the first batch) is about to move: the second
  // batch's plan cannot be written.
  kestrav::platform::set_pause_hook(
      [](std::string_view step, void* context) {
        auto* h = static_cast<Hold*>(context);
        // The counter goes up with each file about to move. At the hundredth the plan of the first
        // batch is long on the disk, so this move can still be made; the next write to the journal
        // folder, the plan for files 101 to 150, fails.
        if (step == "organize-before-move" && ++h->seen == 100) h->frozen.emplace(h->folder);
      },
      &hold);
  auto run = run_task({}, dir / "out", "rename", "", [&](org::RunState& s) {
    // The files are added here and not through the argument, because the entries need the
    // identities that the simpler helper leaves out.
    for (const auto& f : files) s.files.push_back(walked_with_id(f));
    s.total_files = s.files.size();
    s.journal_folder = journal_folder;
  });
  kestrav::platform::set_pause_hook(nullptr, nullptr);
  ASSERT_TRUE(hold.frozen && hold.frozen->ok());
  EXPECT_EQ(run->result.moved, 100u);
  // The 50 files that were not reached are not counted as skipped. One error explains them all,
  // and the undo id is still given, since the plan on disk covers the hundred moves that were
  // made.
  EXPECT_EQ(run->result.skipped, 0u);
  ASSERT_EQ(run->result.errors.size(), 1u);
  EXPECT_TRUE(run->result.errors[0].starts_with(
      "JOURNAL_FAILED: the undo journal could not be written, the run stopped before its next move: " +
      journal.string() + " ("))
      << run->result.errors[0];
  EXPECT_EQ(run->result.undo_id, std::optional<std::string>("t1"));
  for (std::size_t i = 100; i < files.size(); ++i) EXPECT_TRUE(fs::exists(files[i])) << files[i];
  // The folder has to be writable again before the undo, which removes the journal when everything
  // has been brought back. The second half of the test also writes its journal there.
  hold.frozen.reset();
  auto undo = org::undo_journal(journal);
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(undo->restored, 100u);
  EXPECT_EQ(undo->failed, 0u) << (undo->errors.empty() ? "" : undo->errors[0]);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(kestrav::testing::read_file(files[i]), std::to_string(i));
  }

  // A companion that cannot take a copy's line: that copy never takes its name, its source
  // stays, and the rename made before it is offered for undo.
  auto mount = kestrav::testing::Mount::tmpfs("4m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  write_file(dir / "src" / "here.txt", "renamed");
  write_file(mount->path() / "there.txt", "copied");
  fs::create_directories(journal_folder / "t1.copies");  // a folder where the companion goes
  auto mixed = run_task({}, dir / "out2", "rename", "", [&](org::RunState& s) {
    // One run with both kinds of move: here.txt is renamed within its volume and needs no line in
    // the companion, there.txt comes from the mounted volume and is copied. The companion is
    // blocked by a folder of its name, so only the second can fail.
    s.files = {walked_with_id(dir / "src" / "here.txt"), walked_with_id(mount->path() / "there.txt")};
    s.total_files = 2;
    s.journal_folder = journal_folder;
  });
  EXPECT_EQ(mixed->result.moved, 1u);
  ASSERT_EQ(mixed->result.errors.size(), 1u);
  EXPECT_TRUE(mixed->result.errors[0].starts_with("JOURNAL_FAILED: ")) << mixed->result.errors[0];
  EXPECT_EQ(mixed->result.undo_id, std::optional<std::string>("t1"));
  EXPECT_EQ(kestrav::testing::read_file(mount->path() / "there.txt"), "copied");
  EXPECT_EQ(names_in(dir / "out2"), std::vector<std::string>{"documents/here.txt"});
  // The obstacle is taken away before the undo, which reads the companion together with the
  // journal.
  fs::remove(journal_folder / "t1.copies");
  undo = org::undo_journal(journal);
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(undo->restored, 1u);
  EXPECT_EQ(kestrav::testing::read_file(dir / "src" / "here.txt"), "renamed");
}

// A file that stands at the identity a journal names but was born at another time is another
// file (device and inode handed out again): it is not taken; a journal without birth times
// compares as before.
TEST(OrganizeUndo, BirthTimesTellAFileMadeAgainApart) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  write_file(dir / "out" / "a.txt", "a");
  auto st = kestrav::platform::stat_path(dir / "out" / "a.txt", false);
  ASSERT_TRUE(st);
  if (!st->btime) GTEST_SKIP() << "no birth times on this file system";
  const std::string from = (dir / "src" / "a.txt").string(), to = (dir / "out" / "a.txt").string();
  // Builds a journal entry for the same file with a given birth time, or without one. Device and
  // inode are right in each case, so the birth time alone decides between the results.
  auto journal_with = [&](std::optional<kestrav::platform::BirthTime> born) {
    TJson e = TJson::object();
    if (born) {
      e["btime"] = born->sec;
      e["btime_nsec"] = born->nsec;
    }
    e["dev"] = st->dev;
    e["from"] = from;
    e["ino"] = st->ino;
    e["to"] = to;
    return Json::parse(TJson::array({e}).dump());
  };
  auto other = *st->btime;
  // Five seconds earlier stands for an older file that had the same inode. The undo must report a
  // conflict and leave the file alone although path, device and inode agree.
  other.sec -= 5;
  auto r = org::restore_moves(journal_with(other));
  EXPECT_EQ(r.errors, std::vector<std::string>{"RESTORE_CONFLICT: " + to});
  EXPECT_TRUE(fs::exists(dir / "out" / "a.txt"));
  for (const auto& born : {std::optional(*st->btime), std::optional<kestrav::platform::BirthTime>()}) {
    r = org::restore_moves(journal_with(born));
    EXPECT_EQ(r.restored, 1u) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(kestrav::testing::read_file(from), "a");
    // Puts the file back for the second round. A rename keeps the inode and the birth time, so the
    // values read at the start still describe it.
    fs::rename(from, to);
  }
}

TEST(OrganizeExecute, MovesJournalsAndUndoes) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  fs::create_directories(dir / "F");
  write_file(dir / "F" / "a.jpg", "a");
  write_file(dir / "F" / "b.txt", "b");
  const std::string f = (dir / "F").string(), t = (dir / "T").string();
  TJson request = {{"path", f},
                   {"target_base", t},
                   {"dimensions", TJson::array({{{"dimension_type", "extension"}}})},
                   {"task_id", "org1"}};
  auto r = p.call_json("organize_execute", {{"request", request}});
  ASSERT_TRUE(r.ok()) << r.raw;
  // The whole answer is compared as text, which fixes the order of the keys too. Without a folder
  // name in the request the files go into "organized" below the target, and the undo id is the
  // task id that was sent.
  EXPECT_EQ(r.raw, TJson({{"moved", 2},
                          {"skipped", 0},
                          {"errors", TJson::array()},
                          {"output_path", t + "/organized"},
                          {"undo_id", "org1"}})
                       .dump());
  EXPECT_EQ(names_in(dir / "T"), (std::vector<std::string>{"organized/documents/b.txt", "organized/images/a.jpg"}));
  const fs::path journal = p.data_dir() / "organize_undo" / "org1.json";
  const std::string text = kestrav::testing::read_file(journal);
  // The journal is checked as text at both ends: it starts with the creation time and ends with
  // the output path and the version, which is the byte order of its keys.
  EXPECT_TRUE(text.starts_with("{\"created_at\":")) << text;
  EXPECT_NE(text.find(",\"output_path\":\"" + t + "/organized\",\"version\":1}"), std::string::npos) << text;
  EXPECT_EQ(p.call("list_active_tasks").raw, "[]");

  auto undo = p.call("organize_undo", R"({"undoId":"org1"})");
  ASSERT_TRUE(undo.ok()) << undo.raw;
  EXPECT_EQ(undo.raw, R"({"restored":2,"failed":0,"errors":[]})");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(names_in(dir / "F"), (std::vector<std::string>{"a.jpg", "b.txt"}));

  // Second run; a new a.jpg appears where the old one was before the undo.
  request["task_id"] = "org2";
  ASSERT_TRUE(p.call_json("organize_execute", {{"request", request}}).ok());
  // A new file takes the old place between the run and the undo. The undo must bring back the
  // other file, leave both versions of a.jpg where they are, and keep the journal because one move
  // is still open.
  write_file(dir / "F" / "a.jpg", "a new file");
  undo = p.call("organize_undo", R"({"undoId":"org2"})");
  EXPECT_EQ(undo.raw,
            TJson({{"restored", 1}, {"failed", 1}, {"errors", {"RESTORE_CONFLICT: " + f + "/a.jpg"}}}).dump());
  EXPECT_EQ(kestrav::testing::read_file(dir / "F" / "a.jpg"), "a new file");
  EXPECT_EQ(kestrav::testing::read_file(dir / "T" / "organized" / "images" / "a.jpg"), "a");
  EXPECT_TRUE(fs::exists(p.data_dir() / "organize_undo" / "org2.json"));

  struct Refusal {
    std::string body;
    std::string error;
  };
  // The id is checked before a path is made from it, so "../x" and the empty id are refused
  // without looking at the disk; only a well-formed id leads to the "not found" answer with its
  // path.
  const std::vector<Refusal> refusals = {
      {R"({"undoId":"../x"})", "INVALID_UNDO_ID"},
      {R"({"undoId":""})", "INVALID_UNDO_ID"},
      {R"({"undoId":"nope"})", "UNDO_LOG_NOT_FOUND: " + (p.data_dir() / "organize_undo" / "nope.json").string() +
                                   " (No such file or directory (os error 2))"},
  };
  for (const auto& c : refusals) EXPECT_EQ(p.call("organize_undo", c.body).error(), c.error) << c.body;
}

TEST(OrganizeExecute, RefusalsLeaveNoTrace) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  write_file(dir / "a.txt", "a");
  const std::string f = dir.path().string();
  // Starts from a valid request and lets the given fields replace their counterparts, so each case
  // differs from a valid one by its single fault.
  auto request = [&](TJson extra) {
    TJson r = {{"path", f}, {"target_base", f + "/T"}, {"dimensions", TJson::array()}, {"task_id", "x"}};
    for (const auto& [k, v] : extra.items()) r[k] = v;
    return TJson{{"request", r}};
  };
  struct Case {
    TJson args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {request({{"target_base", "rel/out"}}), "UNSAFE_PATH: 目标路径必须是绝对路径: rel/out"},
      {request({{"target_base", f + "/../x"}}), "UNSAFE_PATH: 目标路径不允许包含 ..: " + f + "/../x"},
      {request({{"path", f + "/missing"}}), "PATH_NOT_FOUND: " + f + "/missing"},
      {request({{"dimensions", TJson::array({{{"dimension_type", "date"}, {"config", {{"granularity", "month"}}}}})}}),
       "INVALID_GRANULARITY: month"},
      {request({{"recursive", nullptr}}),
       "invalid args `request` for command `organize_execute`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.call_json("organize_execute", c.args).error(), c.error) << c.args.dump();
  // The refusals have to come before the target folder is created and before the task is
  // registered. One check after the whole table is enough, since no case may leave anything
  // behind.
  EXPECT_FALSE(fs::exists(dir / "T"));
  EXPECT_EQ(p.call("list_active_tasks").raw, "[]");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
}

TEST(OrganizeExecute, NamesAllowListAndWindowsNameRules) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  fs::create_directories(dir / "F" / "Sub");
  write_file(dir / "F" / "Sub" / "Keep.TXT", "k");
  write_file(dir / "F" / "drop.txt", "d");
  write_file(dir / "F" / "a:b.txt", "colon");
  const std::string f = (dir / "F").string(), t = (dir / "T").string();
  TJson request = {{"path", f},
                   {"target_base", t},
                   {"dimensions", TJson::array()},
                   {"task_id", "n1"},
                   {"output_folder_name", "  Sorted.. "},
                   {"filter_paths", {f + "/sub/keep.txt", f + "/not-walked.txt"}}};
  auto r = p.call_json("organize_execute", {{"request", request}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["moved"], 1);
  EXPECT_EQ(r.value["output_path"], t + "/Sorted");
  // The allow list is compared without regard to case, so "/sub/keep.txt" selects Sub/Keep.TXT,
  // and the entry for a file that was not walked has no effect. An empty list of dimensions groups
  // by extension here, whereas the scan puts such a request under "all".
  EXPECT_EQ(names_in(dir / "T"), (std::vector<std::string>{"Sorted/documents/Keep.TXT"}));

  // The rename strategy checks names by the Windows rules; overwrite takes the name as it is.
  request.erase("filter_paths");
  // Sanitising leaves nothing of this name, so the default folder name is used; the "/organized_"
  // prefix further down shows it.
  request["output_folder_name"] = "/";
  // The question mark stands for the colon, so the filter picks the one file with the forbidden
  // character and leaves drop.txt out.
  request["filter"] = {{"include_glob", "a?b.txt"}};
  r = p.call_json("organize_execute", {{"request", request}});
  EXPECT_EQ(r.value["moved"], 0);
  ASSERT_EQ(r.value["errors"].size(), 1u);
  EXPECT_TRUE(r.value["errors"][0].get<std::string>().starts_with(" " + f + "/a:b.txt: INVALID_CHAR_IN_FILENAME: "))
      << r.raw;
  request["conflict_strategy"] = "overwrite";
  // Adds an underscore and a suffix to the output folder, so the run does not use a folder from
  // before. The suffix changes with the run, so only its length of ten characters is checked.
  request["force_new_with_timestamp"] = true;
  r = p.call_json("organize_execute", {{"request", request}});
  EXPECT_EQ(r.value["moved"], 1);
  const std::string out = r.value["output_path"];
  EXPECT_TRUE(out.starts_with(t + "/organized_")) << out;
  EXPECT_EQ(out.size(), (t + "/organized_").size() + 10);
  EXPECT_TRUE(fs::exists(fs::path(out) / "documents" / "a:b.txt"));

  // One log row per run; the run with an error entry is the one failure.
  auto rows = p.call("log_query", R"({"request":{"module":"file_organizer"}})");
  // Three calls of the command were made in this test and each wrote one row, the run that moved
  // nothing included. That run is also the single row marked as failed, and its error text is the
  // first entry of the answer's list.
  EXPECT_EQ(rows.value["total"], 3);
  auto failed = p.call("log_query", R"({"request":{"module":"file_organizer","success":false}})");
  ASSERT_EQ(failed.value["entries"].size(), 1u) << failed.raw;
  EXPECT_EQ(failed.value["entries"][0]["action"], "execute");
  EXPECT_EQ(failed.value["entries"][0]["detail"], "moved=0 skipped=1 errors=1");
  EXPECT_TRUE(failed.value["entries"][0]["error_msg"].get<std::string>().starts_with(" " + f + "/a:b.txt: "));
}

TEST(OrganizeExecute, OverwriteAcrossVolumesKeepsTheOlderFileWhenTheSourceStays) {
  auto mount = kestrav::testing::Mount::tmpfs("32m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  write_file(dir / "a.txt", "newer");
  fs::create_directories(mount->path() / "organized" / "documents");
  write_file(mount->path() / "organized" / "documents" / "a.txt", "older");
  // Freezing the source folder lets the file be read but not removed. The copy therefore succeeds
  // and the deletion fails, which is the moment when the older file must get its name back.
  kestrav::testing::FrozenFolder frozen(dir.path());
  ASSERT_TRUE(frozen.ok());
  TJson request = {{"path", dir.path().string()},
                   {"target_base", mount->path().string()},
                   {"dimensions", TJson::array()},
                   {"task_id", "x1"},
                   {"conflict_strategy", "overwrite"}};
  auto r = p.call_json("organize_execute", {{"request", request}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["moved"], 0);
  // A move that failed counts as skipped and also has its own error text. The call as a whole
  // still succeeds.
  EXPECT_EQ(r.value["skipped"], 1);
  ASSERT_EQ(r.value["errors"].size(), 1u);
  EXPECT_NE(r.value["errors"][0].get<std::string>().find("DELETE_SRC_FAILED: "), std::string::npos) << r.raw;
  EXPECT_EQ(kestrav::testing::read_file(mount->path() / "organized" / "documents" / "a.txt"), "older");
  EXPECT_EQ(kestrav::testing::read_file(dir / "a.txt"), "newer");
  EXPECT_EQ(names_in(mount->path()), (std::vector<std::string>{"organized/documents/a.txt"}));
}

// Across volumes the undo copies the organized file back and removes it once the copy stands under
// its old name. A user who edits the organized file in place at that moment (right before its
// removal) keeps the edit whole where it is: the undo does not count the file as restored, says it
// changed while it was copied, and removes its own copy back again; the journal stays, and the
// next undo brings the edited file back.
TEST(OrganizeExecute, AnEditBeforeTheUndoRemovesTheOrganizedFileStaysWhole) {
  auto mount = kestrav::testing::Mount::tmpfs("64m");
  if (!mount) GTEST_SKIP() << "cannot mount here";
  ScratchDir dir, pause;
  fs::create_directories(dir / "F");
  const std::string body = kestrav::testing::pattern_bytes(3 << 20, 76);
  write_file(dir / "F" / "disk.img", body);
  ProgramOptions options;
  // Makes the program stop at the named step: it leaves a ".reached" file in the folder and waits
  // there for the ".go" file. This is how a test steers another process, where the in-process hook
  // cannot reach.
  options.env = {{"KESTRAV_PAUSE_POINT", "undo-before-source-removed"}, {"KESTRAV_PAUSE_DIR", pause.path().string()}};
  Program p(options);
  ASSERT_TRUE(p.ready());
  TJson request = {{"path", (dir / "F").string()},
                   {"target_base", mount->path().string()},
                   {"dimensions", TJson::array()},
                   {"task_id", "edit1"}};
  auto r = p.call_json("organize_execute", {{"request", request}});
  ASSERT_TRUE(r.ok()) << r.raw;
  ASSERT_EQ(r.value["moved"], 1) << r.raw;
  const auto placed = names_in(mount->path());
  ASSERT_EQ(placed.size(), 1u);
  const fs::path organized = mount->path() / placed[0];
  ASSERT_EQ(kestrav::testing::read_file(organized), body);

  // The call does not return while the program is waiting, so it runs in a second thread while
  // this one makes the edit and gives the signal.
  auto undo = std::async(std::launch::async, [&] { return p.call("organize_undo", R"({"undoId":"edit1"})"); });
  const fs::path reached = pause / "undo-before-source-removed.reached";
  // Waits up to 3000 times 10 milliseconds, about 30 seconds, and looks for the file each time, so
  // a slow machine gets time and a step that is never reached ends in a failed check.
  for (int i = 0; i < 3000 && !fs::exists(reached); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(reached));
  EXPECT_EQ(kestrav::testing::read_file(dir / "F" / "disk.img"), body);  // the copy back is named
  const std::string edited =
      kestrav::testing::save_in_place(organized, std::string(1 << 20, 'E'), std::string(1 << 20, 'e'));
  write_file(pause / "undo-before-source-removed.go", "");
  auto answer = undo.get();
  ASSERT_TRUE(answer.ok()) << answer.raw;
  EXPECT_EQ(answer.raw,
            TJson({{"restored", 0},
                   {"failed", 1},
                   {"errors", {"RESTORE_FAILED: " + organized.string() + " (the file changed while it was copied)"}}})
                .dump());
  EXPECT_EQ(kestrav::testing::read_file(organized), edited);
  EXPECT_EQ(names_in(mount->path()), placed);
  EXPECT_TRUE(names_in(dir / "F").empty());
  EXPECT_TRUE(fs::exists(p.data_dir() / "organize_undo" / "edit1.json"));

  // The cause of the failure is gone, so the same id now works, and it brings back the edited
  // bytes, not the ones that were organized. The pause point is still set, but the ".go" file from
  // the first round is still there, and no second signal is given.
  auto again = p.call("organize_undo", R"({"undoId":"edit1"})");
  ASSERT_TRUE(again.ok()) << again.raw;
  EXPECT_EQ(again.raw, R"({"restored":1,"failed":0,"errors":[]})");
  EXPECT_EQ(kestrav::testing::read_file(dir / "F" / "disk.img"), edited);
  EXPECT_EQ(names_in(mount->path()), std::vector<std::string>{});
}

// Files of one run with one name: "overwrite" and "keep-newer" replace only the file that stood
// in the target before the run (sent to the Trash, or replaced with permanent deletes); a later
// file of the run is named as "rename" names it. The undo brings every moved file back, and the
// file an overwrite sent to the Trash gets its name again.
TEST(OrganizeExecute, FilesOfOneRunNeverReplaceOneAnother) {
  struct Case {
    std::string strategy;
    bool to_trash;
  };
  const std::vector<Case> cases = {{"overwrite", true}, {"keep-newer", true}, {"overwrite", false}};
  const std::vector<std::string> subs = {"a", "b", "c"};
  for (const auto& c : cases) {
    Program p;
    ASSERT_TRUE(p.ready());
    // The setting decides what becomes of a replaced file, and it is set for each case in a fresh
    // program, so the cases do not influence one another.
    ASSERT_TRUE(p.call_json("set_delete_to_trash", TJson{{"enabled", c.to_trash}}).ok());
    const fs::path F = p.root() / "files" / "F", docs = p.root() / "files" / "T" / "organized" / "documents";
    fs::create_directories(docs);
    for (const auto& sub : subs) {
      fs::create_directories(F / sub);
      write_file(F / sub / "report.txt", "report " + sub);
      // All three sources are newer than the file in the target, 1700000000 against 1600000000.
      // This way "keep-newer" decides to replace, as "overwrite" does, and one set of expectations
      // fits both.
      set_times(F / sub / "report.txt", 1'700'000'000, 1'700'000'000);
    }
    write_file(docs / "report.txt", "stood there before");
    set_times(docs / "report.txt", 1'600'000'000, 1'600'000'000);
    TJson request = {{"path", F.string()},
                     {"target_base", (p.root() / "files" / "T").string()},
                     {"dimensions", TJson::array({{{"dimension_type", "extension"}}})},
                     {"task_id", "same1"},
                     {"conflict_strategy", c.strategy}};
    auto r = p.call_json("organize_execute", {{"request", request}});
    ASSERT_TRUE(r.ok()) << r.raw;
    EXPECT_EQ(r.value["moved"], 3) << c.strategy << r.raw;
    EXPECT_EQ(r.value["skipped"], 0) << r.raw;
    EXPECT_EQ(r.value["errors"], TJson::array()) << r.raw;
    EXPECT_EQ(names_in(docs), (std::vector<std::string>{"report.txt", "report_1.txt", "report_2.txt"}));
    // The first report takes the place of the older file, and the next two are numbered, although
    // the strategy allows replacing: by then the name belongs to a file of this run.
    EXPECT_EQ(kestrav::testing::read_file(docs / "report.txt"), "report a");
    EXPECT_EQ(kestrav::testing::read_file(docs / "report_1.txt"), "report b");
    EXPECT_EQ(kestrav::testing::read_file(docs / "report_2.txt"), "report c");
    const fs::path trashed = p.root() / "data" / "Trash" / "files" / "report.txt";
    if (c.to_trash) {
      EXPECT_EQ(kestrav::testing::read_file(trashed), "stood there before") << c.strategy;
      // A file in the Trash has a second one in the info folder that records where it came from.
      // The undo has to remove this record too, otherwise the Trash would show an entry without a
      // file.
      EXPECT_TRUE(fs::exists(p.root() / "data" / "Trash" / "info" / "report.txt.trashinfo"));
    } else {
      EXPECT_FALSE(fs::exists(trashed));
    }

    auto undo = p.call("organize_undo", R"({"undoId":"same1"})");
    EXPECT_EQ(undo.raw, R"({"restored":3,"failed":0,"errors":[]})") << c.strategy;
    for (const auto& sub : subs) {
      EXPECT_EQ(kestrav::testing::read_file(F / sub / "report.txt"), "report " + sub) << c.strategy;
    }
    if (c.to_trash) {
      EXPECT_EQ(names_in(docs), (std::vector<std::string>{"report.txt"})) << c.strategy;
      EXPECT_EQ(kestrav::testing::read_file(docs / "report.txt"), "stood there before") << c.strategy;
      EXPECT_FALSE(fs::exists(trashed));
      EXPECT_FALSE(fs::exists(p.root() / "data" / "Trash" / "info" / "report.txt.trashinfo"));
    } else {
      // With permanent deletes the older file is gone for good. The undo returns the three reports
      // and leaves the folder without files, and the answer is the same as in the other cases.
      EXPECT_TRUE(names_in(docs).empty());
    }
  }

  // A protected file in the target is never replaced: that file stays at its source.
  Program p;
  ASSERT_TRUE(p.ready());
  const fs::path F = p.root() / "files" / "F", docs = p.root() / "files" / "T" / "organized" / "documents";
  fs::create_directories(F);
  fs::create_directories(docs);
  write_file(F / "report.txt", "report");
  write_file(docs / "report.txt", "protected");
  // Protection is set on the file in the target, not on the source. Replacing would delete it, so
  // the move is refused before that happens, and the error names the source first and the
  // protected file in its text.
  ASSERT_TRUE(p.call_json("diskguard_protect_add", {{"paths", {(docs / "report.txt").string()}}}).ok());
  TJson request = {{"path", F.string()},
                   {"target_base", (p.root() / "files" / "T").string()},
                   {"dimensions", TJson::array()},
                   {"task_id", "prot1"},
                   {"conflict_strategy", "overwrite"}};
  auto r = p.call_json("organize_execute", {{"request", request}});
  ASSERT_TRUE(r.ok()) << r.raw;
  EXPECT_EQ(r.value["moved"], 0) << r.raw;
  EXPECT_EQ(r.value["errors"],
            TJson::array({" " + (F / "report.txt").string() + ": PROTECTED_FILE: 该文件已加入白名单受保护，禁止删除: " +
                          (docs / "report.txt").string()}))
      << r.raw;
  EXPECT_EQ(kestrav::testing::read_file(docs / "report.txt"), "protected");
  EXPECT_EQ(kestrav::testing::read_file(F / "report.txt"), "report");
}

TEST(OrganizerPathCommands, ThroughTheProgram) {
  Program p;
  ASSERT_TRUE(p.ready());
  ScratchDir dir;
  const std::string f = dir.path().string();
  auto info = p.call_json("check_path_info", {{"path", f}});
  // For a folder both size and modification time are null, while an existing file has them. The
  // raw text is compared, so a 0 in place of null would fail.
  EXPECT_EQ(info.raw,
            R"({"canonical":")" + f +
                R"(","exists":true,"extension":null,"is_dir":true,"is_file":false,"modified":null,"size":null})");
  EXPECT_EQ(p.call_json("check_path_exists", {{"path", f + "/none"}}).raw, "false");
  ASSERT_TRUE(p.call_json("write_text_file", {{"path", f + "/n.txt"}, {"content", "héllo"}}).ok());
  EXPECT_EQ(p.call_json("read_text_file", {{"path", f + "/n.txt"}}).value, "héllo");
  // A missing argument is refused before the command runs, with the name of the argument and of
  // the command in the text. The file written two steps earlier is not touched by a call that ends
  // here.
  EXPECT_EQ(
      p.call_json("write_text_file", {{"path", f + "/n.txt"}}).error(),
      "invalid args `content` for command `write_text_file`: command write_text_file missing required key content");
}
