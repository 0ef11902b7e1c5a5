/*
 * Downloads one https document through libcurl and hands its body to the caller piece by piece.
 * http_fetch checks the address, sets up a fresh handle and runs it to the end on the calling
 * thread; meanwhile libcurl calls on_body, which enforces the size cap and passes the data to the
 * hooks. The two share a Transfer on http_fetch's stack, whose flags tell afterwards why a
 * transfer was broken off. http_fetch_text is the same fetch with a hook that collects into a
 * string.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace kestrav::platform {
namespace {

struct Transfer {
  const HttpFetchOptions* options = nullptr;
  const HttpFetchHooks* hooks = nullptr;
  CURL* curl = nullptr;
  std::uint64_t received = 0;
  bool started = false;
  bool too_large = false;
  bool stopped = false;
};

// Any return value other than n makes libcurl abort the transfer, so each refusal sets its flag
// first and then returns 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t.started) {
    t.started = true;
    curl_off_t length = -1;
    // The length is -1 when the server announced none; it becomes 0, which the hooks take as
    // unknown.
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) length = 0;
    if (static_cast<std::uint64_t>(length) > t.options->max_bytes) {
      t.too_large = true;
      return 0;
    }
    if (t.hooks->on_start) t.hooks->on_start(static_cast<std::uint64_t>(length));
  }
  // The cap is counted as the bytes arrive: a server that announces nothing, or less than it
  // sends, is stopped all the same.
  if (n > t.options->max_bytes - t.received) {
    // With a cap of 100 and 90 received, a piece of 10 passes and one of 11 ends here. As received
    // never exceeds the cap, the unsigned subtraction cannot wrap.
    t.too_large = true;
    return 0;
  }
  t.received += n;
  if (t.hooks->on_data && !t.hooks->on_data(data, n)) {
    t.stopped = true;
    return 0;
  }
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::expected<void, std::string> http_fetch(std::string_view url, const HttpFetchOptions& options,
                                            const HttpFetchHooks& hooks) {
  if (!url.starts_with("https://")) return std::unexpected(fmt::format("not an https address: {}", url));
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("cannot start an HTTP transfer"));
  CURL* c = curl.get();
  Transfer t{&options, &hooks, c};
  char error[CURL_ERROR_SIZE] = {0};
  // libcurl needs a terminated string, which a string_view does not promise.
  std::string address(url);
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kestrav-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // The flags come before rc: an abort from on_body reaches here as a plain write error, which
  // would hide the reason.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(fmt::format("the download is larger than {} bytes", options.max_bytes));
  }
  if (t.stopped) return std::unexpected(std::string("the download was stopped"));
  if (rc != CURLE_OK) {
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return std::unexpected(fmt::format("download of {} failed: {}", url, detail));
  }
  // An empty body never reaches on_body, so on_start is called here.
  if (!t.started && hooks.on_start) hooks.on_start(0);
  return {};
}

std::expected<std::string, std::string> http_fetch_text(std::string_view url, const HttpFetchOptions& options) {
  std::string body;
  HttpFetchHooks hooks;
  hooks.on_data = [&body](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  auto fetched = http_fetch(url, options, hooks);
  if (!fetched) return std::unexpected(fetched.error());
  return body;
}

}  // namespace kestrav::platform
