#pragma once
// Deterministic crash points for the crash-safety tests.
//
// When the environment variable KESTRAV_FAULT_POINT names a step ("after-copy-flushed"), the
// process ends at once with _exit(kFaultPointExitStatus) the first time it reaches that step, as
// a kill would end it there: no destructor, no exit handler, no flush of buffered output.
// "step:N" ends it the N-th time instead (counted from 1 across all threads). The variable is
// read once, when the program starts; without it every fault point is a no-op.

#include <string_view>

namespace kestrav::platform {

inline constexpr int kFaultPointExitStatus = 86;

void fault_point(std::string_view step);

}  // namespace kestrav::platform
