// The allocator's free memory.
#pragma once

namespace platform {

// Hands the pages that the allocator holds free, in every thread's heap, back
// to the system (glibc's malloc_trim), so memory a thread has freed stops
// counting as resident while other threads allocate. Any thread; it takes
// each heap's lock in turn, so it is for after dropping a large table, not
// for every free.
void give_back_free_memory();

} // namespace platform
