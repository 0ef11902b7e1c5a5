/*
 * Reads the last name and the parent of a path from its text alone, without touching the file
 * system. Both functions cut the text into components with the same splitter, so they agree on
 * which parts count.
 */
#include "modules/file_guard/path_parts.h"

#include <string_view>
#include <vector>

namespace kestrav::file_guard {
namespace {

struct Parts {
  bool rooted = false;
  // Views into the text given to split(), which must outlive them.
  std::vector<std::string_view> components;
};

Parts split(std::string_view text) {
  Parts parts;
  parts.rooted = !text.empty() && text.front() == '/';
  std::size_t pos = 0;
  // A text ending in "/" gets one more round with an empty part, which is dropped.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view c = text.substr(pos, end - pos);
    // A leading "." of a relative path is kept; every other "." and every empty part is not.
    if (!c.empty() && (c != "." || (!parts.rooted && pos == 0))) parts.components.push_back(c);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> final_name(const std::filesystem::path& path) {
  std::string text = path.string();
  Parts parts = split(text);
  if (parts.components.empty()) return std::nullopt;
  std::string_view last = parts.components.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  std::string text = path.string();
  Parts parts = split(text);
  if (parts.components.empty()) return std::nullopt;
  // The root slash is put back here, so "/a" gives "/" and "a" gives "".
  std::string out = parts.rooted ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.components.size(); ++i) {
    if (i > 0) out += '/';
    out += parts.components[i];
  }
  return std::filesystem::path(out);
}

}  // namespace kestrav::file_guard
