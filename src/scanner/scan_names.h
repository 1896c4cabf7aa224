// The host-name probe's network sources, asked at the same time on one
// thread: the reverse DNS query to the resolvers of /etc/resolv.conf, the
// multicast DNS query with a unicast answer, and the NetBIOS node-status
// query; the first name in that order wins.
#pragma once

#include "platform/udp.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scan {

// Where and how long the probe asks about one address.
struct NameSources {
    // Resolvers in order: the next is asked when one stays silent for all
    // its tries, refuses (ICMP), or does not recurse. Empty: no reverse query.
    std::vector<platform::SockAddr> resolvers;
    std::chrono::milliseconds resolver_wait{1000}; // per try
    unsigned attempts = 1;                         // tries per resolver
    // The address is on our /24: multicast DNS and NetBIOS are asked too.
    bool local = false;
    std::uint32_t own = 0; // our address there; the multicast query leaves from its interface
    std::uint16_t mdns_port = 5353;
    std::uint16_t netbios_port = 137;
    std::chrono::milliseconds mdns_wait{1000};
    std::chrono::milliseconds netbios_wait{1000};
};

// How one source ended: with a name, with a definite "no" (a DNS answer
// without a name or with an error code), refused (ICMP port or host
// unreachable on its connected socket: nothing serves there), with its
// deadline passed and no answer, or not at all (never asked, or still open
// when an earlier source's name won).
enum class NameEnd { Open, Name, NoName, Refused, TimedOut };

// How each source of one query_names() call ended, for callers that want to
// know why a lookup took as long as it did.
struct NameTrace {
    NameEnd reverse = NameEnd::Open;
    NameEnd mdns = NameEnd::Open;
    NameEnd netbios = NameEnd::Open;
};

// The sources for `ip` as dig would ask with "+time=1 +tries=1": the
// resolvers of /etc/resolv.conf with 1 s and one try each, or the file's
// "options timeout:" and "attempts:" when it has them.
NameSources name_sources(std::uint32_t ip, std::uint32_t own);

// Asks every source at once, each with its own deadline, and gives the
// first name by the order above, cleaned (clean_name); a name that cleans
// to nothing counts as none. Blocks at most as long as the slowest source.
// Datagrams are taken only from the address and port asked, with the id and
// question of the query.
// A source that got a definite "no" or a refusal ends at once; only one that
// got no answer at all waits out its deadline. `trace`, when given, gets how
// each source ended.
std::optional<std::string> query_names(std::uint32_t ip, const NameSources& sources,
                                       NameTrace* trace = nullptr);

} // namespace scan
