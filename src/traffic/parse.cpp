// Frame, DNS and TLS ClientHello parsing (see parse.h).
//
// [SECTION] Helpers
// [SECTION] IP and transport headers
// [SECTION] Frames
// [SECTION] DNS
// [SECTION] TLS ClientHello
//
//
// Link layers:
//   0  BSD loopback   | family (4, host order, not looked at) | IP packet ...
//   1  Ethernet II    | dst MAC 6 | src MAC 6 | type 2 | [ tag 2 | type 2 ]* | IP packet ...
//                     (tags: 0x8100 IEEE 802.1Q, 0x88A8 IEEE 802.1ad)
//   12, 14, 101 raw IP
//
// IPv4 (RFC 791)            IPv6 (RFC 8200)
//   0 ver|ihl  tos  len 2     0 ver|class|flow 4   4 payload len 2
//   4 id 2   flags|frag 2     6 next  7 hops       8 src 16   24 dst 16
//   8 ttl  proto  sum 2       40 extension headers: next 1 | len 1 (8-octet
//  12 src 4    16 dst 4          units beyond the first 8) | ...
//
// TCP (RFC 9293): sport 2 | dport 2 | seq 4 | ack 4 | offset<<4 ... (offset in words)
// UDP (RFC 768):  sport 2 | dport 2 | len 2 | sum 2
//
// DNS (RFC 1035 section 4.1): id 2 | flags 2 | qd 2 | an 2 | ns 2 | ar 2 | questions | answers
//   name: labels ending in 0, or a pointer 11pppppp pppppppp; a label is a length
//     byte 1..191 and that many bytes (the extended and reserved label types of
//     RFC 6891 read as plain labels: captured senders are taken as they write)
//   question: name | type 2 | class 2
//   record:   name | type 2 | class 2 | ttl 4 | rdlen 2 | rdata
//
// TLS ClientHello (RFC 8446 4.1.2), offsets into the TCP payload:
//   0 type 22 | version 2 | length 2 | 5 handshake type 1 | length 3 | version 2 |
//   11 random 32 | 43 session id len 1 | id | suites len 2 | suites |
//   methods len 1 | methods | extensions len 2 | { type 2 | len 2 | data }*
//   server_name (RFC 6066 section 3): list len 2 | name type 1 (0) | name len 2 | name
#include "traffic/parse.h"

#include "base/utf8.h"
#include "wire/dns_name.h"
#include "wire/reader.h"

#include <algorithm>
#include <utility>

namespace traffic::parse {

// [SECTION] Helpers

namespace {

constexpr std::uint16_t ETH_IPV4 = 0x0800;
constexpr std::uint16_t ETH_IPV6 = 0x86DD;
constexpr std::uint16_t ETH_VLAN = 0x8100;
constexpr std::uint16_t ETH_QINQ = 0x88A8;

constexpr std::size_t MAX_QUESTIONS = 8;
constexpr std::size_t MAX_ANSWERS = DnsScan::MAX_ANSWERS;
constexpr std::size_t MAX_LABELS = 64;
constexpr std::size_t MAX_POINTERS = 20;

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::string lossy(std::span<const std::uint8_t> b)
{
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c < 0x80; }))
        return std::string(b.begin(), b.end());
    return utf8::repair(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// [SECTION] IP and transport headers

// TCP and UDP ports and payload over the transport area.
void transport(Packet& p, std::span<const std::uint8_t> area)
{
    if (p.proto.kind == Proto::Tcp) {
        if (area.size() < 20) return;
        p.src_port = be16(area, 0);
        p.dst_port = be16(area, 2);
        // A data offset below 5 words would put the payload inside the
        // header: such a segment has no payload we can trust.
        const std::size_t off = static_cast<std::size_t>(area[12] >> 4) * 4;
        if (off >= 20 && off <= area.size()) p.payload = area.subspan(off);
    } else if (p.proto.kind == Proto::Udp) {
        if (area.size() < 8) return;
        p.src_port = be16(area, 0);
        p.dst_port = be16(area, 2);
        p.payload = area.subspan(8);
    }
}

// The IP layer, filled into `p` in place (the result is built once per
// frame, not copied from layer to layer); false when the header is not read.
bool ipv4(std::span<const std::uint8_t> ip, Packet& p)
{
    if (ip.size() < 20) return false;
    const std::size_t hlen = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t total = be16(ip, 2);
    if (hlen < 20 || hlen > total) return false;
    const std::size_t end = std::min(ip.size(), total);
    if (end < hlen) return false;
    p.ip_len = total;
    p.proto = Proto::from_ip(ip[9]);
    p.src = Ip::v4(static_cast<std::uint32_t>(ip[12]) << 24 | static_cast<std::uint32_t>(ip[13]) << 16 |
                   static_cast<std::uint32_t>(ip[14]) << 8 | ip[15]);
    p.dst = Ip::v4(static_cast<std::uint32_t>(ip[16]) << 24 | static_cast<std::uint32_t>(ip[17]) << 16 |
                   static_cast<std::uint32_t>(ip[18]) << 8 | ip[19]);
    // Only the first fragment carries the transport header.
    if ((be16(ip, 6) & 0x1FFF) == 0) transport(p, ip.subspan(hlen, end - hlen));
    return true;
}

bool ipv6(std::span<const std::uint8_t> ip, Packet& p)
{
    if (ip.size() < 40) return false;
    p.ip_len = static_cast<std::uint64_t>(be16(ip, 4)) + 40;
    std::array<std::uint8_t, 16> a{};
    std::copy_n(ip.begin() + 8, 16, a.begin());
    p.src = Ip::from_v6(a);
    std::copy_n(ip.begin() + 24, 16, a.begin());
    p.dst = Ip::from_v6(a);
    std::uint8_t next = ip[6];
    std::size_t off = 40;
    // Hop-by-hop, routing and destination options are walked; every other
    // header (fragment, authentication, ...) ends the chain and is the protocol.
    // Each step advances at least 8 bytes, so the walk is bounded by the packet.
    while (next == 0 || next == 43 || next == 60) {
        if (off > ip.size() || ip.size() - off < 2) return false;
        next = ip[off];
        off += static_cast<std::size_t>(ip[off + 1]) * 8 + 8;
    }
    p.proto = Proto::from_ip(next);
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(ip.size(), p.ip_len));
    if (end > off) transport(p, ip.subspan(off, end - off));
    return true;
}

} // namespace

