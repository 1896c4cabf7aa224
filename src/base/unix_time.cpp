#include "base/unix_time.h"

#include <chrono>

namespace unix_time {

std::uint64_t now()
{
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

} // namespace unix_time
