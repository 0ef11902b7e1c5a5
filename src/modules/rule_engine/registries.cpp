/*
 * Creates the rule engine's shared tables and empties them. Each accessor builds its table on the
 * first call and returns that same one from then on, and the clear functions all go through
 * take_all.
 */
#include "modules/rule_engine/registries.h"

namespace kestrav::rule_engine {
namespace {

// The map is declared before the lock, so it outlives it: the swap happens under the lock, the
// dropping of entries after it. A destructor that reached for the same registry would otherwise
// meet a held lock.
template <class V>
std::unordered_map<std::string, V> take_all(Registry<V>& r) {
  std::unordered_map<std::string, V> taken;
  std::lock_guard lock(r.mu);
  taken.swap(r.entries);
  return taken;
}

}  // namespace

// The registries are never destroyed: runs and watcher threads may outlive main().
Registry<std::unique_ptr<Watcher>>& RULE_WATCHERS() {
  // A local static is set up once even when threads race to the first call.
  static auto* r = new Registry<std::unique_ptr<Watcher>>();
  return *r;
}
Registry<std::unique_ptr<TaskHandle>>& RULE_SCHEDULES() {
  static auto* r = new Registry<std::unique_ptr<TaskHandle>>();
  return *r;
}
Registry<std::unique_ptr<Watcher>>& INTERCEPT_WATCHERS() {
  static auto* r = new Registry<std::unique_ptr<Watcher>>();
  return *r;
}
Registry<std::vector<IndexedPath>>& INTERCEPT_HASH_INDEX() {
  static auto* r = new Registry<std::vector<IndexedPath>>();
  return *r;
}
Registry<SharedFlag>& RULE_RUNNING_FLAGS() {
  static auto* r = new Registry<SharedFlag>();
  return *r;
}
Registry<SharedFlag>& RULE_STOP_FLAGS() {
  static auto* r = new Registry<SharedFlag>();
  return *r;
}

void clear_rule_watchers() { (void)take_all(RULE_WATCHERS()); }

void clear_rule_schedules() {
  // The loop keeps the returned map alive until it ends; the handles are destroyed after the last
  // abort.
  for (auto& [id, task] : take_all(RULE_SCHEDULES())) {
    if (task) task->abort();
  }
}

void clear_intercept_watchers() { (void)take_all(INTERCEPT_WATCHERS()); }
void clear_intercept_hash_index() { (void)take_all(INTERCEPT_HASH_INDEX()); }
void clear_rule_running_flags() { (void)take_all(RULE_RUNNING_FLAGS()); }
void clear_rule_stop_flags() { (void)take_all(RULE_STOP_FLAGS()); }

}  // namespace kestrav::rule_engine
