// Answers to the host-name probe's reverse query: the header, the question
// and every PTR/CNAME record with its compressed names.
#include "scanner/dns.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> msg(data, size);
    // The id and address of the seeds' question (10.77.0.10), so answers get
    // past the header and question checks into the records.
    (void)dns::parse_ptr_answer(msg, size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0,
                                0x0A4D000A);
    if (size <= 64) {
        for (std::size_t off = 0; off <= size; ++off) {
            std::size_t o = off;
            (void)dns::read_name(msg, o);
        }
    }
    return 0;
}
