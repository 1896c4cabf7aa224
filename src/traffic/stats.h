// Traffic statistics and their texts.
#pragma once

#include <cstdint>
#include <string>

namespace traffic::stats {

// A byte count in decimal units: "999 B", "2 KB", "1.2 MB", "1.00 GB"; exact
// halves round to the even digit.
std::string bytes(std::uint64_t n);

} // namespace traffic::stats
