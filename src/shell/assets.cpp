/*
 * Answers requests from a table of brotli-compressed files held in memory. A request path is
 * resolved to a stored path, the file is decoded anew for each answer, and its content type is
 * taken from the resolved path. HTML gets further treatment: its placeholders are replaced by
 * random nonces, and the same nonces, with the script hashes, are written into the policy header.
 * Page and header must therefore come from the same call.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "app_context/app_context.h"

namespace kestrav::shell {
namespace {

// Only `s` is folded to lower case, so `suffix` must already be lower case: "/A.HTML" matches
// ".html".
bool ends_with_icase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

std::uint64_t random_u64() {
  std::uint64_t n = 0;
  // A nonce works only if it cannot be predicted, so a failing random source raises an exception
  // instead of leaving n at zero.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
    throw std::runtime_error("the system's secure random source failed");
  }
  return n;
}

// Replaces every occurrence of `placeholder` with its own fresh nonce; returns the nonces.
std::vector<std::string> fill_nonces(std::string& body, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = body.find(placeholder, from);
    if (at == std::string::npos) break;
    out.append(body, from, at - from);
    std::string nonce = fmt::format("{}", random_u64());
    out += nonce;
    nonces.push_back(std::move(nonce));
    // The search goes on behind the placeholder in the original body, so inserted nonces are never
    // scanned.
    from = at + placeholder.size();
  }
  // Without a placeholder the body stays as it is and nothing is copied.
  if (nonces.empty()) return nonces;
  out.append(body, from, std::string::npos);
  body = std::move(out);
  return nonces;
}

// Splits at semicolons, then at spaces and tabs; the first word of a part is its name and the rest
// are its sources. "default-src 'self'; img-src data:" gives two directives with one source each.
app_context::ContentPolicy parse_policy(std::string_view policy) {
  app_context::ContentPolicy out;
  std::size_t start = 0;
  while (start < policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    app_context::PolicyDirective d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t') ++j;
      if (j > i) {
        if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    // Empty parts, as after a trailing semicolon, are dropped.
    if (!d.name.empty()) out.directives.push_back(std::move(d));
    start = end + 1;
  }
  return out;
}

// Browsers stop falling back to default-src once a specific directive exists, so a new one starts
// with 'self' to keep the program's own files allowed. The reference points into the vector and
// must not be used after another call that may add a directive.
app_context::PolicyDirective& directive(app_context::ContentPolicy& policy, std::string_view name) {
  auto& ds = policy.directives;
  for (auto& d : ds) {
    if (d.name == name) return d;
  }
  ds.push_back(app_context::PolicyDirective{std::string(name), {"'self'"}});
  return ds.back();
}

}  // namespace

const EmbeddedFile* FrontendFileSet::find(std::string_view path) const {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::span<const std::string_view> FrontendFileSet::page_hashes(std::string_view page) const {
  for (const auto& p : page_script_hashes) {
    if (p.page == page) return p.hashes;
  }
  return {};
}

// "docs/" is tried as "/docs/", "/docs/.html", "/docs/index.html" and then "/index.html". Because
// of the last candidate, an unknown path gets the start page, and the result is empty only when
// the set has no "/index.html".
std::string resolve_asset_path(const FrontendFileSet& files, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A path of slashes only is trimmed to "/", which counts as empty here so that the candidate is
  // not "//index.html".
  const std::string candidates[] = {path, path + ".html", (dir == "/" ? std::string() : dir) + "/index.html",
                                    "/index.html"};
  for (const auto& c : candidates) {
    if (files.find(c)) return c;
  }
  return {};
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  // No extension here is a suffix of another, so the order of the entries does not matter.
  static constexpr Type kTypes[] = {
      {".html", "text/html"},   {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},       {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".png", "image/png"},    {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  for (const auto& t : kTypes) {
    if (ends_with_icase(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

// `error` may be null and is written only on failure. The result is empty both for a failure and
// for an empty file, so a caller that must tell them apart passes an empty string and checks it
// afterwards.
std::string decode_brotli(const unsigned char* data, std::size_t size, std::string* error) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) {
    if (error) *error = "out of memory";
    return {};
  }
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  unsigned char buffer[1 << 16];
  BrotliDecoderResult result;
  do {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    // The whole input is offered at once, so a request for more input means the stream was cut
    // short. Output is drained in pieces of at most 65536 bytes; the part of the buffer left
    // unused is available_out.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    if (error) {
      *error = result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                   ? std::string("truncated brotli stream")
                   : std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
    }
    out.clear();
  } else if (available_in != 0) {
    if (error) *error = "trailing bytes after the brotli stream";
    out.clear();
    result = BROTLI_DECODER_RESULT_ERROR;
  }
  BrotliDecoderDestroyInstance(state);
  return out;
}

AssetResponse serve_asset(const FrontendFileSet& files, std::string_view policy, std::string_view path) {
  AssetResponse r;
  std::string resolved = resolve_asset_path(files, path);
  if (resolved.empty()) {
    r.status = 404;
    r.content_type = "text/plain";
    r.body = fmt::format("asset not found: {}", path);
    return r;
  }
  const EmbeddedFile* file = files.find(resolved);
  std::string error;
  std::string body = decode_brotli(file->data, file->size, &error);
  if (!error.empty()) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = fmt::format("asset {} cannot be decoded: {}", resolved, error);
    return r;
  }
  r.content_type = std::string(content_type_for(resolved));
  if (r.content_type == "text/html") {
    // The nonces must be filled in first, because the policy below lists exactly the ones returned
    // here.
    auto style_nonces = fill_nonces(body, kStyleNoncePlaceholder);
    auto script_nonces = fill_nonces(body, kScriptNoncePlaceholder);
    auto directives = parse_policy(policy);
    // A page without style placeholders keeps the policy's style rules unchanged.
    if (!style_nonces.empty()) {
      auto& style = directive(directives, "style-src");
      for (const auto& n : style_nonces) style.sources.push_back(fmt::format("'nonce-{}'", n));
    }
    auto page_hashes = files.page_hashes(resolved);
    // script-src is touched only when there is something to add; otherwise creating it would
    // replace the default-src fallback for no gain.
    if (!files.global_script_hashes.empty() || !page_hashes.empty() || !script_nonces.empty()) {
      auto& script = directive(directives, "script-src");
      for (auto h : files.global_script_hashes) script.sources.emplace_back(h);
      for (auto h : page_hashes) script.sources.emplace_back(h);
      for (const auto& n : script_nonces) script.sources.push_back(fmt::format("'nonce-{}'", n));
    }
    r.headers.emplace_back("Content-Security-Policy", directives.text());
    // Every answer carries its own nonces: never reuse one from a cache.
    r.headers.emplace_back("Cache-Control", "no-store");
  }
  r.body = std::move(body);
  return r;
}

AssetResponse serve_asset(std::string_view path) {
  return serve_asset(EMBEDDED_ASSETS, app_context::built_in_content_policy_text(), path);
}

}  // namespace kestrav::shell
