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

// Deterministic pause points for the tests that change the disk while a command runs (swap a
// folder for a link, save a file the command is about to replace).
//
// When KESTRAV_PAUSE_POINT names a step ("erase-between-passes", or "step:N" for its N-th
// passage) and KESTRAV_PAUSE_DIR a folder, the process, on reaching that step, creates
// "{dir}/{step}.reached" and waits until "{dir}/{step}.go" exists (polled every 10 ms, for
// two minutes at most), then goes on. An in-process test sets a hook instead, which is called
// at every pause point with the step's name. Without either every pause point is a no-op.
void pause_point(std::string_view step);
using PauseHook = void (*)(std::string_view step, void* context);
// Replaces the hook (nullptr: none); for unit tests only.
void set_pause_hook(PauseHook hook, void* context);

}  // namespace kestrav::platform
