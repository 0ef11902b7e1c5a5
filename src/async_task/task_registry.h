#pragma once
// The registry of cancellable long tasks and the "progress_event" payload.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace kestrav {

namespace shell {
class App;
}

// A shared one-way flag. Copies observe the same flag; triggering is permanent.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }
  bool same_as(const CancelToken& other) const { return flag_ == other.flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class TaskRegistry {
 public:
  // Stores a new token under the id (replacing an earlier one without triggering it) and
  // returns it.
  CancelToken register_task(const std::string& id);
  // Registers the id only when nothing is stored under it, in one step with respect to every
  // other registration: the new token, or nothing when the id was taken.
  std::optional<CancelToken> register_if_absent(const std::string& id);
  // Whether anything is stored under the id.
  bool contains(const std::string& id) const;
  // Triggers the id's token; true when the id was present.
  bool cancel(const std::string& id);
  // Removes the id's entry, but only while it still holds `token`: a newer task that reused the
  // id stays registered.
  void unregister(const std::string& id, const CancelToken& token);
  // The ids present, each once, in no defined order.
  std::vector<std::string> list() const;

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, CancelToken> entries;
  };
  Shard& shard_for(const std::string& id);
  const Shard& shard_for(const std::string& id) const;
  std::array<Shard, kShards> shards_;
};

// Removes a task's registry entry when the task ends, whichever way it ends.
class TaskGuard {
 public:
  TaskGuard(std::shared_ptr<TaskRegistry> registry, std::string id)
      : registry_(std::move(registry)), id_(std::move(id)), token_(registry_->register_task(id_)) {}
  // Takes over a token the caller registered already (with register_if_absent).
  TaskGuard(std::shared_ptr<TaskRegistry> registry, std::string id, CancelToken registered)
      : registry_(std::move(registry)), id_(std::move(id)), token_(std::move(registered)) {}
  ~TaskGuard() { registry_->unregister(id_, token_); }
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  const CancelToken& token() const { return token_; }
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<TaskRegistry> registry_;
  std::string id_;
  CancelToken token_;
};

struct ProgressEvent {
  std::string task_id;
  std::uint64_t processed_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t processed_files = 0;
  std::uint64_t total_files = 0;
  std::string stage;

  Json to_json() const;
};

// Sends "progress_event" to every window. Never fails its caller.
void emit_progress(shell::App& app, const ProgressEvent& event);

}  // namespace kestrav
