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
  std::string method;  // "GET", "POST", ...
  std::string path;    // percent-decoded, without the query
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
  // POST /ipc/<command> runs the command when the X-Kestrav-Key header holds the launch key
  // (403 otherwise); anything else is served from the embedded files.
  void handle(const Request& request, std::function<void(Response)> done);

  // Constant-time comparison with the launch key.
  bool key_matches(std::string_view provided) const;
  const std::string& key() const { return key_; }

 private:
  App& app_;
  std::string key_;
};

// A fresh random launch key: 128 bits from the system's secure source, as 32 hex digits.
std::string make_launch_key();

}  // namespace kestrav::shell
