// Server name of a TLS ClientHello at the start of a TCP payload.
#include "traffic/parse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)traffic::parse::tls_sni(std::span<const std::uint8_t>(data, size));
    return 0;
}
