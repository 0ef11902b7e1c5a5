// Typed JSON reading: the one family of messages and the strict parser.

#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/read.h"

namespace json = kestrav::json;
using kestrav::Json;

// The messages separate two failures: a wrong kind is an `invalid type`, an integer outside the
// range an `invalid value`. As u64, `1.5` is therefore a type error and `-1` a value error. For a
// list, the message describes the offending element, not the list.
TEST(JsonRead, MessagesForWrongKindsAndRanges) {
  struct Case {
    std::string input;
    std::string kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"5", "string", "invalid type: integer `5`, expected a string"},
      {"-3", "string", "invalid type: integer `-3`, expected a string"},
      {"1.5", "string", "invalid type: floating point `1.5`, expected a string"},
      {"2.0", "string", "invalid type: floating point `2.0`, expected a string"},
      {"true", "string", "invalid type: boolean `true`, expected a string"},
      {"null", "string", "invalid type: null, expected a string"},
      {"[1]", "string", "invalid type: sequence, expected a string"},
      {"{}", "string", "invalid type: map, expected a string"},
      {"\"true\"", "bool", "invalid type: string \"true\", expected a boolean"},
      {"300", "u8", "invalid value: integer `300`, expected u8"},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"1.5", "u64", "invalid type: floating point `1.5`, expected u64"},
      {"\"7\"", "u32", "invalid type: string \"7\", expected u32"},
      {"[\"a\", 1]", "list", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.input);
    std::string got;
    if (c.kind == "string")
      got = json::as_string(v).error();
    else if (c.kind == "bool")
      got = json::as_bool(v).error();
    else if (c.kind == "u8")
      got = json::as_u8(v).error();
    else if (c.kind == "u64")
      got = json::as_u64(v).error();
    else if (c.kind == "u32")
      got = json::as_u32(v).error();
    else if (c.kind == "list")
      got = json::as_string_list(v).error();
    // `got` stays empty for a kind the chain above does not know, so a misspelt kind fails here
    // instead of passing.
    EXPECT_EQ(got, c.message) << c.input << " as " << c.kind;
  }
  EXPECT_EQ(*json::as_u8(Json::parse("255")), 255);
  EXPECT_EQ(*json::as_i64(Json::parse("-9")), -9);
}

