#pragma once
// What the allocator holds and does not use, and the pages behind large buffers.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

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

// Backs the whole pages of [data, data + bytes) with memory now, in one call, as a write to each
// would. The first touch of a fresh page otherwise costs a page fault of its own, which under a
// hypervisor is some ten microseconds: a buffer of tens of MiB that is about to be filled pays
// that thousands of times. Contents are left as they are; a system without the call does nothing.
void populate_pages(void* data, std::size_t bytes);

// Reserves room for `n` elements in an empty vector or string, populated as above.
template <class Container>
void reserve_populated(Container& c, std::size_t n) {
  c.reserve(n);
  populate_pages(c.data(), c.capacity() * sizeof(*c.data()));
}

// Room for `more` further elements in a vector or string that grows by appending: when its
// capacity is short, it is moved into storage of twice the size (at least what is needed) whose
// pages are populated before the elements arrive. Small containers grow as they always do.
template <class Container>
void room_for(Container& c, std::size_t more = 1) {
  const std::size_t need = c.size() + more;
  if (need <= c.capacity()) return;
  const std::size_t want = std::max(need, c.capacity() * 2);
  using Element = std::remove_reference_t<decltype(*c.data())>;
  constexpr std::size_t kPopulateFrom = std::size_t{1} << 20;
  if (want * sizeof(Element) < kPopulateFrom) {
    c.reserve(want);
    return;
  }
  Container bigger;
  reserve_populated(bigger, want);
  if constexpr (requires { bigger.append(c.data(), c.size()); }) {
    bigger.append(c.data(), c.size());  // a string: one copy, no temporary
  } else {
    bigger.insert(bigger.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
  }
  c.swap(bigger);
}

}  // namespace kestrav::platform
