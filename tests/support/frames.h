// Crafted frames for the traffic tests and benchmarks: Ethernet (with VLAN
// tags), IPv4, IPv6 with extension headers, TCP, UDP, DNS messages, a TLS
// ClientHello, and a pcap file writer (libpcap's classic format, microsecond
// timestamps) so the same frames can be read by tshark.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frames {

using Bytes = std::vector<std::uint8_t>;
using V6 = std::array<std::uint8_t, 16>;

// "a.b.c.d" in host order (a in the high byte); 0 for a bad text.
std::uint32_t v4(std::string_view dotted);
// A parsed IPv6 text ("fe80::1", "2001:db8::5"); all zero for a bad text.
V6 v6(std::string_view text);

Bytes tcp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload = {}, std::uint8_t data_offset = 5);
Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload = {});

struct V4Opts {
    std::optional<std::uint16_t> total; // stated total length; the real one when absent
    std::uint8_t ihl = 5;               // header length in 32-bit words (options are zero bytes)
    std::uint16_t frag_offset = 0;      // in 8-byte units
    bool more_fragments = false;

    V4Opts& stated(std::uint16_t t)
    {
        total = t;
        return *this;
    }
    V4Opts& words(std::uint8_t w)
    {
        ihl = w;
        return *this;
    }
    V4Opts& fragment(std::uint16_t off, bool more)
    {
        frag_offset = off;
        more_fragments = more;
        return *this;
    }
};
Bytes ipv4(std::uint32_t src, std::uint32_t dst, std::uint8_t proto, const Bytes& l4, const V4Opts& o = {});

// Extension headers given as (type, body length in 8-octet units beyond the first 8).
Bytes ipv6(const V6& src, const V6& dst, std::uint8_t proto, const Bytes& l4,
           const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ext = {},
           std::optional<std::uint16_t> payload_len = {});

struct EthOpts {
    std::array<std::uint8_t, 6> src{0x02, 0, 0, 0, 0, 0x01};
    std::array<std::uint8_t, 6> dst{0x02, 0, 0, 0, 0, 0x02};
    std::vector<std::uint16_t> tags;   // VLAN tag types (0x8100, 0x88A8), outermost first
    std::optional<std::uint16_t> type; // EtherType; from the IP version when absent
    std::size_t pad_to = 0;            // pad with zeros to this size (60 for a minimum frame)

    EthOpts& tagged(std::vector<std::uint16_t> t)
    {
        tags = std::move(t);
        return *this;
    }
    EthOpts& typed(std::uint16_t t)
    {
        type = t;
        return *this;
    }
    EthOpts& padded(std::size_t n)
    {
        pad_to = n;
        return *this;
    }
    EthOpts& from(std::array<std::uint8_t, 6> mac)
    {
        src = mac;
        return *this;
    }
};
Bytes ether(const Bytes& ip, const EthOpts& o = {});

// A DNS name in wire form (labels, no compression).
Bytes dns_name(std::string_view name);
Bytes dns_query(std::uint16_t id, std::string_view name, std::uint16_t type = 1);
struct Answer {
    std::uint16_t type; // 1 A, 28 AAAA, 5 CNAME ...
    Bytes data;
};
// A response: the question, then every answer owned by a pointer to the question name.
Bytes dns_response(std::uint16_t id, std::string_view name, const std::vector<Answer>& answers);
Bytes a_record(std::uint32_t ip);

// A TLS 1.3-style ClientHello record carrying the server name (none when
// empty), optionally after a padding extension.
Bytes client_hello(std::string_view server_name, bool padding_first = false, std::uint8_t name_type = 0);

// A mixed capture as seen by 192.168.1.10 (and 2001:db8::10) behind the
// resolver 192.168.1.1: TCP sessions opened with ClientHellos (some split
// over two segments), data, DNS queries with their A/AAAA answers, QUIC-like
// IPv6 UDP, VLAN-tagged and padded minimum frames, ICMP, IPv6 with a
// hop-by-hop header. `fresh` of every 8 frames (0..8) go to a new remote
// address and port, the rest reuse a few known ones. Times start at `t0` and
// advance 100 µs per frame. Deterministic.
struct Timed {
    double ts;
    Bytes frame;
};
inline constexpr const char* MIX_SELF = "192.168.1.10";
inline constexpr const char* MIX_SELF6 = "2001:db8::10";
std::vector<Timed> mixed(std::size_t n, unsigned fresh = 2, double t0 = 1700000000.0);

// A pcap file read back (libpcap's classic format, either byte order,
// microsecond or nanosecond timestamps): its link type and every record with
// its time and captured bytes. Nothing when the file cannot be read or its
// header is not a pcap header; a record cut short by the file's end ends the
// list.
struct Capture {
    std::uint32_t link_type = 0;
    std::vector<Timed> frames;
};
std::optional<Capture> read_pcap(const std::string& path);

// Writes a pcap file: magic a1b2c3d4, version 2.4, snap length 262144.
class Pcap {
public:
    explicit Pcap(std::uint32_t link_type = 1);
    void add(double ts, const Bytes& frame, std::optional<std::uint32_t> wire_len = {});
    bool save(const std::string& path) const;
    const Bytes& data() const { return out_; }

private:
    Bytes out_;
};

} // namespace frames