// [SECTION] Frames

std::string Proto::text() const
{
    switch (kind) {
    case Tcp:
        return "Tcp";
    case Udp:
        return "Udp";
    case Other:
        break;
    }
    return "Other(" + std::to_string(number) + ")";
}

namespace {

// The facts of a frame, filled into `p` in place; false when it gives nothing.
bool fill(std::uint32_t link_type, std::span<const std::uint8_t> frame, Packet& p)
{
    std::size_t off = 0;
    switch (link_type) {
    case LINK_NULL:
        if (frame.size() < 4) return false;
        off = 4;
        break;
    case LINK_ETHERNET: {
        if (frame.size() < 14) return false;
        std::array<std::uint8_t, 6> mac{};
        std::copy_n(frame.begin() + 6, 6, mac.begin());
        p.src_mac = mac;
        std::size_t at = 12;
        std::uint16_t type = be16(frame, at);
        while (type == ETH_VLAN || type == ETH_QINQ) {
            at += 4;
            if (frame.size() < at + 2) return false;
            type = be16(frame, at);
        }
        if (type != ETH_IPV4 && type != ETH_IPV6) return false;
        off = at + 2;
        break;
    }
    case LINK_RAW:
    case 14:
    case 101:
        break;
    default:
        return false;
    }
    auto ip = frame.subspan(off);
    if (ip.empty()) return false;
    p.ip_offset = static_cast<std::uint32_t>(off);
    switch (ip[0] >> 4) {
    case 4:
        return ipv4(ip, p);
    case 6:
        return ipv6(ip, p);
    default:
        return false;
    }
}

} // namespace

std::optional<Packet> packet(std::uint32_t link_type, std::span<const std::uint8_t> frame)
{
    // One return of one object, so the result is built in the caller's place.
    std::optional<Packet> out(std::in_place);
    if (!fill(link_type, frame, *out)) out.reset();
    return out;
}

// [SECTION] DNS

namespace {

// Names from captured messages of any sender: a pointer may lead anywhere in
// the message, and a pointer to itself or a ring of pointers ends at the 21st;
// every length byte below the pointer marks is a label of that many bytes; at
// most 64 labels, and no byte limit beyond that (the statistics drop names
// over 253 bytes themselves).
constexpr wire::DnsNameRules NAME_RULES{.pointers = wire::DnsNameRules::Pointers::Anywhere,
                                        .max_label = wire::DNS_MAX_LENGTH_BYTE,
                                        .max_pointers = MAX_POINTERS,
                                        .max_labels = MAX_LABELS,
                                        .max_wire = wire::DNS_NO_LIMIT};

// Walks the name at `offset` (see wire::walk_dns_name) under the capture's rules.
template <class OnLabel>
std::optional<std::size_t> walk_name(std::span<const std::uint8_t> msg, std::size_t offset,
                                     OnLabel&& on_label)
{
    return wire::walk_dns_name(msg, offset, NAME_RULES, std::forward<OnLabel>(on_label));
}

// Appends a label to a name being built (labels joined with ".").
void append_label(std::string& name, std::span<const std::uint8_t> label, bool first)
{
    if (!first) name += '.';
    if (std::all_of(label.begin(), label.end(), [](std::uint8_t c) { return c < 0x80; }))
        name.append(label.begin(), label.end());
    else
        name += lossy(label);
}

} // namespace

