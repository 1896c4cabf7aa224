#include "scanner/netbios.h"

#include "platform/sock.h"
#include "wire/reader.h"

#include <atomic>
#include <random>

namespace netbios {

namespace {

constexpr std::uint16_t TYPE_NBSTAT = 0x0021;
constexpr std::uint16_t CLASS_IN = 0x0001;
constexpr std::uint16_t FLAG_RESPONSE = 0x8000;
constexpr std::uint16_t NAME_GROUP = 0x8000;
constexpr int MAX_LABELS = 64;

// First-level encoding of a 16-byte NetBIOS name: each byte as two letters
// 'A' + nibble, preceded by the length 32 and followed by the root label.
void write_name(wire::Writer& w, const std::uint8_t (&raw)[16])
{
    w.u8(32);
    for (std::uint8_t b : raw) {
        w.u8(static_cast<std::uint8_t>('A' + (b >> 4)));
        w.u8(static_cast<std::uint8_t>('A' + (b & 0x0F)));
    }
    w.u8(0);
}

// Moves past an owner name: labels up to the root label, or a compression
// pointer (two bytes, top bits 11) that ends it.
bool skip_name(wire::Reader& r)
{
    for (int i = 0; i < MAX_LABELS; ++i) {
        std::uint8_t len = r.u8();
        if (!r.ok()) return false;
        if (len == 0) return true;
        if ((len & 0xC0) == 0xC0) {
            r.u8();
            return r.ok();
        }
        if ((len & 0xC0) != 0) return false;
        if (len > r.remaining()) return false;
        r.skip(len);
    }
    return false;
}

std::string trim_name(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

} // namespace

std::vector<std::uint8_t> node_status_request(std::uint16_t id)
{
    wire::Writer w;
    w.u16(id);
    w.u16(0); // query, no flags
    w.u16(1); // QDCOUNT
    w.u16(0); // ANCOUNT
    w.u16(0); // NSCOUNT
    w.u16(0); // ARCOUNT
    std::uint8_t star[16] = {'*'};
    write_name(w, star);
    w.u16(TYPE_NBSTAT);
    w.u16(CLASS_IN);
    return w.take();
}

std::optional<std::vector<Name>> parse_node_status(std::span<const std::uint8_t> answer, std::uint16_t id)
{
    wire::Reader r(answer);
    std::uint16_t got_id = r.u16();
    std::uint16_t flags = r.u16();
    r.u16(); // QDCOUNT: answers carry no question
    std::uint16_t ancount = r.u16();
    r.u16();
    r.u16();
    if (!r.ok() || got_id != id || !(flags & FLAG_RESPONSE) || ancount == 0) return std::nullopt;
    if (!skip_name(r)) return std::nullopt;
    std::uint16_t type = r.u16();
    r.u16(); // class
    r.u32(); // TTL
    std::uint16_t rdlength = r.u16();
    if (!r.ok() || type != TYPE_NBSTAT || rdlength > r.remaining()) return std::nullopt;
    wire::Reader rd = r.sub(rdlength);
    std::uint8_t count = rd.u8();
    if (!rd.ok()) return std::nullopt;
    std::vector<Name> names;
    names.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (rd.remaining() < 18) return std::nullopt;
        Name n;
        n.name = trim_name(rd.text(15));
        n.suffix = rd.u8();
        n.group = (rd.u16() & NAME_GROUP) != 0;
        names.push_back(std::move(n));
    }
    return names;
}

std::optional<std::string> server_name(const std::vector<Name>& names)
{
    for (const Name& n : names) {
        if (n.group || (n.suffix != 0x00 && n.suffix != 0x20)) continue;
        std::string s = n.name;
        auto b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return std::nullopt;
        s.erase(0, b);
        return s;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> node_status_answer(std::uint16_t id, const std::vector<Name>& names)
{
    wire::Writer w;
    w.u16(id);
    w.u16(0x8400); // response, authoritative answer
    w.u16(0);
    w.u16(1);
    w.u16(0);
    w.u16(0);
    std::uint8_t star[16] = {'*'};
    write_name(w, star);
    w.u16(TYPE_NBSTAT);
    w.u16(CLASS_IN);
    w.u32(0);
    std::size_t count = names.size() > 255 ? 255 : names.size();
    w.u16(static_cast<std::uint16_t>(1 + count * 18 + 46));
    w.u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::string padded = names[i].name.substr(0, 15);
        padded.resize(15, ' ');
        w.text(padded);
        w.u8(names[i].suffix);
        w.u16(names[i].group ? 0x8400 : 0x0400); // active
    }
    for (int i = 0; i < 46; ++i) w.u8(0); // statistics: unit id and counters
    return w.take();
}

std::optional<std::string> query_server_name(std::uint32_t ip, std::chrono::milliseconds deadline)
{
    static std::atomic<std::uint32_t> counter{std::random_device{}()};
    auto id = static_cast<std::uint16_t>(counter.fetch_add(1, std::memory_order_relaxed) & 0xFFFF);
    auto request = node_status_request(id);
    auto answer = platform::udp_exchange(ip, PORT, request, deadline);
    if (!answer) return std::nullopt;
    auto names = parse_node_status(*answer, id);
    if (!names) return std::nullopt;
    return server_name(*names);
}

} // namespace netbios
