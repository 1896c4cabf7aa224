// Domain names inside DNS messages (RFC 1035 3.1 and 4.1.4), read through the
// bounds-checked reader. One walk for every reader of names; the callers
// differ in their limits, spelled out in `DnsNameRules`, and in what they make
// of the labels' bytes (the walk hands them over as they are, so cleaning is
// the caller's).
//
//   name:    labels ending in a zero byte, or ending in a pointer
//   label:   length byte 1..63 | that many bytes (any values)
//   pointer: 11pppppp pppppppp: the name goes on at offset p of the message
//   length bytes 01xxxxxx and 10xxxxxx are the extended and reserved label
//   types (RFC 6891 5): under the standard's rules a name holding one does
//   not read; a lenient reader takes them as labels of up to 191 bytes.
//
// Every byte is read through wire::Reader over the message, so a cut or
// lying message never reads past its end.
#pragma once

#include "wire/reader.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace wire {

// The longest label; longer length bytes are the other label types.
inline constexpr std::size_t DNS_MAX_LABEL = 63;
// The largest length byte that is not a pointer (10111111).
inline constexpr std::size_t DNS_MAX_LENGTH_BYTE = 0xBF;
// A name is at most 255 bytes on the wire (RFC 1035 3.1).
inline constexpr std::size_t DNS_MAX_NAME_WIRE = 255;
inline constexpr std::size_t DNS_NO_LIMIT = std::numeric_limits<std::size_t>::max();

// The limits of one reader of names. Exceeding any of them makes the name
// not read.
struct DnsNameRules {
    enum class Pointers : std::uint8_t {
        // Every pointer points before the start of the run of labels that led
        // to it (a prior occurrence, RFC 1035 4.1.4); forward pointers,
        // pointers into themselves and loops make the name not read. The
        // start only moves back, so the walk ends without a count.
        Backward,
        // Pointers may lead anywhere in the message, as senders in the wild
        // write them; only `max_pointers` ends a loop.
        Anywhere,
    };
    Pointers pointers = Pointers::Backward;
    // The longest label: DNS_MAX_LABEL as the standard has it, or up to
    // DNS_MAX_LENGTH_BYTE to read every length byte below the pointer marks
    // as a label of that many bytes.
    std::size_t max_label = DNS_MAX_LABEL;
    std::size_t max_pointers = DNS_NO_LIMIT; // pointers followed; one more fails
    std::size_t max_labels = DNS_NO_LIMIT;   // labels; one more fails
    // Bytes of the name on the wire: each label with its length byte and the
    // closing zero, as RFC 1035 counts them (pointers not counted).
    std::size_t max_wire = DNS_MAX_NAME_WIRE;
};

// Walks the name starting at `offset` of `msg`, handing each label's bytes
// to on_label(std::span<const std::uint8_t> label, bool first) in order. The
// result is the offset just after the name at its place: after the first
// pointer when one was followed, else after the closing zero; nothing when
// the name does not read. Labels met before a failure have been handed over
// already: the caller drops what it built from them.
template <class OnLabel>
std::optional<std::size_t> walk_dns_name(std::span<const std::uint8_t> msg, std::size_t offset,
                                         const DnsNameRules& rules, OnLabel&& on_label)
{
    std::size_t pos = offset;
    std::size_t run_start = offset; // where the labels that lead to the next pointer began
    std::size_t after = 0;          // after the first pointer; 0 while none was followed
    std::size_t pointers = 0, labels = 0, wire_len = 0;
    for (;;) {
        if (pos >= msg.size()) return std::nullopt;
        Reader r(msg.subspan(pos));
        const std::uint8_t len = r.u8();
        if (len == 0) {
            if (++wire_len > rules.max_wire) return std::nullopt;
            return after != 0 ? after : pos + 1;
        }
        if ((len & 0xC0) == 0xC0) {
            const std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | r.u8();
            if (!r.ok()) return std::nullopt;
            if (++pointers > rules.max_pointers) return std::nullopt;
            if (rules.pointers == DnsNameRules::Pointers::Backward && target >= run_start)
                return std::nullopt;
            if (after == 0) after = pos + 2;
            pos = run_start = target;
            continue;
        }
        if (len > rules.max_label) return std::nullopt;
        if (++labels > rules.max_labels) return std::nullopt;
        wire_len += 1u + len;
        if (wire_len > rules.max_wire) return std::nullopt;
        const auto label = r.bytes(len);
        if (!r.ok()) return std::nullopt;
        on_label(label, labels == 1);
        pos += 1u + len;
    }
}

// The name at `offset` as its labels' bytes joined by "." (no escapes, no
// trailing dot; the root is the empty text), taken as they are. On success
// `offset` moves past the name at its place (as walk_dns_name gives it); on
// failure it stays.
std::optional<std::string> read_dns_name(std::span<const std::uint8_t> msg, std::size_t& offset,
                                         const DnsNameRules& rules);

} // namespace wire
