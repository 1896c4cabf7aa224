#include "platform/localtime.h"

#include <time.h>

namespace platform {

std::optional<std::tm> local_time(std::int64_t unix_seconds)
{
    auto t = static_cast<std::time_t>(unix_seconds);
    if (static_cast<std::int64_t>(t) != unix_seconds) return std::nullopt;
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return tm;
}

std::optional<std::int64_t> from_local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // mktime gives -1 both for failure and for one second before 1970; the
    // weekday field tells them apart (mktime sets it only on success).
    tm.tm_wday = -1;
    std::time_t t = mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace platform
