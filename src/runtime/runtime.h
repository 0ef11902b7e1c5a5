#pragma once
// The asynchronous runtime: a pool for command handlers (workers), a pool for file-system and
// database jobs (blocking), and an Asio context for timers and intervals.
//
// Both pools grow on demand up to a cap and let idle threads go, so a slow job never holds up
// another call, and nothing is paid while the program idles.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/asio.h"

namespace kestrav::runtime {

class ElasticPool {
 public:
  ElasticPool(std::string name, std::size_t max_threads, std::chrono::seconds keep_alive);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues a job. Returns false when the pool is shut down or no thread can run it.
  bool submit(std::function<void()> job);

  // Stops taking jobs, lets queued ones finish, joins every thread.
  void shutdown();

 private:
  void worker_loop();

  std::string name_;
  std::size_t max_threads_;
  std::chrono::seconds keep_alive_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

// Process-wide runtime, created on first use.
class Runtime {
 public:
  static Runtime& get();

  ElasticPool& workers() { return workers_; }
  ElasticPool& blocking() { return blocking_; }
  asio::io_context& timers() { return timers_; }

  // Runs `job` on the blocking pool and waits for its result. An empty optional means the job
  // did not run to completion; `failure` then carries the runtime's description.
  template <class F>
  auto run_blocking(F&& job, std::string& failure) -> std::optional<decltype(job())> {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto fut = task->get_future();
    if (!blocking_.submit([task] { (*task)(); })) {
      failure = "task was cancelled";
      return std::nullopt;
    }
    try {
      return fut.get();
    } catch (const std::future_error&) {
      failure = "task was cancelled";
      return std::nullopt;
    }
  }

 private:
  Runtime();
  ~Runtime();

  ElasticPool workers_;
  ElasticPool blocking_;
  asio::io_context timers_;
  asio::executor_work_guard<asio::io_context::executor_type> timer_guard_;
  std::vector<std::thread> timer_threads_;
};

}  // namespace kestrav::runtime
