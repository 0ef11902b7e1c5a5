/*
 * Turns the text of a dropped URI list into local file paths and wraps such paths as the JSON
 * payload for the page. paths_from_uri_list walks the text line by line, trims each line, keeps
 * file URIs whose host is empty or localhost, and percent-decodes their path part. A line that
 * fails a step is skipped without an error, so the result may be shorter than the list, or empty.
 * No state is kept between calls.
 */
#include "shell/drop_paths.h"

namespace kestrav::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes; false for a broken escape or an encoded NUL.
bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // The second digit sits at i + 2, so "%4" at the end is refused, while "%41" gives 4 * 16 + 1
    // = 65, 'A'.
    if (i + 2 >= in.size()) return false;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return false;
    out += c;
    i += 2;
  }
  return true;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string_view line = uri_list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 7 || (line.substr(0, 7) != "file://" && line.substr(0, 7) != "FILE://")) continue;
    std::string_view rest = line.substr(7);
    // file:///path, or file://localhost/path; another host names no local file.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    std::string_view encoded = rest.substr(slash);
    // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name.
    std::size_t cut = encoded.find_first_of("?#");
    if (cut != std::string_view::npos) encoded = encoded.substr(0, cut);
    std::string path;
    if (!percent_decode(encoded, path)) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

Json drag_drop_payload(const std::vector<std::string>& paths) {
  Json payload = Json::object();
  payload["paths"] = paths;
  return payload;
}

}  // namespace kestrav::shell
