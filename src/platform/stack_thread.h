#pragma once
// Running a job on a short-lived thread with a stack of a given size.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace kestrav::platform {

// Runs `job` on a new thread named `name` (at most 15 bytes) whose stack is `stack_bytes`
// large, and waits for it to end. Fails, without running the job, when the thread cannot be
// created.
std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> job);

}  // namespace kestrav::platform
