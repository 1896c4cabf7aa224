#include "traffic/report.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "platform/net.h"

#include <iostream>

namespace traffic {

std::optional<std::string> default_gateway()
{
    auto route = platform::default_route();
    if (!route) return std::nullopt;
    return ip_text::dotted(route->gateway);
}

// The reports below are built with the traffic monitor; until then each says so.

void topology_report(const std::string&, const std::vector<std::string>&)
{
    std::cout << i18n::tr("Topologie-Bericht: noch nicht verfügbar", "topology report: not available yet")
              << std::endl;
}

} // namespace traffic
