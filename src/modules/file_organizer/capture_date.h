#pragma once
// A photo's capture-date text, read from its Exif block without changing its access time.

#include <optional>
#include <string>

namespace kestrav::file_organizer {

// The primary image's DateTimeOriginal or, when it has none, its DateTime, as UTF-8 (invalid
// bytes replaced) trimmed of white space. Nothing when the file cannot be opened, is not an
// image the reader knows, or has neither field as text. JPEG, TIFF-based raw formats and WebP go
// through Exiv2; a file that starts with an `ftyp` box is read as HEIF by our own reader of its
// item boxes. Never throws.
std::optional<std::string> read_capture_text(const std::string& raw_path);

}  // namespace kestrav::file_organizer
