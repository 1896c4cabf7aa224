// The wall clock as the program's files and messages count it.
#pragma once

#include <cstdint>

namespace unix_time {

// Whole Unix seconds now; 0 for a clock before 1970.
std::uint64_t now();

} // namespace unix_time
