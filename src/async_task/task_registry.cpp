/*
 * Maps task ids to shared cancel flags, spread over shards that each have their own reader-writer
 * lock, so work on ids in different shards does not block. Registering puts a token in the map and
 * gives the caller a copy; cancelling by id sets the flag that both share, which the task sees
 * through its copy. Unregistering takes the token back as proof of ownership. Progress events go
 * out separately and do not touch the registry.
 */
#include "async_task/task_registry.h"

#include <functional>
#include <mutex>

#include "shell/app.h"

namespace kestrav {

// An id hashes to the same shard for the whole run, so that shard's lock alone orders all
// operations on the id. The const overload must use the same formula, or lookups would search a
// different map from the one written.
TaskRegistry::Shard& TaskRegistry::shard_for(const std::string& id) {
  return shards_[std::hash<std::string>{}(id) % kShards];
}

const TaskRegistry::Shard& TaskRegistry::shard_for(const std::string& id) const {
  return shards_[std::hash<std::string>{}(id) % kShards];
}

CancelToken TaskRegistry::register_task(const std::string& id) {
  CancelToken token;
  auto& shard = shard_for(id);
  std::unique_lock lock(shard.mu);
  // A task whose token is replaced here keeps its own copy, but cancelling by id reaches only the
  // new token from now on.
  shard.entries.insert_or_assign(id, token);
  return token;
}

std::optional<CancelToken> TaskRegistry::register_if_absent(const std::string& id) {
  auto& shard = shard_for(id);
  std::unique_lock lock(shard.mu);
  // Makes a new token only if the id is free; an existing entry is left untouched. Test and
  // insertion are one step under the exclusive lock, so of two callers racing for one id exactly
  // one gets a token.
  auto [it, inserted] = shard.entries.try_emplace(id);
  if (!inserted) return std::nullopt;
  return it->second;
}

bool TaskRegistry::contains(const std::string& id) const {
  const auto& shard = shard_for(id);
  std::shared_lock lock(shard.mu);
  return shard.entries.contains(id);
}

bool TaskRegistry::cancel(const std::string& id) {
  auto& shard = shard_for(id);
  // A shared lock is enough: cancelling writes the atomic flag behind the token and leaves the map
  // unchanged.
  std::shared_lock lock(shard.mu);
  auto it = shard.entries.find(id);
  if (it == shard.entries.end()) return false;
  it->second.cancel();
  return true;
}

void TaskRegistry::unregister(const std::string& id, const CancelToken& token) {
  auto& shard = shard_for(id);
  std::unique_lock lock(shard.mu);
  auto it = shard.entries.find(id);
  // Tokens are compared by the flag they share, not by its value. If task A registers "scan" and
  // task B registers "scan" again, A's later call finds B's flag and erases nothing, so B can
  // still be cancelled.
  if (it != shard.entries.end() && it->second.same_as(token)) shard.entries.erase(it);
}

std::vector<std::string> TaskRegistry::list() const {
  std::vector<std::string> ids;
  // Locks one shard at a time, so the result is no snapshot of a single moment: ids may come or go
  // in shards already read.
  for (const auto& shard : shards_) {
    std::shared_lock lock(shard.mu);
    for (const auto& [id, _] : shard.entries) ids.push_back(id);
  }
  return ids;
}

Json ProgressEvent::to_json() const {
  Json j = Json::object();
  j["task_id"] = task_id;
  j["processed_bytes"] = processed_bytes;
  j["total_bytes"] = total_bytes;
  j["processed_files"] = processed_files;
  j["total_files"] = total_files;
  j["stage"] = stage;
  return j;
}

// The payload is built inside the try as well, so a failure there is dropped just like one in
// sending.
void emit_progress(shell::App& app, const ProgressEvent& event) {
  try {
    app.emit("progress_event", event.to_json());
  } catch (...) {
    // Delivery failures are dropped: progress is advisory.
  }
}

}  // namespace kestrav
