#pragma once
// shell::Bridge turns one request (method, path, headers, body) into one response: the page's
// embedded files, or a command run through the dispatcher. Both hosts carry it.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace kestrav::shell {

struct Request {
  std::string method;                          // "GET", "POST", ...
  std::string path;                            // percent-decoded, without the query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Bridge {
 public:
  Bridge(App& app, std::string key) : app_(app), key_(std::move(key)) {}

  // Answers the request; `done` is called exactly once, possibly on another thread.
  // POST /ipc/<command> runs the command and POST /shell/<facility>/<operation> one of the
  // shell's operations, both only when the X-Kestrav-Key header holds the launch key and an
  // Origin header, when there is one, names the host's own origin (403 otherwise; no CORS
  // answer is ever given); anything else is served from the embedded files.
  void handle(const Request& request, std::function<void(Response)> done);

  // Constant-time comparison with the launch key.
  bool key_matches(std::string_view provided) const;
  // The host's own origins ("http://127.0.0.1:PORT", "kestrav://app"). Set before serving.
  void set_origins(std::vector<std::string> origins) { origins_ = std::move(origins); }
  // Whether a request with this Origin header (empty: none sent) may call.
  bool origin_allowed(std::string_view origin) const;
  // Whether the path is one of the calls (/ipc/..., /shell/...).
  static bool is_call(std::string_view path);
  const std::string& key() const { return key_; }

 private:
  App& app_;
  std::string key_;
  std::vector<std::string> origins_;
};

// A fresh random launch key: 128 bits from the system's secure source, as 32 hex digits.
std::string make_launch_key();

}  // namespace kestrav::shell
