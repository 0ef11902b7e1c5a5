#pragma once
// The pace of a deletion's "deleting" events: at most one every 100 ms, measured on a monotonic
// clock from the start of the run or the last event sent.

#include <chrono>
#include <functional>

#include "async_task/task_registry.h"

namespace kestrav::clean_engine {

using Emit = std::function<void(const ProgressEvent&)>;

class ProgressPacer {
 public:
  // True when at least 100 ms have passed since the start or the last time this answered true.
  bool due() {
    auto now = std::chrono::steady_clock::now();
    auto elapsed =
        now > last_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) : std::chrono::milliseconds(0);
    if (elapsed < std::chrono::milliseconds(100)) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace kestrav::clean_engine
