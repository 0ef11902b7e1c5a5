#pragma once
// The front-end's files stored inside the program, served by path.

#include <string>
#include <string_view>
#include <vector>

namespace kestrav::shell {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Resolves `path` against the embedded files (with the page fallbacks) and answers its bytes.
AssetResponse serve_asset(std::string_view path);

}  // namespace kestrav::shell