// Every JSON number that becomes an integer: exactly, or not at all (never a cast of a float,
// never a wrapped unsigned value).
TEST(JsonRead, ExactIntegersAtTheEdgesOfTheirRange) {
  using I = std::optional<std::int64_t>;
  using U = std::optional<std::uint64_t>;
  using U32 = std::optional<std::uint32_t>;
  // An empty optional means that the input has no exact value in that type.
  struct Case {
    std::string input;
    I i64;
    U u64;
    U32 u32;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Rows sit on both sides of the limits: 4294967295 is the largest u32 and one more needs 64
  // bits; 2^63 is one above kMax and fits u64 alone; 18446744073709551616 is 2^64 and fits none.
  // `1e3` and `2.0` are whole in value but refused, because the written form decides.
  const std::vector<Case> cases = {
      {"0", 0, 0u, 0u},
      {"-1", -1, {}, {}},
      {"9223372036854775807", kMax, static_cast<std::uint64_t>(kMax), {}},
      {"9223372036854775808", {}, 9223372036854775808u, {}},  // 2^63
      {"-9223372036854775808", kMin, {}, {}},
      {"-9223372036854775809", {}, {}, {}},  // below the range: read as a float
      {"18446744073709551615", {}, 18446744073709551615u, {}},
      {"18446744073709551616", {}, {}, {}},
      {"4294967295", 4294967295, 4294967295u, 4294967295u},
      {"4294967296", 4294967296, 4294967296u, {}},
      {"1e300", {}, {}, {}},
      {"1e3", {}, {}, {}},  // an exponent is no integer
      {"1.5", {}, {}, {}},
      {"2.0", {}, {}, {}},
      {"-0.0", {}, {}, {}},
      {"\"5\"", {}, {}, {}},
      {"true", {}, {}, {}},
      {"null", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.input);
    // Each row is valid JSON; being no integer is for exact_integer to find, not for the parser.
    ASSERT_TRUE(v) << c.input;
    EXPECT_EQ(json::exact_integer<std::int64_t>(*v), c.i64) << c.input;
    EXPECT_EQ(json::exact_integer<std::uint64_t>(*v), c.u64) << c.input;
    EXPECT_EQ(json::exact_integer<std::uint32_t>(*v), c.u32) << c.input;
  }
  // A number beyond the double range is no value at all.
  EXPECT_FALSE(json::parse_strict("1e400"));
  // The range check reaches numbers inside containers as well. `1e300` still parses, since a
  // double goes up to about 1.8e308.
  EXPECT_FALSE(json::parse_strict("[-1e400]"));
  // The typed reads share the check.
  EXPECT_EQ(json::as_i64(*json::parse_strict("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json::as_i64(*json::parse_strict("1e300")).error(), "invalid type: floating point `1e+300`, expected i64");
}

struct Sample {
  std::string name;
  std::uint32_t page = 0;
  std::optional<std::string> module;
  bool flag = true;
};

// The getters return plain values and report nothing themselves; a failure surfaces in finish,
// which gives either the filled Sample or the error. The fields must not be relied on before
// finish has succeeded.
json::Read<Sample> read_sample(const Json& v) {
  json::Record r(v, "SampleRequest");
  Sample s;
  s.name = r.get<std::string>("name");
  s.page = r.get<std::uint32_t>("page");
  s.module = r.get_opt<std::string>("module");
  s.flag = r.get_or<bool>("flag", true);
  return r.finish(s);
}

TEST(JsonRecord, ReadsFieldsAndRefusesDuplicatesAndMissingFields) {
  auto ok = read_sample(*json::parse_strict(R"({"name":"a","page":2,"module":null,"extra":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "a");
  EXPECT_EQ(ok->page, 2u);
  EXPECT_FALSE(ok->module);
  EXPECT_TRUE(ok->flag);

  // Both values would be valid alone; the repetition is what is refused. It can be noticed because
  // parse_strict keeps both entries instead of letting the last one win.
  EXPECT_EQ(read_sample(*json::parse_strict(R"({"name":"a","page":1,"page":2})")).error(), "duplicate field `page`");
  EXPECT_EQ(read_sample(*json::parse_strict(R"({"name":"a"})")).error(), "missing field `page`");
  EXPECT_EQ(read_sample(*json::parse_strict(R"({"name":"a","page":-1})")).error(),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_sample(*json::parse_strict(R"("x")")).error(),
            "invalid type: string \"x\", expected struct SampleRequest");
  // Unknown keys may repeat: only the record's own fields are checked.
  EXPECT_TRUE(read_sample(*json::parse_strict(R"({"name":"a","page":1,"x":1,"x":2})")));
}

TEST(JsonParse, KeepsDuplicatesFindsTheLastAndRefusesAByteOrderMark) {
  auto v = json::parse_strict(R"({"a":1,"b":{"c":[1,{"d":2}]},"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::find_last(*v, "a")->get<int>(), 3);
  EXPECT_EQ((*v)["b"]["c"][1]["d"].get<int>(), 2);
  // Both ends are strict: a byte order mark in front of the value and text behind it are refused.
  EXPECT_FALSE(json::parse_strict("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(json::parse_strict("{\"a\":}"));
  EXPECT_FALSE(json::parse_strict("{} trailing"));
}

struct Pair {
  std::string kind;
  std::optional<Json> config;
  bool recursive = true;
  std::optional<std::uint64_t> limit;
};

// The 4 is the number of fields and lets the record be read from an array. The getters name no
// position, so the order of the calls is the order of the elements: kind, config, recursive,
// limit. Moving a call changes which element it reads, and a new field needs a higher count.
json::Read<Pair> read_pair(const Json& v) {
  json::Record r(v, "PairRecord", 4);
  Pair p;
  p.kind = r.get<std::string>("kind");
  p.config = r.get_opt<Json>("config");
  p.recursive = r.get_or<bool>("recursive", true);
  // An optional field may be left off the end of an array only with may_end. So `["size"]` is
  // refused for lack of config, while `["date",null]` passes without recursive and limit.
  p.limit = r.get_opt<std::uint64_t>("limit", json::InArray::may_end);
  return r.finish(p);
}

TEST(JsonRecord, ReadsAnArrayOfValuesInDeclarationOrder) {
  auto full = read_pair(*json::parse_strict(R"(["size",{"a":1},false,7])"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->kind, "size");
  EXPECT_EQ((*full->config)["a"], 1);
  EXPECT_FALSE(full->recursive);
  EXPECT_EQ(full->limit, 7u);

  // Fields with a default may be left off the end; `null` reads as for an object.
  auto short_form = read_pair(*json::parse_strict(R"(["date",null])"));
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_FALSE(short_form->config);
  EXPECT_TRUE(short_form->recursive);
  EXPECT_FALSE(short_form->limit);

  struct Case {
    std::string input;
    std::string message;
  };
  // Length is refused when required elements are missing or when there are more than the declared
  // four. A default replaces an element that is left off, not one that is `null`: the third
  // element of `["size",null,null]` is refused as a boolean.
  const std::vector<Case> refused = {
      {R"([])", "invalid length 0, expected struct PairRecord with 4 elements"},
      {R"(["size"])", "invalid length 1, expected struct PairRecord with 4 elements"},
      {R"(["size",null,true,1,2])", "invalid length 5, expected fewer elements in array"},
      {R"([5,null])", "invalid type: integer `5`, expected a string"},
      {R"(["size",null,null])", "invalid type: null, expected a boolean"},
      {R"(["size",null,true,-1])", "invalid value: integer `-1`, expected u64"},
      {R"(["size",null,true,1.5])", "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : refused) {
    auto r = read_pair(*json::parse_strict(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.message) << c.input;
  }

  // A record that declares no field count is read from objects only.
  EXPECT_EQ(read_sample(*json::parse_strict(R"(["a",1])")).error(),
            "invalid type: sequence, expected struct SampleRequest");
  // One declared field: the singular form.
  const Json empty = Json::array();
  json::Record one(empty, "One", 1);
  one.get<std::string>("x");
  // The 0 is what finish would hand back on success; the missing element turns it into an error.
  EXPECT_EQ(one.finish(0).error(), "invalid length 0, expected struct One with 1 element");
}

TEST(JsonParse, RefusedTextIsDescribedByWhatAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Lines and columns count from 1, and the end of input lies one past the last character:
  // `{"a":1` has six, so column 7. `\q` is reported at the `q`, column 8, but the lone surrogate
  // at the backslash that starts it, column 7. In `01` the `0` is already a complete number, so
  // the `1` stands where a comma or brace is expected.
  const Case cases[] = {
      {"{bad", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\":[1,2", "EOF while parsing a list at line 1 column 10"},
      {"{\"a\":\"xy", "EOF while parsing a string at line 1 column 9"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{}\n  x", "trailing characters at line 2 column 3"},
      {"{\"a\":tru}", "expected ident at line 1 column 9"},
      {"{\"a\":01}", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":-}", "invalid number at line 1 column 7"},
      {"{\"a\":\"\\q\"}", "invalid escape at line 1 column 8"},
      {"{\"a\":\"\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 7"},
      {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":\"\xff\"}", "invalid UTF-8 at line 1 column 7"},
      {"{\"a\":\"\xc3\"}", "invalid UTF-8 at line 1 column 7"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xff", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // Deep nesting is checked without recursion.
  auto deep = json::parse_strict(std::string(200000, '['));
  // With 200000 open brackets, a parser that calls itself for each level could run out of stack
  // before it answers.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "EOF while parsing a list at line 1 column 200001");
  // Accepted counterparts of refused rows: a complete two-byte UTF-8 character, a surrogate pair
  // in the right order, and a minus sign followed by digits, with fraction and signed exponent.
  EXPECT_TRUE(json::parse_strict("{\"a\":\"\xc3\xa9\\ud83d\\ude00\",\"b\":[-0.5e+3,true,null]}"));
}
