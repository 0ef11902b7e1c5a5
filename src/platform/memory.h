#pragma once
// What the allocator holds and does not use.

namespace kestrav::platform {

// Hands the memory freed by this process back to the system (every allocator arena's free
// pages), after a large job whose working set is gone. Takes a few milliseconds; call it off
// the path of an answer.
void return_free_memory();

}  // namespace kestrav::platform
