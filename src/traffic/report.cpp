#include "traffic/report.h"

#include "base/ip_text.h"
#include "platform/net.h"

namespace traffic {

std::optional<std::string> default_gateway()
{
    auto route = platform::default_route();
    if (!route) return std::nullopt;
    return ip_text::dotted(route->gateway);
}

} // namespace traffic
