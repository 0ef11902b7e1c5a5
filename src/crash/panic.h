#pragma once
// Fatal internal errors. A panic runs the installed panic hook (the crash report, once the set-up
// step has installed it), then ends the whole process at once: no handler catches it and no
// clean-up runs after it.

#include <functional>
#include <source_location>
#include <string>

namespace kestrav {

struct PanicInfo {
  std::string message;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string thread_name;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process's panic hook; the previous one is discarded.
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Makes uncaught exceptions and std::terminate go through panic().
void install_terminate_handler();

}  // namespace kestrav
