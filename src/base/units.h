// Quantities as the views write them: byte counts in decimal units. Shared by
// the traffic views and the overview's daily and heatmap cards.
#pragma once

#include <cstdint>
#include <string>

namespace units {

// A byte count in decimal units: "999 B", "2 KB", "1.2 MB", "1.00 GB"; exact
// halves round to the even digit.
std::string bytes(std::uint64_t n);

} // namespace units
