// Builders of flow-export datagrams for the collector's tests, seeds and
// benchmark: NetFlow v5, NetFlow v9 and IPFIX sets, sFlow v5 samples. Each
// writes the byte layout its standard gives (big-endian), with lengths
// computed unless a test overrides them to make a datagram lie.
#pragma once

#include "wire/reader.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace flowbuild {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | d;
}

// ---- NetFlow v5

struct V5Rec {
    std::uint32_t src = 0, dst = 0; // host order
    std::uint16_t sport = 0, dport = 0;
    std::uint8_t proto = 6;
    std::uint32_t packets = 1, bytes = 100;
};

// Header count = `count` when given, else the number of records.
inline Bytes v5(const std::vector<V5Rec>& recs, std::optional<std::uint16_t> count = {},
                std::uint16_t sampling = 0)
{
    wire::Writer w;
    w.u16(5);
    w.u16(count ? *count : static_cast<std::uint16_t>(recs.size()));
    w.u32(1000); // uptime
    w.u32(0);    // seconds
    w.u32(0);    // nanoseconds
    w.u32(1);    // sequence
    w.u8(0);     // engine type
    w.u8(0);     // engine id
    w.u16(sampling);
    for (const auto& r : recs) {
        w.u32(r.src);
        w.u32(r.dst);
        w.u32(0); // next hop
        w.u16(1); // input
        w.u16(2); // output
        w.u32(r.packets);
        w.u32(r.bytes);
        w.u32(0); // first
        w.u32(0); // last
        w.u16(r.sport);
        w.u16(r.dport);
        w.u8(0);
        w.u8(0); // tcp flags
        w.u8(r.proto);
        w.u8(0); // tos
        w.u16(0);
        w.u16(0);
        w.u8(0);
        w.u8(0);
        w.u16(0);
    }
    return w.take();
}

// ---- NetFlow v9 and IPFIX

struct F {
    F(std::uint16_t t, std::uint16_t l) : type(t), length(l) {}
    F(std::uint16_t t, std::uint16_t l, std::uint32_t e) : type(t), length(l), enterprise(e) {}
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    std::optional<std::uint32_t> enterprise; // IPFIX: sets the enterprise bit and appends the number
};

// A template record: id, count (`count` overrides), fields.
inline Bytes tpl(std::uint16_t id, std::initializer_list<F> fields, std::optional<std::uint16_t> count = {})
{
    wire::Writer w;
    w.u16(id);
    w.u16(count ? *count : static_cast<std::uint16_t>(fields.size()));
    for (const auto& f : fields) {
        w.u16(f.enterprise ? static_cast<std::uint16_t>(f.type | 0x8000) : f.type);
        w.u16(f.length);
        if (f.enterprise) w.u32(*f.enterprise);
    }
    return w.take();
}

// A set or flowset: id, length (4 + body unless `length` overrides), body.
inline Bytes set(std::uint16_t id, const Bytes& body, std::optional<std::uint16_t> length = {})
{
    wire::Writer w;
    w.u16(id);
    w.u16(length ? *length : static_cast<std::uint16_t>(body.size() + 4));
    w.bytes(body);
    return w.take();
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes v9(std::uint32_t source_id, std::initializer_list<Bytes> flowsets)
{
    wire::Writer w;
    w.u16(9);
    w.u16(static_cast<std::uint16_t>(flowsets.size()));
    w.u32(1000); // uptime
    w.u32(0);    // seconds
    w.u32(1);    // sequence
    w.u32(source_id);
    for (const auto& s : flowsets) w.bytes(s);
    return w.take();
}

// IPFIX message; the header's length is the real one unless `length` overrides.
inline Bytes ipfix(std::uint32_t domain, std::initializer_list<Bytes> sets,
                   std::optional<std::uint16_t> length = {})
{
    Bytes body = cat(sets);
    wire::Writer w;
    w.u16(10);
    w.u16(length ? *length : static_cast<std::uint16_t>(body.size() + 16));
    w.u32(0); // export time
    w.u32(1); // sequence
    w.u32(domain);
    w.bytes(body);
    return w.take();
}

// The IPv4 flow template the tests and the benchmark use, and one data record of it.
inline std::initializer_list<F> v4_fields()
{
    static const std::initializer_list<F> fields = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {1, 4}, {2, 4}};
    return fields;
}
inline void v4_record(wire::Writer& w, std::uint32_t src, std::uint32_t dst, std::uint16_t sport,
                      std::uint16_t dport, std::uint8_t proto, std::uint32_t bytes, std::uint32_t packets)
{
    w.u32(src);
    w.u32(dst);
    w.u16(sport);
    w.u16(dport);
    w.u8(proto);
    w.u32(bytes);
    w.u32(packets);
}

