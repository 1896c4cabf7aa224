// The SNMP answer decoder: a whole datagram, every value's text, the glance
// the switch sweep takes at an answer, and one element read from the front
// as the cursor sees it.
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
    static const traffic::snmp::Oid BASE = traffic::snmp::parse_oid("1.3.6.1.2.1.17.1.4.1.2");
    (void)traffic::snmp::glance_response(in, BASE);
    traffic::snmp::Reader reader(in);
    while (auto t = reader.tlv()) (void)traffic::snmp::decode_value(t->tag, t->content);
    return 0;
}
