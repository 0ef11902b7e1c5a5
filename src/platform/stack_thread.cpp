/*
 * Runs a job on a new pthread with the requested stack size and blocks until it ends, handing over
 * name and job in a struct on the caller's stack.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include "platform/process.h"

namespace kestrav::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> job;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  // Linux refuses a thread name longer than 15 bytes plus its terminator, so a longer one is cut.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->job();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                          std::function<void()> job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  ThreadStart start{name, std::move(job)};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // The thread reads start from this stack frame, so returning before it ends would leave it a
  // dangling pointer.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kestrav::platform
