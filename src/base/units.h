// Quantities as the views write them: byte counts in decimal units. Shared by
// the traffic views and the overview's daily and heatmap cards.
#pragma once

#include <cstdint>
#include <string>

namespace units {

// A byte count in decimal units: "999 B", "2 KB", "1.2 MB", "1.00 GB"; exact
// halves round to the even digit.
std::string bytes(std::uint64_t n);
// The same with `extra` more decimals in the KB, MB and GB forms ("1.5 KB"
// with 1), for texts that must tell close counts apart; bytes(n, 0) is bytes(n).
std::string bytes(std::uint64_t n, int extra);

} // namespace units
