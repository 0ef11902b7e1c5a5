#pragma once
// What the allocator holds and does not use.

namespace kestrav::platform {

// Caps the allocator's arenas at a few for the whole process (unless MALLOC_ARENA_MAX says
// otherwise). Each thread that allocates otherwise gets an arena of its own up to eight per core,
// and each arena keeps what its thread freed: a program whose scans run on many threads grows
// with every scan. Call it first thing, before any thread starts.
void limit_allocator_arenas();

// Hands the memory freed by this process back to the system (every arena's free pages), after
// a large job whose working set is gone. Takes a few milliseconds; call it off the path of an
// answer.
void return_free_memory();

}  // namespace kestrav::platform
