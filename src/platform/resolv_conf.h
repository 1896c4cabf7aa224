// The system's DNS resolvers as /etc/resolv.conf lists them (resolv.conf(5)).
#pragma once

#include "platform/udp.h"

#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct ResolvConf {
    // "nameserver" lines in order, at most three (the C library's MAXNS);
    // numeric IPv4 or IPv6 addresses only, port 53. Lines it cannot read are
    // skipped, as the C library does.
    std::vector<SockAddr> servers;
    // "options timeout:n" (seconds, 1 to 30) and "attempts:n" (1 to 5) when
    // present; the last one written wins.
    std::optional<int> timeout_s;
    std::optional<int> attempts;
};

inline constexpr std::size_t MAX_NAMESERVERS = 3;

// Reads /etc/resolv.conf; empty when it is missing or unreadable.
ResolvConf resolv_conf();
// The reading of the file's text on its own, for tests.
ResolvConf parse_resolv_conf(std::string_view text);

} // namespace platform
