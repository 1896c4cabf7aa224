#include "scanner/scan_ping.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The same bytes as a datagram socket's ICMP message and as a raw socket's IP packet.
    (void)scan::parse_echo_reply(std::span(data, size), false);
    (void)scan::parse_echo_reply(std::span(data, size), true);
    return 0;
}
