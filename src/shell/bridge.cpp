/*
 * Turns one HTTP-like request into one response, passed to a callback. Paths under the two call
 * prefixes must pass the method, key and origin checks before their body is parsed; they then go
 * to a shell operation or a command, whose answer may arrive after handle has returned. Other
 * paths are served from the embedded files. A failed call is answered with status 400 and a JSON
 * string holding the error.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "dispatch/command.h"
#include "json/parse.h"
#include "json/raw.h"
#include "json/read.h"
#include "platform/memory.h"
#include "shell/assets.h"
#include "shell/shell_ops.h"

namespace kestrav::shell {
namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kShellPrefix = "/shell/";

std::string to_lower(std::string_view s) {
  // std::tolower is undefined for negative values, hence the unsigned char parameter.
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string dump(const Json& v) {
  if (const auto* text = json::written_text(v)) {
    // Such answers run to megabytes: their copy goes into storage backed in one call.
    std::string out;
    platform::reserve_populated(out, text->size());
    out.assign(text->begin(), text->end());
    return out;
  }
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response json_response(int status, const Json& body) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump(body);
  return r;
}

Response text_response(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string Request::header(std::string_view name) const {
  // Only the requested name is folded, so the keys of `headers` must be lower case already. A
  // missing header looks the same as an empty one.
  auto it = headers.find(to_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string make_launch_key() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("the system's secure random source failed");
  }
  std::string key;
  // Two digits per byte, zero-padded (10 becomes "0a"), so the key always has 32 characters.
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

bool Bridge::key_matches(std::string_view provided) const {
  // CRYPTO_memcmp reads key_.size() bytes from both sides, so the lengths must agree first. Its
  // running time does not depend on where the bytes differ.
  if (provided.size() != key_.size()) return false;
  return CRYPTO_memcmp(provided.data(), key_.data(), key_.size()) == 0;
}

bool Bridge::origin_allowed(std::string_view origin) const {
  // A request without an Origin header passes here; the key has been checked before.
  if (origin.empty()) return true;
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool Bridge::is_call(std::string_view path) { return path.starts_with(kIpcPrefix) || path.starts_with(kShellPrefix); }

void Bridge::handle(const Request& request, std::function<void(Response)> done) {
  if (is_call(request.path)) {
    if (request.method != "POST") {
      done(text_response(405, "method not allowed"));
      return;
    }
    if (!key_matches(request.header("x-kestrav-key"))) {
      done(text_response(403, "forbidden"));
      return;
    }
    if (!origin_allowed(request.header("origin"))) {
      done(text_response(403, "forbidden origin"));
      return;
    }
  }
  if (request.path.starts_with(kShellPrefix)) {
    std::string rest = request.path.substr(kShellPrefix.size());
    std::size_t slash = rest.find('/');
    // Exactly two non-empty parts are accepted: "window/close" splits into "window" and "close",
    // while "window", "/close", "window/" and "a/b/c" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() ||
        rest.find('/', slash + 1) != std::string::npos) {
      done(json_response(400, Json(fmt::format("Command {} not found", rest))));
      return;
    }
    Json args = Json::object();
    if (!request.body.empty()) {
      auto parsed = json::parse_strict(request.body);
      if (!parsed) {
        done(json_response(400, Json(parsed.error())));
        return;
      }
      args = std::move(*parsed);
    }
    // The callback owns `done` and captures nothing of `request`, so it can still answer after
    // handle has returned.
    run_shell_operation(app_, rest.substr(0, slash), rest.substr(slash + 1), args, "main",
                        [done = std::move(done)](std::expected<Json, std::string> answer) {
                          if (answer)
                            done(json_response(200, *answer));
                          else
                            done(json_response(400, Json(answer.error())));
                        });
    return;
  }
  if (request.path.starts_with(kIpcPrefix)) {
    std::string name = request.path.substr(kIpcPrefix.size());
    Json args = Json::object();
    // The prefix test also accepts a content type with parameters. For such a body nothing is
    // parsed: args stays an empty object and the raw flag is passed on.
    bool raw = to_lower(request.header("content-type")).starts_with("application/octet-stream");
    if (!raw && !request.body.empty()) {
      auto parsed = json::parse_strict(request.body);
      if (!parsed) {
        done(json_response(400, Json(parsed.error())));
        return;
      }
      // The arguments are always one object; anything else is refused before a handler sees it.
      if (!parsed->is_object()) {
        done(json_response(400, Json(json::invalid_type(*parsed, "a map"))));
        return;
      }
      args = std::move(*parsed);
    }
    // `done` is needed in the callback and again below when no command has this name, so both
    // share it instead of one taking it.
    auto shared_done = std::make_shared<std::function<void(Response)>>(std::move(done));
    bool handled = dispatch::dispatch_command(app_, name, std::move(args), raw, "main", [shared_done](Result result) {
      if (result)
        (*shared_done)(json_response(200, *result));
      else
        (*shared_done)(json_response(400, Json(result.error())));
    });
    // This relies on the callback not running when dispatch_command returns false; otherwise the
    // request would be answered twice.
    if (!handled) (*shared_done)(json_response(400, Json(fmt::format("Command {} not found", name))));
    return;
  }

  // HEAD takes the same way as GET, so its response carries the body here too.
  if (request.method != "GET" && request.method != "HEAD") {
    done(text_response(405, "method not allowed"));
    return;
  }
  AssetResponse asset = serve_asset(request.path);
  Response r;
  r.status = asset.status;
  r.content_type = std::move(asset.content_type);
  r.body = std::move(asset.body);
  r.headers = std::move(asset.headers);
  done(std::move(r));
}

}  // namespace kestrav::shell
