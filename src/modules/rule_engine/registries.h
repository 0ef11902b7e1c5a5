#pragma once
// The rule engine's process-wide registries. Each is a map behind a mutex of its own, created
// empty on first use; the exit hook empties them one after the other.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/registry.h"

namespace kestrav::rule_engine {

// A live folder watcher; destroying it stops the watch (it only asks its thread to end).
class Watcher {
 public:
  virtual ~Watcher() = default;
  // True while the watched folder is gone (removed, moved away, its drive unmounted): nothing is
  // watched until a folder stands at its path again.
  virtual bool folder_gone() const { return false; }
};

using TaskHandle = runtime::AbortHandle;
template <class V>
using Registry = runtime::Registry<V>;
using SharedFlag = runtime::SharedFlag;

// Rule id -> the rule's live folder watcher.
Registry<std::unique_ptr<Watcher>>& RULE_WATCHERS();
// Rule id -> the rule's schedule task.
Registry<std::unique_ptr<TaskHandle>>& RULE_SCHEDULES();
// Duplicate-intercept id -> the intercept's live folder watcher.
Registry<std::unique_ptr<Watcher>>& INTERCEPT_WATCHERS();
// One known file of the duplicate intercepts: its path and the intercept whose folder it lay in.
struct IndexedPath {
  std::string path;
  std::string intercept_id;
};
// Content hash (lower-case hexadecimal) -> the files seen with that hash, in the order added.
Registry<std::vector<IndexedPath>>& INTERCEPT_HASH_INDEX();
// Rule id -> set while a run of the rule is in progress.
Registry<SharedFlag>& RULE_RUNNING_FLAGS();
// Rule id -> asks a run of the rule to stop before its next file (a wait for a stable file ends
// at once).
Registry<SharedFlag>& RULE_STOP_FLAGS();

// Empty one registry each: the entries are taken out under the registry's lock and dropped
// after it is released (watchers stop, schedule tasks are aborted).
void clear_rule_watchers();
void clear_rule_schedules();
void clear_intercept_watchers();
void clear_intercept_hash_index();
void clear_rule_running_flags();
void clear_rule_stop_flags();

}  // namespace kestrav::rule_engine
