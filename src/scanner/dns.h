// DNS messages of the host-name probe: the reverse (PTR) query for an IPv4
// address and the reading of its answer, for a unicast resolver (RFC 1035)
// and for multicast DNS with a unicast answer (RFC 6762).
//
// Message (RFC 1035 4.1), every field big-endian:
//
//   +--ID (16)--+QR|OPCODE(4)|AA|TC|RD+RA|Z(3)|RCODE(4)+QDCOUNT+ANCOUNT+NSCOUNT+ARCOUNT+
//   question:  QNAME  QTYPE(16)  QCLASS(16)     QCLASS bit 15: unicast answer wanted
//                                               (the QU bit, RFC 6762 5.4)
//   record:    NAME  TYPE(16)  CLASS(16)  TTL(32)  RDLENGTH(16)  RDATA
//                                               CLASS bit 15 in mDNS answers: cache flush
//   name:      labels (a length byte 1..63 and that many bytes) ending in a
//              zero byte, or ending in a pointer 11pppppp pppppppp to an
//              earlier offset of the message (RFC 1035 4.1.4)
//
// A reverse name is the address's octets in reverse order followed by
// "in-addr.arpa" (RFC 1035 3.5). Labels are bytes: a name is given as its
// labels' bytes joined by ".", without escapes, so a UTF-8 label arrives as
// UTF-8 text (the caller cleans it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dns {

inline constexpr std::uint16_t TYPE_CNAME = 5;
inline constexpr std::uint16_t TYPE_PTR = 12;
inline constexpr std::uint16_t CLASS_IN = 1;
inline constexpr std::uint16_t QU_BIT = 0x8000;

// "10.0.77.10.in-addr.arpa" for 10.77.0.10 (host-order address).
std::string reverse_name(std::uint32_t ip);

// The PTR query for `ip`: recursion desired for a resolver; the QU bit for a
// multicast query that asks for a unicast answer (recursion then off, as
// RFC 6762 18.6 asks).
std::vector<std::uint8_t> ptr_query(std::uint16_t id, std::uint32_t ip, bool multicast);

// Reads the name at `offset` of the message; on success `offset` moves past
// the name's bytes at that place (past the first pointer when there is one),
// on failure it stays. Pointers must point before the start of the labels
// that lead to them, so loops and forward pointers are refused; at most 255
// bytes of name (wire::read_dns_name with the strict rules).
std::optional<std::string> read_name(std::span<const std::uint8_t> msg, std::size_t& offset);

// What an answer datagram means for the query it may answer.
enum class Verdict {
    Name,    // an answer to our question with a host name (in `name`)
    NoName,  // an answer to our question without one (NXDOMAIN, no PTR, ...)
    Foreign, // not an answer to this query (other id or question, a query, damaged)
};
struct Answer {
    Verdict verdict = Verdict::Foreign;
    std::string
        name; // for Name: the first target that is not itself an in-addr.arpa name, trailing dots removed
    // RA: a resolver that does not recurse sends dig on to the next server.
    bool recursion_available = false;
};

// Reads an answer to ptr_query(id, ip, ...). The answer must carry the id,
// the response bit, a zero opcode and the question itself. Its PTR and
// CNAME records are taken in order while their owner is the asked name or a
// CNAME target met before (classless delegation, RFC 2317); the first
// target that does not end in ".in-addr.arpa" is the name.
Answer parse_ptr_answer(std::span<const std::uint8_t> msg, std::uint16_t id, std::uint32_t ip);

// An answer to ptr_query(id, ip, ...) with one PTR record per target, for
// responders in tests and the fuzz seeds; each target's labels are split at
// "." and written as they are, compressed against the question.
std::vector<std::uint8_t> ptr_answer(std::uint16_t id, std::uint32_t ip,
                                     const std::vector<std::string>& targets, std::uint8_t rcode = 0);

} // namespace dns
