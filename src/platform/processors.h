#pragma once
// The number of logical processors this process may run on.

#include <cstddef>
#include <optional>

namespace kestrav::platform {

// CPUs in the affinity mask (sched_getaffinity); 0 when the system reports none.
std::size_t logical_processors();

// Makes logical_processors() answer `count` until reset with nullopt. Tests only.
void set_logical_processors_for_tests(std::optional<std::size_t> count);

}  // namespace kestrav::platform
