/*
 * Ends or holds the process at a named step, as the environment asks. Each setting is read once
 * into a function-local static, and the initializer at namespace level forces that read. A passage
 * of the armed step raises an atomic counter shared by the threads, so only the N-th one acts;
 * passages of other steps are not counted.
 */
#include "platform/fault_point.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace kestrav::platform {
namespace {

struct Armed {
  std::string step;      // empty: no fault point is armed
  std::uint64_t at = 1;  // which passage ends the process
};

std::atomic<std::uint64_t> passed{0};

// Splits at the last colon, and only when a whole number from 1 up follows it: "copy:3" gives step
// "copy" and at 3, while "copy:0" or "copy:x" stays a step name as a whole with at 1.
Armed read_armed(const char* variable) {
  Armed out;
  const char* value = std::getenv(variable);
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
  static Armed a = read_armed("KESTRAV_FAULT_POINT");
  return a;
}

Armed& armed_pause() {
  static Armed a = read_armed("KESTRAV_PAUSE_POINT");
  return a;
}

const std::string& pause_dir() {
  static const std::string dir = [] {
    const char* value = std::getenv("KESTRAV_PAUSE_DIR");
    return std::string(value ? value : "");
  }();
  return dir;
}

std::atomic<std::uint64_t> paused{0};
std::atomic<PauseHook> pause_hook{nullptr};
std::atomic<void*> pause_context{nullptr};

// Read at start-up, before any thread could reach a fault point.
[[maybe_unused]] const bool read_at_start = [] {
  (void)armed();
  (void)armed_pause();
  (void)pause_dir();
  return true;
}();

}  // namespace

void fault_point(std::string_view step) {
  Armed& a = armed();
  if (a.step.empty() || a.step != step) return;
  // fetch_add gives the count before this passage, so the first one compares 0 + 1 with at.
  if (passed.fetch_add(1) + 1 == a.at) ::_exit(kFaultPointExitStatus);
}

void pause_point(std::string_view step) {
  // The hook does not replace the environment's wait; when both are set, both happen.
  if (PauseHook hook = pause_hook.load(std::memory_order_acquire)) hook(step, pause_context.load());
  Armed& a = armed_pause();
  if (a.step.empty() || a.step != step || pause_dir().empty()) return;
  if (paused.fetch_add(1) + 1 != a.at) return;
  const std::string reached = pause_dir() + "/" + a.step + ".reached";
  const std::string go = pause_dir() + "/" + a.step + ".go";
  int fd = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 12'000 && ::access(go.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void set_pause_hook(PauseHook hook, void* context) {
  // The context goes in before the hook: a thread whose acquire load sees the new hook then sees
  // its context too.
  pause_context.store(context, std::memory_order_release);
  pause_hook.store(hook, std::memory_order_release);
}

}  // namespace kestrav::platform
