/*
 * Counts the CPUs in the calling thread's affinity mask, unless an override is stored. The
 * override is one atomic shared by the whole process, so it may be changed while other threads
 * ask.
 */
#include "platform/processors.h"

#include <sched.h>

#include <atomic>

namespace kestrav::platform {
namespace {

// -1: no override.
std::atomic<long long>& override_count() {
  static std::atomic<long long> count{-1};
  return count;
}

}  // namespace

std::size_t logical_processors() {
  long long forced = override_count().load();
  // An override of 0 counts too, and imitates a failed query.
  if (forced >= 0) return static_cast<std::size_t>(forced);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

void set_logical_processors_for_tests(std::optional<std::size_t> count) {
  override_count().store(count ? static_cast<long long>(*count) : -1);
}

}  // namespace kestrav::platform
