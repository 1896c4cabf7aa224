// Frame parsing for the traffic statistics: link layer (Ethernet with VLAN
// tags, BSD loopback, raw IP), IPv4 and IPv6 with extension headers, TCP and
// UDP ports; DNS messages (RFC 1035: questions and A/AAAA answers) and the
// server name of a TLS ClientHello (RFC 8446 section 4.1.2, RFC 6066 section 3).
//
// Every function is pure, reads only the bytes it is given (through
// wire::Reader) and gives nothing for input it cannot read. Called on the
// capture thread for every frame, and by the flow collectors for sampled
// headers; the packet result is a view into the frame and allocates nothing.
#pragma once

#include "base/text.h"
#include "inventory/daily.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace traffic {

// An IPv4 or IPv6 address (ordered IPv4 first, then numerically; text()
// gives the dotted or RFC 5952 form). The daily store keys its devices by the
// same type, so per-address totals pass to it unchanged.
using Ip = daily::Ip;
using IpHash = daily::IpHash;

} // namespace traffic

namespace traffic::parse {

// Link types as the packet capture reports them (pcap's DLT numbers).
inline constexpr std::uint32_t LINK_NULL = 0;     // BSD loopback: 4-byte family header
inline constexpr std::uint32_t LINK_ETHERNET = 1; // Ethernet II
inline constexpr std::uint32_t LINK_RAW = 12;     // raw IP (also 14 and 101)

// Names learned from the network are kept to this many bytes at most.
inline constexpr std::size_t MAX_NAME = text::MAX_NAME;

// The transport protocol. Equal when the same kind and, for Other, the same
// IP protocol number.
struct Proto {
    enum Kind : std::uint8_t { Tcp = 0, Udp = 1, Other = 2 };
    Kind kind = Tcp;
    std::uint8_t number = 0; // the IP protocol number; meaningful for Other only

    constexpr Proto() = default;
    constexpr Proto(Kind k, std::uint8_t n = 0) : kind(k), number(k == Other ? n : 0) {}
    // 6 gives Tcp, 17 Udp, anything else Other with the number.
    static constexpr Proto from_ip(std::uint8_t p)
    {
        return p == 6 ? Proto(Tcp) : p == 17 ? Proto(Udp) : Proto(Other, p);
    }
    // "Tcp", "Udp", "Other(1)": the diagnostic form of the capture report.
    std::string text() const;

    friend constexpr bool operator==(const Proto&, const Proto&) = default;
};

// One parsed frame. `payload` points into the frame's bytes.
struct Packet {
    std::span<const std::uint8_t> payload; // transport payload; empty when none or not located
    std::uint64_t ip_len = 0;              // IPv4 total length, IPv6 payload length + 40
    std::uint16_t src_port = 0;            // 0 when not read
    std::uint16_t dst_port = 0;
    Proto proto;
    Ip src;
    Ip dst;
    std::optional<std::array<std::uint8_t, 6>> src_mac; // Ethernet frames only
    // Bytes of link-layer header (and VLAN tags) before the IP header, so the
    // statistics can bound the counted size by what the frame could hold.
    std::uint32_t ip_offset = 0;
};

// One DNS message's facts.
struct Dns {
    std::vector<std::pair<Ip, std::string>> answers; // A and AAAA records, filed under the question name
    std::optional<std::string> query;                // the first question's name
    std::uint16_t id = 0;
    bool response = false;
};

// What the statistics read of a DNS message, into buffers the caller keeps
// from one message to the next, so a steady stream of messages allocates
// nothing. Answers are the addresses of dns()'s answers in the same order.
struct DnsScan {
    static constexpr std::size_t MAX_ANSWERS = 64;
    std::string query; // the first question's name; valid when has_query
    std::array<Ip, MAX_ANSWERS> answers{};
    std::array<std::uint32_t, MAX_ANSWERS> answer_names{}; // offset of each answer's own name
    std::size_t count = 0;                                 // answers kept
    std::uint16_t id = 0;
    bool response = false;
    bool has_query = false;
};

// The facts of one frame of the given link type; nothing when the link type
// is not read, the frame is not IPv4/IPv6 or the IP header does not fit.
std::optional<Packet> packet(std::uint32_t link_type, std::span<const std::uint8_t> frame);

// A DNS message carried in a UDP payload; nothing when it does not read.
std::optional<Dns> dns(std::span<const std::uint8_t> payload);
// The same reading into `out`; false exactly when dns() gives nothing.
bool dns_scan(std::span<const std::uint8_t> payload, DnsScan& out);

// The name starting at `offset` of a DNS message and the offset just after it
// (after the first compression pointer when one was followed). Labels are
// joined with "." and taken as UTF-8 with invalid sequences replaced.
std::optional<std::pair<std::string, std::size_t>> dns_name(std::span<const std::uint8_t> message,
                                                            std::size_t offset);

// The host name of the server-name extension of a TLS ClientHello that starts
// the TCP payload; nothing otherwise.
std::optional<std::string> tls_sni(std::span<const std::uint8_t> payload);

} // namespace traffic::parse

template <> struct std::hash<traffic::parse::Proto> {
    std::size_t operator()(const traffic::parse::Proto& p) const noexcept
    {
        return static_cast<std::size_t>(p.kind) << 8 | p.number;
    }
};
