// The SNMP answer decoder: a whole datagram, every value's text, and one
// element read from the front as the cursor sees it.
#include "traffic/snmp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> in(data, size);
    if (auto r = traffic::snmp::decode_response(in)) {
        for (const auto& [oid, value] : r->bindings) {
            (void)traffic::snmp::oid_text(oid);
            (void)value.text();
        }
    }
    traffic::snmp::Reader reader(in);
    while (auto t = reader.tlv()) (void)traffic::snmp::decode_value(t->tag, t->content);
    return 0;
}
