#pragma once
// Fetching a document over the network: https only, the certificate checked, with time-outs
// and a cap on the bytes that may arrive. Used by the self-update.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kestrav::platform {

struct HttpFetchOptions {
  // The most bytes the body may hold; more fails the fetch as soon as they arrive.
  std::uint64_t max_bytes = 64 * 1024;
  // A file of trusted certificate authorities in PEM form; empty: the system's store.
  std::string ca_file;
  long connect_timeout_seconds = 15;
  // A transfer slower than `low_speed_bytes` per second for `low_speed_seconds` fails.
  long low_speed_bytes = 1;
  long low_speed_seconds = 30;
  long max_redirects = 5;
};

struct HttpFetchHooks {
  // Called once before the first byte of the body, with its announced length (0 when unknown).
  std::function<void(std::uint64_t content_length)> on_start;
  // Called with each piece of the body; false stops the fetch (it then fails).
  std::function<bool(const char* data, std::size_t size)> on_data;
};

// GETs `url`. The address and every redirect must be https; the server's certificate and host
// name are verified. An HTTP status of 400 or more fails. The error text says what went wrong.
std::expected<void, std::string> http_fetch(std::string_view url, const HttpFetchOptions& options,
                                            const HttpFetchHooks& hooks);

// Fetches `url` into a string (at most options.max_bytes bytes).
std::expected<std::string, std::string> http_fetch_text(std::string_view url, const HttpFetchOptions& options);

}  // namespace kestrav::platform
