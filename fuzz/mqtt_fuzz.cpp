// Reads MQTT packets back to back from the input, as the client reads a
// broker's answers, and checks what a packet can promise: the body never
// exceeds the cap and the bytes taken are the header, the length and the body.
#include "inventory/mqtt.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        std::size_t used = 0;
        auto r = mqtt::parse_packet(rest, &used);
        if (used > rest.size()) std::abort();
        if (!r.packet) break;
        if (r.packet->body.size() > mqtt::MAX_INCOMING) std::abort();
        // One header byte and one to four length bytes before the body.
        if (used < 2 + r.packet->body.size() || used > 5 + r.packet->body.size()) std::abort();
        rest = rest.subspan(used);
    }
    return 0;
}
