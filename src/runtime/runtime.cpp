/*
 * Runs jobs on pools that grow under load and shrink when idle, and serves the Asio timer context
 * from two threads. submit queues a job, then wakes a waiting thread or starts another;
 * worker_loop takes jobs from the front. Queue, thread list and counters share one mutex, released
 * while a job runs.
 */
#include "runtime/runtime.h"

#include <pthread.h>

namespace kestrav::runtime {

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::seconds keep_alive)
    : name_(std::move(name)), max_threads_(max_threads), keep_alive_(keep_alive) {}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::submit(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  // idle_ still counts threads that were notified but have not woken, so it is compared with the
  // whole queue: one idle thread and two queued jobs start another thread.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return true;
  }
  if (live_ < max_threads_) {
    try {
      threads_.emplace_back([this] { worker_loop(); });
      ++live_;
    } catch (const std::system_error&) {
      // With other threads live the job stays queued for them; with none it is taken back.
      if (live_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  cv_.notify_one();
  return true;
}

void ElasticPool::worker_loop() {
  // Linux rejects names over 15 characters, so "kestrav-blocking" becomes "kestrav-blockin".
  std::string thread_name = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), thread_name.c_str());
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke && queue_.empty()) {
        // Idle for too long: this thread goes. Its std::thread object stays joinable and is
        // reaped at shutdown; detach it so that the vector does not grow without bound.
        auto me = std::this_thread::get_id();
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
          if (it->get_id() == me) {
            it->detach();
            threads_.erase(it);
            break;
          }
        }
        --live_;
        return;
      }
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --live_;
}

void ElasticPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    // The joins run outside the lock because workers need mu_ to drain the queue and leave.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  }
}

Runtime& Runtime::get() {
  // Never destroyed: worker threads may still run while static destructors do at exit.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Runtime()
    : workers_("kestrav-worker", 256, std::chrono::seconds(10)),
      blocking_("kestrav-blocking", 512, std::chrono::seconds(10)),
      timer_guard_(asio::make_work_guard(timers_)) {
  // The work guard keeps run() from returning while no timer is pending. Two threads mean handlers
  // may overlap, so state they share needs a strand or a lock.
  for (int i = 0; i < 2; ++i) {
    timer_threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kestrav-timer");
      timers_.run();
    });
  }
}

Runtime::~Runtime() {
  timer_guard_.reset();
  timers_.stop();
  for (auto& t : timer_threads_) t.join();
}

}  // namespace kestrav::runtime