std::optional<std::pair<std::string, std::size_t>> dns_name(std::span<const std::uint8_t> msg,
                                                            std::size_t offset)
{
    std::string name;
    auto end = walk_name(msg, offset, [&](auto label, bool first) { append_label(name, label, first); });
    if (!end) return std::nullopt;
    return std::pair{std::move(name), *end};
}

bool dns_scan(std::span<const std::uint8_t> msg, DnsScan& d)
{
    d.count = 0;
    d.has_query = false;
    d.query.clear();
    if (msg.size() < 8) return false;
    wire::Reader h(msg);
    d.id = h.u16();
    d.response = (h.u8() & 0x80) != 0;
    h.u8();
    const std::size_t questions = h.u16();
    const std::size_t answers = h.u16();
    std::size_t off = 12;
    // A message with more questions than we read would leave the answers
    // misaligned: its first question is the query and nothing more is read.
    const std::size_t read = questions > MAX_QUESTIONS ? 1 : questions;
    for (std::size_t q = 0; q < read; ++q) {
        std::optional<std::size_t> end;
        if (q == 0)
            end = walk_name(msg, off, [&](auto label, bool first) { append_label(d.query, label, first); });
        else
            end = walk_name(msg, off, [](auto, bool) {});
        if (!end) return false;
        d.has_query = true;
        off = *end + 4;
    }
    if (questions > MAX_QUESTIONS) return true;
    for (std::size_t a = 0; a < std::min(answers, MAX_ANSWERS); ++a) {
        // The answers are filed under the question's name when there is one:
        // their own names are only walked, not built.
        const std::size_t name_at = off;
        auto end = walk_name(msg, off, [](auto, bool) {});
        if (!end) return false;
        off = *end;
        if (off > msg.size()) return false;
        wire::Reader r(msg.subspan(off));
        const std::uint16_t type = r.u16();
        r.skip(6); // class, time to live
        const std::size_t len = r.u16();
        auto data = r.bytes(len);
        if (!r.ok()) return false;
        off += 10 + len;
        Ip ip;
        if (type == 1 && len == 4) {
            ip =
                Ip::v4(static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
                       static_cast<std::uint32_t>(data[2]) << 8 | data[3]);
        } else if (type == 28 && len == 16) {
            std::array<std::uint8_t, 16> b{};
            std::copy(data.begin(), data.end(), b.begin());
            ip = Ip::from_v6(b);
        } else {
            continue;
        }
        d.answers[d.count] = ip;
        d.answer_names[d.count] = static_cast<std::uint32_t>(name_at);
        ++d.count;
    }
    return true;
}

std::optional<Dns> dns(std::span<const std::uint8_t> msg)
{
    DnsScan scan;
    if (!dns_scan(msg, scan)) return std::nullopt;
    Dns d;
    d.id = scan.id;
    d.response = scan.response;
    if (scan.has_query) d.query = std::move(scan.query);
    d.answers.reserve(scan.count);
    for (std::size_t i = 0; i < scan.count; ++i) {
        if (d.query) {
            d.answers.emplace_back(scan.answers[i], *d.query);
        } else {
            // Read before by dns_scan, so it reads again.
            auto n = dns_name(msg, scan.answer_names[i]);
            d.answers.emplace_back(scan.answers[i], n ? std::move(n->first) : std::string());
        }
    }
    return d;
}

// [SECTION] TLS ClientHello

std::optional<std::string> tls_sni(std::span<const std::uint8_t> payload)
{
    if (payload.size() <= 43 || payload[0] != 22 || payload[5] != 1) return std::nullopt;
    const std::size_t size = payload.size();
    wire::Reader r(payload);
    r.skip(43);
    r.skip(r.u8());  // session identifier
    r.skip(r.u16()); // cipher suites
    r.skip(r.u8());  // compression methods
    const std::size_t ext_len = r.u16();
    if (!r.ok()) return std::nullopt;
    // The extensions end at their stated length or at the end of the payload.
    std::size_t pos = r.position();
    const std::size_t end = pos + std::min(ext_len, size - pos);
    while (end - pos >= 4) {
        const std::uint16_t type = be16(payload, pos);
        const std::size_t len = be16(payload, pos + 2);
        pos += 4;
        if (len > size - pos) return std::nullopt;
        if (type == 0) {
            // server_name: list length 2, name type 1 (0 = host name), name length 2, name.
            wire::Reader sn(payload.subspan(pos, len));
            sn.u16();
            const std::uint8_t name_type = sn.u8();
            const std::size_t n = sn.u16();
            if (len < 5 || name_type != 0 || n + 5 > len) return std::nullopt;
            return lossy(sn.bytes(n));
        }
        pos += len;
        if (pos > end) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace traffic::parse
