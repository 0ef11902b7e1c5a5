#pragma once
// Fatal internal errors. A panic runs the installed panic hook (the crash report, once the set-up
// step has installed it), then ends the whole process at once: no handler catches it and no
// clean-up runs after it.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace kestrav {

struct PanicInfo {
  std::string message;  // the panic's text; meaningful only when has_text
  bool has_text = true;
  std::string file;  // relative to the source tree ("src/lib.cpp")
  unsigned line = 0;
  unsigned column = 0;
  std::string thread_name;  // as current_thread_label() gives it
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The exit status of a process that ended in a panic.
inline constexpr int kPanicExitCode = 101;

// Replaces the process's panic hook; the previous one is discarded.
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());
// A panic that carries no text.
[[noreturn]] void panic_without_text(std::source_location where = std::source_location::current());

// Makes uncaught exceptions and std::terminate go through panic().
void install_terminate_handler();

// The calling thread's name for a crash report: "main" for the process's first thread, its own
// name for a named thread, "unknown" for any other thread.
std::string current_thread_label();

// A compiler-given source path relative to the source tree ("src/lib.cpp"); paths outside the
// tree unchanged.
std::string source_relative_path(std::string_view file);

}  // namespace kestrav
