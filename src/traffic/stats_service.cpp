// Service names by protocol and port, and the program table from lsof.
//
// lsof field output (-F cPn), one field per line, the first character naming it:
//   p<pid>          a new process
//   c<command>      its command name
//   f<fd>           (not asked for, ignored)
//   P<TCP|UDP>      protocol of the following name
//   n<name>         "local" or "local->remote"; local is "addr:port",
//                   "[v6addr]:port" or "*:port"
#include "base/text.h"
#include "platform/lsof.h"
#include "traffic/stats.h"

#include <array>
#include <string>

namespace traffic::stats {

std::string_view proto_name(parse::Proto proto)
{
    switch (proto.kind) {
    case parse::Proto::Tcp:
        return "TCP";
    case parse::Proto::Udp:
        return "UDP";
    case parse::Proto::Other:
        break;
    }
    // Made on first use and never destroyed, so any thread may hold a view.
    static const auto* const NAMES = [] {
        auto* names = new std::array<std::string, 256>();
        for (std::size_t n = 0; n < names->size(); ++n) (*names)[n] = "IP " + std::to_string(n);
        (*names)[1] = "ICMP";
        (*names)[58] = "ICMPv6";
        return names;
    }();
    return (*NAMES)[proto.number];
}

std::string_view service(parse::Proto proto, std::uint16_t port)
{
    if (proto.kind == parse::Proto::Other) return {};
    const bool udp = proto.kind == parse::Proto::Udp;
    switch (port) {
    case 21:
        return "FTP";
    case 22:
        return "SSH";
    case 25:
        return "SMTP";
    case 53:
        return "DNS";
    case 67:
    case 68:
        return udp ? "DHCP" : "";
    case 80:
        return "HTTP";
    case 123:
        return udp ? "NTP" : "";
    case 137:
    case 138:
        return udp ? "NetBIOS" : "";
    case 143:
        return "IMAP";
    case 443:
        return udp ? "QUIC" : "HTTPS";
    case 445:
        return "SMB";
    case 465:
        return "SMTP";
    case 548:
        return "AFP";
    case 587:
        return "SMTP";
    case 631:
        return "IPP";
    case 993:
        return "IMAPS";
    case 1883:
        return "MQTT";
    case 1900:
        return udp ? "SSDP" : "";
    case 3389:
        return "RDP";
    case 3478:
    case 3479:
        return "STUN";
    case 5223:
        return "APNs";
    case 5353:
        return "mDNS";
    case 5900:
        return "VNC";
    case 7000:
        return "AirPlay";
    case 8000:
    case 8008:
    case 8080:
        return "HTTP-alt";
    case 8443:
        return "HTTPS-alt";
    case 8883:
        return "MQTTS";
    default:
        return "";
    }
}

std::unordered_map<PortKey, std::string, PortKeyHash> programs_from(std::string_view out)
{
    std::unordered_map<PortKey, std::string, PortKeyHash> table;
    std::string command;
    parse::Proto proto(parse::Proto::Tcp);
    while (!out.empty()) {
        const auto nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::string_view value = line.substr(1);
        switch (line.front()) {
        case 'p':
            command.clear();
            break;
        case 'c':
            command = value;
            break;
        case 'P':
            proto = parse::Proto(value == "UDP" ? parse::Proto::Udp : parse::Proto::Tcp);
            break;
        case 'n': {
            std::string_view local = value.substr(0, value.find("->"));
            if (auto colon = local.rfind(':'); colon != std::string_view::npos)
                local = local.substr(colon + 1);
            if (auto port = text::port_number(local)) table.try_emplace(PortKey{proto, *port}, command);
            break;
        }
        default:
            break;
        }
    }
    return table;
}

std::unordered_map<PortKey, std::string, PortKeyHash> programs()
{
    auto out = platform::lsof_internet();
    if (!out) return {};
    return programs_from(*out);
}

} // namespace traffic::stats
