#include "base/unix_time.h"

#include "base/i18n.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace unix_time {

std::uint64_t now()
{
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string local_text(std::uint64_t secs)
{
    if (secs > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()))
        return std::to_string(secs);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::to_string(secs);
    char buf[64];
    long long year = static_cast<long long>(tm.tm_year) + 1900;
    if (i18n::english())
        std::snprintf(buf, sizeof buf, "%lld-%02d-%02d %02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d.%lld %02d:%02d", tm.tm_mday, tm.tm_mon + 1, year,
                      tm.tm_hour, tm.tm_min);
    return buf;
}

} // namespace unix_time
