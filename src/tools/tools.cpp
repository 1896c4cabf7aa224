#include "tools/tools.h"

namespace tools {

void Tools::fill_defaults(const std::string& default_iface)
{
    if (packets != 0) return;
    packets = 100;
    ports = "1-1024";
    target = "example.com";
    nc_port = "80";
    // The escapes stay as typed text (backslash, r, backslash, n): the
    // exchange tool turns them into bytes when it sends.
    nc_send = "HEAD / HTTP/1.0\\r\\n\\r\\n";
    iface = default_iface;
}

} // namespace tools
