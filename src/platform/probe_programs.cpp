#include "platform/probe_programs.h"

namespace platform {

std::vector<std::string> ping_argv(std::uint64_t wait_ms, const std::string& address)
{
    std::string seconds = std::to_string(wait_ms / 1000);
    std::string millis = std::to_string(wait_ms % 1000);
    seconds += '.';
    seconds.append(3 - millis.size(), '0');
    seconds += millis;
    return {PING_PROGRAM, "-c", "1", "-W", seconds, address};
}

} // namespace platform
