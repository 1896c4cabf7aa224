#include "traffic/monitor.h"

#include <chrono>

namespace traffic {

Monitor::Monitor() = default;

void Monitor::start()
{
    if (running->load()) return;
    error->set(std::string("Traffic capture is not available in this build"));
}

void Monitor::daily_tick(bool force)
{
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (!force && last_daily_ && now - *last_daily_ < 60) return;
    last_daily_ = now;
    ++daily_handovers;
}

} // namespace traffic
