#pragma once
// The preview of organize_scan, and the steps it shares with organize_execute.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/json.h"
#include "modules/file_organizer/types.h"
#include "modules/file_organizer/walk.h"

namespace kestrav::file_organizer {

inline constexpr std::size_t kPreviewFilesPerGroup = 200;

// The options of every "date" dimension, in order; the first failure's text.
std::expected<void, std::string> check_date_dimensions(const std::vector<OrganizeDimension>& dimensions);

// The walked files that pass the filter, in walk order.
std::vector<WalkedFile> apply_filter(std::vector<WalkedFile> files, const OrganizeFilter& filter);

// The answer of organize_scan for the files that passed the filter: one group per distinct label
// path, in byte order of its key, at most 200 files listed in each.
Json build_preview(const std::vector<WalkedFile>& kept, const std::vector<OrganizeDimension>& dimensions,
                   int current_year);

// The error-stream line for the walk's errors: " (2 ): [\"a\", \"b\"]\n".
std::string walk_errors_line(const std::vector<std::string>& errors);

}  // namespace kestrav::file_organizer
