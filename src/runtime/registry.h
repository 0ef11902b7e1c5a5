#pragma once
// Building blocks of the process-wide background registries (watchers, schedules, flags): a map
// behind its own mutex, a handle that asks a background task to end, and a shared flag.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrav::runtime {

// The handle of a task on the asynchronous runtime; abort() asks the task to end and does not
// wait for it.
class AbortHandle {
 public:
  virtual ~AbortHandle() = default;
  virtual void abort() = 0;
};

template <class V>
struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, V> entries;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace kestrav::runtime
