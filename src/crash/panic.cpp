#include "crash/panic.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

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

// The runtime's own message, used until a hook is installed.
void standard_panic_message(const PanicInfo& info) {
  std::string text = info.has_text ? fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", info.thread_name, info.file,
                                                 info.line, info.column, info.message)
                                   : fmt::format("thread '{}' panicked at {}:{}:{}\n", info.thread_name, info.file,
                                                 info.line, info.column);
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

[[noreturn]] void raise_panic(std::string message, bool has_text, std::source_location where) {
  // A panic inside the hook (or inside the report of an earlier panic on this thread) ends the
  // process at once. Panics on other threads still run the hook; the first to finish ends it.
  static thread_local bool panicking = false;
  if (panicking) std::_Exit(kPanicExitCode);
  panicking = true;

  PanicInfo info{std::move(message), has_text,       source_relative_path(where.file_name()),
                 where.line(),       where.column(), current_thread_label()};
  PanicHook h;
  {
    std::lock_guard lock(hook_mu());
    h = hook();
  }
  if (h) {
    h(info);
  } else {
    standard_panic_message(info);
  }
  std::_Exit(kPanicExitCode);
}

}  // namespace

std::string current_thread_label() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unknown";
  // A thread nobody named carries the name it inherited from the process (at most 15 bytes).
  std::string_view process_name = program_invocation_short_name;
  if (process_name.size() > 15) process_name = process_name.substr(0, 15);
  if (process_name == name) return "unknown";
  return name;
}

std::string source_relative_path(std::string_view file) {
  // This file's own path tells where the source tree starts.
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "src/crash/panic.cpp";
  if (self.ends_with(tail)) {
    std::string_view root = self.substr(0, self.size() - tail.size());
    if (!root.empty() && file.starts_with(root)) return std::string(file.substr(root.size()));
  }
  return std::string(file);
}

void set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mu());
  hook() = std::move(h);
}

void panic(std::string message, std::source_location where) { raise_panic(std::move(message), true, where); }

void panic_without_text(std::source_location where) { raise_panic({}, false, where); }

void install_terminate_handler() {
  std::set_terminate([] {
    std::string what = "terminate called without an active exception";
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
