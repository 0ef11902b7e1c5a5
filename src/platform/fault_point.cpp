#include "platform/fault_point.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kestrav::platform {
namespace {

struct Armed {
  std::string step;      // empty: no fault point is armed
  std::uint64_t at = 1;  // which passage ends the process
};

std::atomic<std::uint64_t> passed{0};

Armed read_armed() {
  Armed out;
  const char* value = std::getenv("KESTRAV_FAULT_POINT");
  if (!value || !*value) return out;
  std::string_view text(value);
  if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::uint64_t n = 0;
    auto tail = text.substr(colon + 1);
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
    if (ec == std::errc() && end == tail.data() + tail.size() && n >= 1) {
      out.at = n;
      text = text.substr(0, colon);
    }
  }
  out.step = std::string(text);
  return out;
}

Armed& armed() {
  static Armed a = read_armed();
  return a;
}

// Read at start-up, before any thread could reach a fault point.
[[maybe_unused]] const bool read_at_start = [] {
  (void)armed();
  return true;
}();

}  // namespace

void fault_point(std::string_view step) {
  Armed& a = armed();
  if (a.step.empty() || a.step != step) return;
  if (passed.fetch_add(1) + 1 == a.at) ::_exit(kFaultPointExitStatus);
}

}  // namespace kestrav::platform
