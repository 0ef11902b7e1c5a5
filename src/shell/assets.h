#pragma once
// The front-end's files stored inside the program, and their serving: path fallbacks, content
// types, per-response style nonces and the completed content policy. No file is read from disk.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrav::shell {

// Written by the build into every inline style (and script) element of an HTML file; each
// occurrence becomes a fresh nonce per response.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KESTRAV_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__KESTRAV_SCRIPT_NONCE__";

// One stored file: its path (leading "/") and one brotli stream of its bytes.
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The hashes ('sha256-...') of one page's inline scripts.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct FrontendFileSet {
  std::span<const EmbeddedFile> files;
  // One per JavaScript file, over its decoded bytes, in path order; valid for every page.
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;

  // Exact match of the path, or nullptr.
  const EmbeddedFile* find(std::string_view path) const;
  // The page's own inline-script hashes (empty when the page has none).
  std::span<const std::string_view> page_hashes(std::string_view page) const;
};

// The table the build generated from frontend/dist.
extern const FrontendFileSet EMBEDDED_ASSETS;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The path that a request resolves to: the path itself, then with ".html", then with
// "/index.html", then "/index.html"; empty when none of them is stored.
std::string resolve_asset_path(const FrontendFileSet& files, std::string_view request_path);

// "text/html", "text/javascript", "text/css", "image/svg+xml", ... by the file's extension.
std::string_view content_type_for(std::string_view path);

// Decodes one brotli stream; an error text when the stream is damaged.
std::string decode_brotli(const unsigned char* data, std::size_t size, std::string* error);

// Answers one request from `files`. An HTML file gets a fresh nonce for each placeholder and
// the response header "Content-Security-Policy": `policy` with the nonces added to
// "style-src" and the script hashes (and nonces) to "script-src".
AssetResponse serve_asset(const FrontendFileSet& files, std::string_view policy, std::string_view path);

// The same over the program's own table and content policy.
AssetResponse serve_asset(std::string_view path);

}  // namespace kestrav::shell
