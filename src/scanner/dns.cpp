#include "scanner/dns.h"

#include "wire/dns_name.h"
#include "wire/reader.h"

#include <algorithm>

namespace dns {

namespace {

constexpr std::uint16_t FLAG_QR = 0x8000;
constexpr std::uint16_t FLAG_RD = 0x0100;
constexpr std::uint16_t FLAG_RA = 0x0080;
constexpr std::uint16_t OPCODE_MASK = 0x7800;
constexpr std::uint16_t RCODE_MASK = 0x000F;
constexpr std::uint16_t CLASS_MASK = 0x7FFF; // without the QU / cache-flush bit
constexpr std::size_t HEADER = 12;
// A record is at least 11 bytes (a root name and 10 bytes of fields): an
// ANCOUNT beyond what the datagram can hold is cut to that.
constexpr std::size_t MIN_RECORD = 11;
// CNAME links followed from the asked name; RFC 2317 needs one.
constexpr std::size_t MAX_CHAIN = 8;
constexpr std::string_view ARPA = ".in-addr.arpa";
// Names as RFC 1035 has them: pointers to prior occurrences only, at most 255
// bytes. A resolver's answer needs no more, and anything else is refused.
constexpr wire::DnsNameRules NAME_RULES{.pointers = wire::DnsNameRules::Pointers::Backward,
                                        .max_pointers = wire::DNS_NO_LIMIT,
                                        .max_labels = wire::DNS_NO_LIMIT,
                                        .max_wire = wire::DNS_MAX_NAME_WIRE};

bool equal_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ends_with_arpa(std::string_view s)
{
    return s.size() >= ARPA.size() && equal_nocase(s.substr(s.size() - ARPA.size()), ARPA);
}

void write_labels(wire::Writer& w, std::string_view name)
{
    while (!name.empty()) {
        auto dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
        if (label.empty()) continue;
        label = label.substr(0, 63);
        w.u8(static_cast<std::uint8_t>(label.size()));
        w.text(label);
    }
}

} // namespace

std::string reverse_name(std::uint32_t ip)
{
    std::string s;
    for (int shift = 0; shift < 32; shift += 8) {
        s += std::to_string((ip >> shift) & 0xFF);
        s += '.';
    }
    return s + "in-addr.arpa";
}

std::vector<std::uint8_t> ptr_query(std::uint16_t id, std::uint32_t ip, bool multicast)
{
    wire::Writer w;
    w.u16(id);
    w.u16(multicast ? 0 : FLAG_RD);
    w.u16(1); // QDCOUNT
    w.u16(0);
    w.u16(0);
    w.u16(0);
    write_labels(w, reverse_name(ip));
    w.u8(0);
    w.u16(TYPE_PTR);
    w.u16(static_cast<std::uint16_t>(CLASS_IN | (multicast ? QU_BIT : 0)));
    return w.take();
}

std::optional<std::string> read_name(std::span<const std::uint8_t> msg, std::size_t& offset)
{
    return wire::read_dns_name(msg, offset, NAME_RULES);
}

Answer parse_ptr_answer(std::span<const std::uint8_t> msg, std::uint16_t id, std::uint32_t ip)
{
    Answer a;
    wire::Reader h(msg);
    const std::uint16_t got_id = h.u16();
    const std::uint16_t flags = h.u16();
    const std::uint16_t qdcount = h.u16();
    const std::uint16_t ancount = h.u16();
    h.u16(); // NSCOUNT
    h.u16(); // ARCOUNT
    if (!h.ok() || got_id != id || !(flags & FLAG_QR) || (flags & OPCODE_MASK) != 0 || qdcount != 1) return a;

    // The question must be ours, so a stray answer to another query of the
    // same id (or a forged one without the question) is not taken.
    const std::string qname = reverse_name(ip);
    std::size_t off = HEADER;
    auto asked = read_name(msg, off);
    if (!asked || !equal_nocase(*asked, qname) || off > msg.size()) return a;
    wire::Reader q(msg.subspan(off));
    const std::uint16_t qtype = q.u16();
    const std::uint16_t qclass = q.u16();
    if (!q.ok() || qtype != TYPE_PTR || (qclass & CLASS_MASK) != CLASS_IN) return a;
    off += 4;

    a.recursion_available = (flags & FLAG_RA) != 0;
    if ((flags & RCODE_MASK) != 0) {
        a.verdict = Verdict::NoName;
        return a;
    }
    std::vector<std::string> owners{qname};
    const std::size_t count = std::min<std::size_t>(ancount, (msg.size() - off) / MIN_RECORD);
    for (std::size_t i = 0; i < count; ++i) {
        auto owner = read_name(msg, off);
        if (!owner || off > msg.size()) return a;
        wire::Reader r(msg.subspan(off));
        const std::uint16_t type = r.u16();
        const std::uint16_t cls = r.u16();
        r.u32(); // TTL
        const std::uint16_t rdlength = r.u16();
        if (!r.ok() || rdlength > r.remaining()) return a;
        const std::size_t rdata = off + 10;
        off = rdata + rdlength;
        if ((type != TYPE_PTR && type != TYPE_CNAME) || (cls & CLASS_MASK) != CLASS_IN) continue;
        if (std::none_of(owners.begin(), owners.end(),
                         [&](const std::string& o) { return equal_nocase(o, *owner); }))
            continue;
        // The target is read over the record's data only, with pointers
        // into the whole message before it.
        std::size_t t = rdata;
        auto target = read_name(msg.first(rdata + rdlength), t);
        if (!target) return a;
        while (!target->empty() && target->back() == '.') target->pop_back();
        if (target->empty()) continue;
        if (ends_with_arpa(*target)) {
            if (type == TYPE_CNAME && owners.size() < MAX_CHAIN) owners.push_back(*target);
            continue;
        }
        a.verdict = Verdict::Name;
        a.name = std::move(*target);
        return a;
    }
    a.verdict = Verdict::NoName;
    return a;
}

std::vector<std::uint8_t> ptr_answer(std::uint16_t id, std::uint32_t ip,
                                     const std::vector<std::string>& targets, std::uint8_t rcode)
{
    wire::Writer w;
    w.u16(id);
    w.u16(static_cast<std::uint16_t>(FLAG_QR | 0x0400 | FLAG_RD | FLAG_RA | (rcode & RCODE_MASK)));
    w.u16(1);
    w.u16(static_cast<std::uint16_t>(std::min<std::size_t>(targets.size(), 0xFFFF)));
    w.u16(0);
    w.u16(0);
    write_labels(w, reverse_name(ip));
    w.u8(0);
    w.u16(TYPE_PTR);
    w.u16(CLASS_IN);
    for (const auto& t : targets) {
        w.u16(static_cast<std::uint16_t>(0xC000 | HEADER)); // the owner: a pointer to the question's name
        w.u16(TYPE_PTR);
        w.u16(CLASS_IN);
        w.u32(60);
        wire::Writer rd;
        write_labels(rd, t);
        rd.u8(0);
        w.u16(static_cast<std::uint16_t>(rd.size()));
        w.bytes(rd.data());
    }
    return w.take();
}

} // namespace dns
