// The allocator's free memory, and memory in huge pages.
#pragma once

#include <cstddef>

namespace platform {

// Hands the pages that the allocator holds free, in every thread's heap, back
// to the system (glibc's malloc_trim), so memory a thread has freed stops
// counting as resident while other threads allocate. Any thread; it takes
// each heap's lock in turn, so it is for after dropping a large table, not
// for every free.
void give_back_free_memory();

// Memory for a table read at random on every record: whole huge pages
// (2 MiB, aligned to them), which the system is asked to back by huge pages,
// so that look-ups spread over a megabyte seldom miss the address
// translation cache. Zeroed. nullptr when none is left; give it back with
// free_huge(p, bytes) and the same size.
void* alloc_huge(std::size_t bytes);
void free_huge(void* p, std::size_t bytes);

} // namespace platform