// ---- sFlow v5

// A raw packet header flow record (tag 1) with an Ethernet header.
inline Bytes raw_header(std::uint32_t frame_length, const Bytes& header, std::uint32_t protocol = 1)
{
    wire::Writer w;
    w.u32(1);
    std::size_t padded = (header.size() + 3) / 4 * 4;
    w.u32(static_cast<std::uint32_t>(16 + padded));
    w.u32(protocol);
    w.u32(frame_length);
    w.u32(0); // stripped
    w.u32(static_cast<std::uint32_t>(header.size()));
    w.bytes(header);
    for (std::size_t i = header.size(); i < padded; ++i) w.u8(0);
    return w.take();
}

// A flow sample (tag 1) or expanded flow sample (tag 3) holding `records`.
inline Bytes flow_sample(std::uint32_t rate, std::initializer_list<Bytes> records, bool expanded = false)
{
    wire::Writer b;
    b.u32(7); // sequence
    if (expanded) {
        b.u32(0); // source id type
        b.u32(3); // source id index
    } else {
        b.u32(3); // source id
    }
    b.u32(rate);
    b.u32(100); // sample pool
    b.u32(0);   // drops
    if (expanded) {
        b.u32(0);
        b.u32(1);
        b.u32(0);
        b.u32(2);
    } else {
        b.u32(1); // input
        b.u32(2); // output
    }
    b.u32(static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) b.bytes(r);
    wire::Writer w;
    w.u32(expanded ? 3 : 1);
    w.u32(static_cast<std::uint32_t>(b.size()));
    w.bytes(b.data());
    return w.take();
}

// An sFlow v5 datagram from an IPv4 agent (host order) or, with `agent6`, an IPv6 one.
inline Bytes sflow(std::uint32_t agent, std::initializer_list<Bytes> samples, const Bytes* agent6 = nullptr)
{
    wire::Writer w;
    w.u32(5);
    if (agent6) {
        w.u32(2);
        w.bytes(*agent6);
    } else {
        w.u32(1);
        w.u32(agent);
    }
    w.u32(0);   // sub-agent
    w.u32(1);   // sequence
    w.u32(500); // uptime
    w.u32(static_cast<std::uint32_t>(samples.size()));
    for (const auto& s : samples) w.bytes(s);
    return w.take();
}

// A minimal Ethernet + IPv4 + UDP header (42 bytes) from src to dst.
inline Bytes eth_ipv4_udp(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
                          std::uint16_t ip_len)
{
    wire::Writer w;
    for (int i = 0; i < 6; ++i) w.u8(0x02);
    for (int i = 0; i < 6; ++i) w.u8(0x04);
    w.u16(0x0800);
    w.u8(0x45);
    w.u8(0);
    w.u16(ip_len);
    w.u32(0);
    w.u8(64);
    w.u8(17);
    w.u16(0);
    w.u32(src);
    w.u32(dst);
    w.u16(sport);
    w.u16(dport);
    w.u16(static_cast<std::uint16_t>(ip_len - 20));
    w.u16(0);
    return w.take();
}

} // namespace flowbuild
