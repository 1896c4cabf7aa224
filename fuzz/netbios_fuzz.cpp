#include "scanner/netbios.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The transaction id is taken from the input itself so that answers get past the id check.
    std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
    if (auto names = netbios::parse_node_status(std::span(data, size), id))
        (void)netbios::server_name(*names);
    return 0;
}
