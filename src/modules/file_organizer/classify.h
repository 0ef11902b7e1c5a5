#pragma once
// Classification of one file along the organizer's dimensions, the date options, and the
// turning of a label into one safe folder name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "modules/file_guard/types.h"
#include "modules/file_organizer/types.h"

namespace kestrav::file_organizer {

struct DateOptions {
  std::string granularity = "year-month";
  std::uint32_t older_than_years = 5;  // 0: no older-than label
};

// The options of a date dimension; fails only with "INVALID_GRANULARITY: {text}".
std::expected<DateOptions, std::string> parse_date_options(const std::optional<Json>& config);

// The labels of one file, one per dimension in order ("all" for no dimension), or nothing when a
// "sensitive" dimension finds no keyword in the name. `raw_path` is the file's path as bytes,
// opened only for the capture date of a date dimension with "source" "exif". `current_year` is
// the local calendar year of the run.
std::optional<std::vector<std::string>> classify_file(const file_guard::FileInfo& info, std::string_view raw_path,
                                                      const std::vector<OrganizeDimension>& dimensions,
                                                      int current_year);

// The local calendar year now.
int current_local_year();

// One path component from a label or folder name: reserved characters and controls become "_",
// white space and trailing dots then blanks go; nothing for "", ".", "..", a separator inside, or
// an empty result. Device names such as CON pass unchanged.
std::optional<std::string> sanitize_path_segment(std::string_view text);

// The separate steps, for tests and for the execute step's folder names.
std::string size_label(std::uint64_t size, const std::optional<Json>& config);
std::string extension_label(const std::optional<std::string>& extension, const std::optional<Json>& config);
bool has_sensitive_keyword(std::string_view name, const std::optional<Json>& config);
// The date label of a timestamp (Unix seconds, local time zone).
std::string date_label(std::int64_t timestamp, const DateOptions& options, int current_year);

// The instant of a capture-date text such as "2019:07:04 18:30:00" in local time, or nothing when
// it does not read as an existing date and time or names no single instant (a daylight-saving
// gap or overlap).
std::optional<std::int64_t> parse_capture_time(std::string_view text);

}  // namespace kestrav::file_organizer
