#pragma once
// Every fixed text of the organizer: error forms, labels and the built-in tables' names.

#include <string_view>

namespace kestrav::file_organizer {

// The walk's error texts.
inline constexpr std::string_view kWalkAccessDenied = ": {}";      // the folder's path
inline constexpr std::string_view kWalkListingFailed = " {}: {}";  // the folder's path, the reason
inline constexpr std::string_view kWalkEntryError = ": {}";        // the reason

// Request checks.
inline constexpr std::string_view kInvalidGranularity = "INVALID_GRANULARITY: {}";
inline constexpr std::string_view kPathNotFound = "PATH_NOT_FOUND: {}";
inline constexpr std::string_view kPathNotDirectory = "PATH_NOT_DIRECTORY: {}";
inline constexpr std::string_view kJobFailed = ": {}";  // the runtime's description
// The line written to the error stream when a scan's walk met errors: the count, the texts.
inline constexpr std::string_view kScanWalkErrors = " ({} ): {}\n";

// Labels.
inline constexpr std::string_view kAllLabel = "all";
inline constexpr std::string_view kUnknownDimension = "unknown_{}";
inline constexpr std::string_view kSensitiveLabel = "sensitive";
inline constexpr std::string_view kOthersLabel = "others";
inline constexpr std::string_view kUnknownDate = "unknown-date";
inline constexpr std::string_view kOlderThan = "older-than-{}y";
inline constexpr std::string_view kSmall = "small";
inline constexpr std::string_view kMedium = "medium";
inline constexpr std::string_view kLarge = "large";

// Granularities of a date dimension.
inline constexpr std::string_view kYear = "year";
inline constexpr std::string_view kYearMonth = "year-month";
inline constexpr std::string_view kYearMonthDay = "year-month-day";
inline constexpr std::string_view kYearQuarter = "year-quarter";

}  // namespace kestrav::file_organizer
