// The wall clock as the program's files and messages count it.
#pragma once

#include <cstdint>
#include <string>

namespace unix_time {

// Whole Unix seconds now; 0 for a clock before 1970.
std::uint64_t now();

// Local date and time without seconds: "2024-05-01 14:03" (English) or
// "01.05.2024 14:03" (German); the plain number when the conversion fails.
std::string local_text(std::uint64_t secs);

} // namespace unix_time
