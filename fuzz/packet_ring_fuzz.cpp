// Fuzz target: one TPACKET_V3 ring block as the kernel hands it over, walked
// with every length it claims checked against the block.
#include "platform/packet.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> block(data, size);
    std::size_t total = 0;
    for (bool drop_outgoing : {false, true})
        platform::packet::walk_block(block, drop_outgoing,
                                     [&](std::span<const std::uint8_t> frame, std::uint32_t, double) {
                                         // Touch both ends of every frame handed out.
                                         if (!frame.empty()) total += frame.front() + frame.back();
                                     });
    return total == 0xFFFFFFFF ? 1 : 0;
}
