// Classification dimensions: size buckets, dates, extension categories and sensitive keywords.

#include "modules/file_organizer/classify.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "json/read.h"
#include "modules/file_organizer/capture_date.h"
#include "modules/file_organizer/messages.h"
#include "platform/text_case.h"
#include "text/trim.h"

namespace kestrav::file_organizer {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// Null when there is no config, when it is not an object, or when the key is missing. A key set to
// JSON null still gives a pointer, so callers check the type of what they get. The pointer reaches
// into `config` and lives no longer than it.
const Json* member(const std::optional<Json>& config, std::string_view key) {
  if (!config || !config->is_object()) return nullptr;
  auto it = config->find(std::string(key));
  return it == config->end() ? nullptr : &*it;
}

// ---- size ----

struct SizeBucket {
  std::string name;
  // False means no upper limit: the bucket takes any size, and max_bytes is not looked at.
  bool bounded = false;
  std::uint64_t max_bytes = 0;
};

std::uint64_t bucket_bytes(double max_mb) {
  double product = max_mb * static_cast<double>(kMiB);
  // Written as a negation so that NaN gives 0 too, along with zero and negative values. From 2^64
  // on the result is held at the maximum, since converting such a double to an integer is
  // undefined. 1.5 gives 1572864; a fraction of a byte is cut off.
  if (!(product > 0)) return 0;
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

// Entries that are not objects or have no usable name are skipped without an error. If none is
// left, the list is empty and size_label falls back to its built-in sizes.
std::vector<SizeBucket> read_buckets(const std::optional<Json>& config) {
  std::vector<SizeBucket> out;
  const Json* buckets = member(config, "buckets");
  if (!buckets || !buckets->is_array()) return out;
  for (const auto& item : *buckets) {
    if (!item.is_object()) continue;
    auto name = item.find("name");
    if (name == item.end() || !name->is_string()) continue;
    std::string_view trimmed = text::trim_unicode_space(name->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    SizeBucket b;
    b.name = std::string(trimmed);
    auto max_mb = item.find("max_mb");
    if (max_mb != item.end() && max_mb->is_number()) {
      double v = max_mb->get<double>();
      // A limit of zero or less counts as none, just like a missing or non-numeric `max_mb`, so
      // the bucket takes every size.
      b.bounded = v > 0;
      b.max_bytes = bucket_bytes(v);
    }
    out.push_back(std::move(b));
  }
  return out;
}

// ---- extension ----

const std::unordered_map<std::string_view, std::string_view>& extension_table() {
  // Built once, on the first call, which C++ makes safe across threads. The map's views point at
  // string literals, so they stay valid after `rows` is gone. Extensions are listed in lower case
  // because extension_label lowers the text before looking it up.
  static const auto table = [] {
    struct Row {
      std::string_view label;
      std::vector<std::string_view> extensions;
    };
    const std::vector<Row> rows = {
        {"images", {"ai",  "arw", "bmp", "cr2", "eps", "gif",  "ico",  "jpg",  "nef",  "png",
                    "psd", "raw", "svg", "tif", "xcf", "heic", "heif", "jpeg", "tiff", "webp"}},
        {"videos",
         {"rm", "ts", "avi", "flv", "m4v", "mkv", "mov", "mp4", "mts", "vob", "wmv", "3gp", "m2ts", "rmvb", "webm"}},
        {"audio", {"au", "aac", "ape", "m4a", "mid", "mp3", "ogg", "wav", "wma", "aiff", "flac", "midi", "opus"}},
        {"archives", {"7z",  "gz",  "xz",  "apk", "bz2", "cab", "dmg", "ear", "ipa",  "iso",
                      "jar", "lz4", "rar", "tar", "tgz", "war", "zip", "zst", "lzma", "tbz2"}},
        {"documents", {"et",  "md",  "csv", "doc", "dps", "key", "odp",  "ods",  "odt",  "org",  "pdf",   "ppt",
                       "rst", "rtf", "tex", "txt", "wps", "xls", "docx", "epub", "pptx", "xlsx", "pages", "numbers"}},
        {"code",
         {"c",    "h",    "m",    "r",     "cc",    "cs",    "ex",    "fs",     "go",     "hs",   "js",   "kt",
          "ml",   "py",   "rb",   "rs",    "sh",    "bat",   "cfg",   "clj",    "cmd",    "cpp",  "css",  "erl",
          "exs",  "fsx",  "hpp",  "htm",   "ini",   "jsx",   "lua",   "php",    "ps1",    "sql",  "tsx",  "vue",
          "xml",  "yml",  "zsh",  "bash",  "conf",  "dart",  "fish",  "html",   "java",   "json", "less", "sass",
          "scss", "toml", "yaml", "astro", "proto", "scala", "swift", "svelte", "graphql"}},
        {"executables",
         {"so", "app", "bin", "com", "deb", "dll", "elf", "exe", "msi", "out", "pkg", "rpm", "run", "scr", "dylib"}},
        {"data",
         {"db", "h5", "dbf", "mdb", "npy", "npz", "orc", "avro", "hdf5", "accdb", "sqlite", "parquet", "sqlite3"}},
        {"fonts", {"eot", "fon", "otf", "ttf", "woff", "woff2"}},
        {"3d", {"dae", "dwg", "dxf", "fbx", "igs", "max", "obj", "stl", "stp", "3ds", "iges", "step", "blend"}},
    };
    std::unordered_map<std::string_view, std::string_view> map;
    for (const auto& row : rows) {
      // emplace keeps what is there, so an extension added to a second row would stay with the
      // first.
      for (auto ext : row.extensions) map.emplace(ext, row.label);
    }
    return map;
  }();
  return table;
}

// ---- sensitive ----

constexpr std::array<std::string_view, 99> kKeywords = {
    "身份证",      "idcard",       "id_card",        "passport",
    "护照",        "驾照",         "driver_license", "social_security",
    "ssn",         "社保",         "tax_id",         "银行卡",
    "bank_card",   "credit_card",  "信用卡",         "账户",
    "account",     "bankaccount",  "card_number",    "cvv",
    "pin",         "routing",      "password",       "passwd",
    "密码",        "secret",       "private_key",    "privatekey",
    "api_key",     "apikey",       "token",          "credential",
    "credentials", "auth",         "authentication", "2fa",
    "otp",         "密钥",         "personal",       "个人",
    "private",     "私密",         "confidential",   "机密",
    "salary",      "工资",         "薪资",           "income",
    "收入",        "medical",      "医疗",           "health",
    "健康",        "diagnosis",    "诊断",           "prescription",
    "处方",        "insurance",    "保险",           "contract",
    "合同",        "agreement",    "协议",           "legal",
    "法律",        "lawsuit",      "诉讼",           "nda",
    "保密协议",    "internal",     "内部",           "proprietary",
    "专有",        "trade_secret", "商业机密",       "budget",
    "预算",        "financial",    "财务",           "revenue",
    "营收",        "phone",        "电话",           "mobile",
    "手机",        "email",        "邮箱",           "address",
    "地址",        "backup",       "备份",           "archive",
    "归档",        "sensitive",    "敏感",           "restricted",
    "受限",        "classified",   "保密",
};

// ---- dates ----

constexpr std::array<std::string_view, 11> kCaptureExtensions = {"jpg", "jpeg", "tif",  "tiff", "dng", "cr2",
                                                                 "nef", "arw",  "heic", "heif", "webp"};

bool is_granularity(std::string_view g) {
  return g == kYear || g == kYearMonth || g == kYearMonthDay || g == kYearQuarter;
}

// The unsigned decimal pieces of `text` split at any of `separators`, in order.
std::vector<std::uint64_t> numbers_in(std::string_view text, std::string_view separators) {
  // Pieces that are not wholly a number that fits 64 bits are left out, and the later ones move
  // up. "2024:05:17" split at ":" gives 2024, 5, 17, while "12:x:30" gives 12, 30.
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find_first_of(separators, i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(i, end - i);
    // from_chars accepts no plus sign, so a single leading one is taken off first.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t v = 0;
    if (!piece.empty()) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      // The pointer check refuses a number with something after it: "17Z" parses as 17 but stops
      // before the end.
      if (ec == std::errc() && ptr == piece.data() + piece.size()) out.push_back(v);
    }
    i = end + 1;
  }
  return out;
}

bool is_leap(std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint64_t days_in_month(std::uint64_t y, std::uint64_t m) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, since it indexes the table; parse_capture_time tests the month before it
  // calls this.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// The time that the date dimension works with, in Unix seconds. The capture date is used only when
// `source` is "exif", the extension is one of kCaptureExtensions and the text parses to a single
// instant. Each other case falls back to the modification time, so the caller always gets a value.
std::int64_t capture_or_modified(const file_guard::FileInfo& info, std::string_view raw_path,
                                 const std::optional<Json>& config) {
  const Json* source = member(config, "source");
  if (!source || !source->is_string() || source->get_ref<const std::string&>() != "exif") return info.modified;
  if (!info.extension) return info.modified;
  // The extension is tested before the file is opened, so files of other types cost no read.
  std::string ext = platform::unicode_lower(*info.extension);
  if (std::find(kCaptureExtensions.begin(), kCaptureExtensions.end(), ext) == kCaptureExtensions.end()) {
    return info.modified;
  }
  auto text = read_capture_text(std::string(raw_path));
  if (!text) return info.modified;
  return parse_capture_time(*text).value_or(info.modified);
}

}  // namespace

std::expected<DateOptions, std::string> parse_date_options(const std::optional<Json>& config) {
  DateOptions out;
  // A granularity that is not a string is passed over and the default stays; a string outside the
  // known four is an error that names it.
  if (const Json* g = member(config, "granularity"); g && g->is_string()) {
    const auto& text = g->get_ref<const std::string&>();
    if (!is_granularity(text)) return std::unexpected(fmt::format(fmt::runtime(kInvalidGranularity), text));
    out.granularity = text;
  }
  if (const Json* years = member(config, "older_than_years")) {
    // A count beyond the 32-bit range is held at its top; a negative one is ignored.
    if (auto n = json::exact_integer<std::uint64_t>(*years)) {
      out.older_than_years =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return out;
}

std::string size_label(std::uint64_t size, const std::optional<Json>& config) {
  auto buckets = read_buckets(config);
  // Without buckets of its own, the config gets three fixed ranges. Exactly 1 MiB is already
  // medium, and exactly 100 MiB still is.
  if (buckets.empty()) {
    if (size < kMiB) return std::string(kSmall);
    if (size <= 100 * kMiB) return std::string(kMedium);
    return std::string(kLarge);
  }
  // Limited buckets come first, smallest limit first, then the unlimited ones in their configured
  // order. The first match below is therefore the tightest. With limits of 10 and 1 and one bucket
  // without a limit, a file of 5 MiB passes over 1 and lands in 10, whatever order the config
  // lists them in.
  std::stable_sort(buckets.begin(), buckets.end(), [](const SizeBucket& a, const SizeBucket& b) {
    if (a.bounded != b.bounded) return a.bounded;
    return a.bounded && a.max_bytes < b.max_bytes;
  });
  for (const auto& b : buckets) {
    if (!b.bounded || b.max_bytes >= size) return b.name;
  }
  // Reached when every bucket has a limit and the file exceeds them all: it goes to the one with
  // the largest limit.
  return buckets.back().name;
}

std::string extension_label(const std::optional<std::string>& extension, const std::optional<Json>& config) {
  if (!extension) return std::string(kOthersLabel);
  std::string ext = platform::unicode_lower(*extension);
  // The user's map comes before the built-in table and can move an extension to another label.
  if (const Json* map = member(config, "custom_map"); map && map->is_object()) {
    std::vector<std::pair<std::string_view, const Json*>> members;
    for (const auto& [key, value] : map->items()) members.emplace_back(key, &value);
    // When several labels list the same extension, the first in byte order wins, independent of
    // the order in which the JSON object yields its keys. {"b": ["txt"], "a": [".TXT"]} gives "a"
    // for a .txt file.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [label, value] : members) {
      if (!value->is_array()) continue;
      for (const auto& item : *value) {
        if (!item.is_string()) continue;
        // Entries may be written loosely: " .JPG " is trimmed, loses its dots and is lowered
        // before the comparison with the lowered extension.
        std::string_view entry = text::trim_unicode_space(item.get_ref<const std::string&>());
        while (entry.starts_with('.')) entry.remove_prefix(1);
        if (platform::unicode_lower(entry) == ext) return std::string(label);
      }
    }
  }
  // The longest extensions in the table, such as "graphql", have seven bytes, so nothing longer
  // can match. A longer one added there needs this limit raised. Custom entries are compared
  // before this and have no such limit.
  if (ext.empty() || ext.size() > 7) return std::string(kOthersLabel);
  const auto& table = extension_table();
  auto it = table.find(ext);
  return it == table.end() ? std::string(kOthersLabel) : std::string(it->second);
}

bool has_sensitive_keyword(std::string_view name, const std::optional<Json>& config) {
  std::vector<std::string> own;
  // The user's keywords replace the built-in ones rather than adding to them. A list without a
  // usable entry counts as none, and the built-in list applies.
  if (const Json* list = member(config, "keywords"); list && list->is_array()) {
    for (const auto& item : *list) {
      if (!item.is_string()) continue;
      const auto& k = item.get_ref<const std::string&>();
      // A blank keyword is dropped, because an empty text is found in every name. The others are
      // kept untrimmed, so spaces around a word are part of what must match.
      if (text::trim_unicode_space(k).empty()) continue;
      own.push_back(platform::unicode_lower(k));
    }
  }
  // Both sides are lowered and the keyword may stand anywhere in the name, not just as a whole
  // word: "pin" is also found in "shopping.txt".
  std::string lower = platform::unicode_lower(name);
  if (!own.empty()) {
    return std::any_of(own.begin(), own.end(),
                       [&](const std::string& k) { return lower.find(k) != std::string::npos; });
  }
  return std::any_of(kKeywords.begin(), kKeywords.end(),
                     [&](std::string_view k) { return lower.find(k) != std::string::npos; });
}

int current_local_year() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return 1970;
  return local.tm_year + 1900;
}

std::string date_label(std::int64_t timestamp, const DateOptions& options, int current_year) {
  // Zero stands for an unknown time, the value unix_seconds gives for anything before 1970.
  if (timestamp == 0) return std::string(kUnknownDate);
  std::time_t t = static_cast<std::time_t>(timestamp);
  struct tm local {};
  if (!localtime_r(&t, &local)) return std::string(kUnknownDate);
  const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
  const int month = local.tm_mon + 1;
  // Zero turns the rule off. The comparison is by calendar year alone: with current year 2024 and
  // 3 years the limit is 2021, so 2020 gets the older-than label and all of 2021 keeps its normal
  // one.
  if (options.older_than_years != 0) {
    // Both sides as 32-bit numbers, the subtraction wrapping as it does in the original rule.
    auto limit = static_cast<std::int32_t>(static_cast<std::uint32_t>(current_year) - options.older_than_years);
    if (static_cast<std::int32_t>(year) < limit) return fmt::format(fmt::runtime(kOlderThan), options.older_than_years);
  }
  if (options.granularity == kYear) return fmt::format("{:04}", year);
  if (options.granularity == kYearMonthDay) return fmt::format("{:04}-{:02}-{:02}", year, month, local.tm_mday);
  // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
  if (options.granularity == kYearQuarter) return fmt::format("{:04}-Q{}", year, (month - 1) / 3 + 1);
  // Year and month is the form for kYearMonth and for any value not matched above.
  return fmt::format("{:04}-{:02}", year, month);
}

std::optional<std::int64_t> parse_capture_time(std::string_view text) {
  // Accepts Exif's "2023:07:14 18:05:09" as well as "2023-07-14T18:05:09". A text without a time
  // part counts as midnight, and whatever follows a second space or T is ignored. The result is in
  // Unix seconds, with the text read as local time, since it names no zone.
  std::string_view date_part = text;
  std::string_view time_part = "00:00:00";
  std::size_t sep = text.find_first_of("T ");
  if (sep != std::string_view::npos) {
    date_part = text.substr(0, sep);
    std::string_view rest = text.substr(sep + 1);
    std::size_t next = rest.find_first_of("T ");
    time_part = next == std::string_view::npos ? rest : rest.substr(0, next);
  }
  auto date = numbers_in(date_part, ":-/");
  if (date.size() < 3) return std::nullopt;
  auto time = numbers_in(time_part, ":");
  const std::uint64_t year = date[0], month = date[1], day = date[2];
  // Missing parts of the time are zero, so "18:05" is 18:05:00. The date has no such defaults and
  // needs all three numbers.
  const std::uint64_t hour = time.size() > 0 ? time[0] : 0;
  const std::uint64_t minute = time.size() > 1 ? time[1] : 0;
  const std::uint64_t second = time.size() > 2 ? time[2] : 0;
  // The year limit keeps the casts to int below in range. The month is tested before
  // days_in_month, which depends on it, and the order of the conditions ensures that.
  if (year > 262'143 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  // Each daylight-saving reading of the wall-clock time that mktime keeps unchanged is an instant
  // the clock showed it at: none is a gap, two different ones an overlap.
  auto reading = [&](int isdst) -> std::optional<std::time_t> {
    struct tm tm {};
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = isdst;
    std::time_t out = std::mktime(&tm);
    // mktime does not refuse a time that the clock skipped but moves it and rewrites the fields.
    // Comparing them with the input shows whether that happened.
    bool same = tm.tm_year == static_cast<int>(year) - 1900 && tm.tm_mon == static_cast<int>(month) - 1 &&
                tm.tm_mday == static_cast<int>(day) && tm.tm_hour == static_cast<int>(hour) &&
                tm.tm_min == static_cast<int>(minute) && tm.tm_sec == static_cast<int>(second);
    if (!same || (isdst >= 0 && tm.tm_isdst != isdst)) return std::nullopt;
    return out;
  };
  auto standard = reading(0);
  auto summer = reading(1);
  // In the hour that repeats when summer time ends, both readings hold but lie apart, and nothing
  // tells which was meant. No time is returned, and capture_or_modified then uses the modification
  // time.
  if (standard && summer && *standard != *summer) return std::nullopt;
  if (standard) return static_cast<std::int64_t>(*standard);
  if (summer) return static_cast<std::int64_t>(*summer);
  return std::nullopt;
}

std::optional<std::vector<std::string>> classify_file(const file_guard::FileInfo& info, std::string_view raw_path,
                                                      const std::vector<OrganizeDimension>& dimensions,
                                                      int current_year) {
  std::vector<std::string> labels;
  // Without dimensions each file gets the one label kAllLabel, so the result is never an empty
  // list.
  if (dimensions.empty()) {
    labels.emplace_back(kAllLabel);
    return labels;
  }
  labels.reserve(dimensions.size());
  for (const auto& d : dimensions) {
    const auto& type = d.dimension_type;
    if (type == "size") {
      labels.push_back(size_label(info.size, d.config));
    } else if (type == "date") {
      // Invalid options do not fail here: the error is dropped and all the defaults apply,
      // including for older_than_years. A caller that wants to report the error has to call
      // parse_date_options itself.
      DateOptions options = parse_date_options(d.config).value_or(DateOptions{});
      labels.push_back(date_label(capture_or_modified(info, raw_path, d.config), options, current_year));
    } else if (type == "extension") {
      labels.push_back(extension_label(info.extension, d.config));
    } else if (type == "sensitive") {
      // This dimension is also a filter: a file without a keyword gets no labels at all, not even
      // those already gathered from earlier dimensions.
      if (!has_sensitive_keyword(info.name, d.config)) return std::nullopt;
      labels.emplace_back(kSensitiveLabel);
    } else {
      // An unknown type still adds a label, so the list keeps one label per dimension, in the same
      // order.
      labels.push_back(fmt::format(fmt::runtime(kUnknownDimension), type));
    }
  }
  return labels;
}

std::optional<std::string> sanitize_path_segment(std::string_view text) {
  // Separators and the two dot names are refused rather than replaced, since they would change
  // which folder the path leads to. Other unsuitable characters become underscores: "a:b?" gives
  // "a_b_".
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string replaced(text);
  for (char& c : replaced) {
    auto b = static_cast<unsigned char>(c);
    // Compared as unsigned, because the bytes of non-ASCII UTF-8 characters can be negative as
    // plain char and would then pass for control characters.
    if (b < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') c = '_';
  }
  std::string_view s = text::trim_unicode_space(replaced);
  while (s.ends_with('.')) s.remove_suffix(1);
  while (s.ends_with(' ')) s.remove_suffix(1);
  // A text of dots alone, such as "...", passes the first check but has nothing left after the
  // trimming, so it is refused here.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace kestrav::file_organizer
