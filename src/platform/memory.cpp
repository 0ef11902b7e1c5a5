#include "platform/memory.h"

#include <malloc.h>

#include <cstdlib>

namespace kestrav::platform {

namespace {

// Enough that the hashing threads of a scan seldom wait for each other's allocations.
constexpr int kArenas = 4;

}  // namespace

void limit_allocator_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) (void)mallopt(M_ARENA_MAX, kArenas);
}

void return_free_memory() { (void)malloc_trim(0); }

}  // namespace kestrav::platform
