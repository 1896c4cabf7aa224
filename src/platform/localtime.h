// Local calendar time under the system's time zone rules (TZ, daylight saving
// time included). Thread-safe: uses the reentrant C library calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

// The local calendar fields of a Unix time; none when the C library cannot
// convert it.
std::optional<std::tm> local_time(std::int64_t unix_seconds);

// The Unix time of local calendar fields (mktime with the daylight saving
// flag left to the rules); fields out of range are normalised, so day 0 is
// the last day of the previous month. None when it cannot be represented.
std::optional<std::int64_t> from_local(int year, int month, int day, int hour, int minute, int second);

} // namespace platform
