// DNS message parser: questions, answers and compressed names.
#include "traffic/parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> msg(data, size);
    (void)traffic::parse::dns(msg);
    // Names at every offset of short inputs, at the header's end of the rest.
    if (size <= 64) {
        for (std::size_t off = 0; off <= size; ++off) (void)traffic::parse::dns_name(msg, off);
    } else {
        (void)traffic::parse::dns_name(msg, 12);
    }
    return 0;
}
