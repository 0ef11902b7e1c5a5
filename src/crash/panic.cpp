#include "crash/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

namespace kestrav {
namespace {

std::mutex& hook_mu() {
  static std::mutex mu;
  return mu;
}
PanicHook& hook() {
  static PanicHook h;
  return h;
}

std::string current_thread_name() {
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<unnamed>";
  return name;
}

}  // namespace

void set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mu());
  hook() = std::move(h);
}

void panic(std::string message, std::source_location where) {
  static std::atomic<bool> panicking{false};
  if (panicking.exchange(true)) {
    // A second panic while the first is being reported: end at once.
    std::_Exit(101);
  }
  PanicInfo info{std::move(message), where.file_name(), where.line(), where.column(), current_thread_name()};
  PanicHook h;
  {
    std::lock_guard lock(hook_mu());
    h = hook();
  }
  if (h) {
    h(info);
  } else {
    std::string text = fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", info.thread_name, info.file, info.line,
                                   info.column, info.message);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
  }
  std::_Exit(101);
}

void install_terminate_handler() {
  std::set_terminate([] {
    std::string what = "terminate called";
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        what = fmt::format("uncaught exception: {}", e.what());
      } catch (...) {
        what = "uncaught exception of unknown type";
      }
    }
    panic(what);
  });
}

}  // namespace kestrav
