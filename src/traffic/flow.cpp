// Flow-export decoding: NetFlow v5, NetFlow v9 (RFC 3954), IPFIX (RFC 7011)
// and sFlow v5 (sflow_version_5.txt). Every field is read through
// wire::Reader; every length from the wire is compared with what remains
// before it is used.
//
// Index:
// [SECTION] Templates
// [SECTION] NetFlow v5
// [SECTION] NetFlow v9 and IPFIX
// [SECTION] Data records
// [SECTION] sFlow v5
// [SECTION] Entry
//
// decode() | netflow_v5()
//          | netflow_v9() / ipfix() | read_templates() -> remember()
//          |                        | data_set() -> find() -> data_records()
//          | sflow() -> flow sample -> raw packet header record

#include "traffic/flow.h"

#include "wire/reader.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace traffic::flow {

namespace {

using Bytes = std::span<const std::uint8_t>;

Ip ipv4_of(Bytes b)
{
    Ip ip;
    std::copy_n(b.begin(), 4, ip.bytes.begin());
    return ip;
}

Ip ipv6_of(Bytes b)
{
    std::array<std::uint8_t, 16> a{};
    std::copy_n(b.begin(), 16, a.begin());
    return unmap(Ip::from_v6(a));
}

// Writes an address of 4 or 16 bytes into a record's field where it lies:
// building an Ip aside and copying it over costs more than the decoding.
void put_address(Ip& to, Bytes b)
{
    if (b.size() == 4) {
        to.v6 = false;
        std::copy_n(b.begin(), 4, to.bytes.begin());
        std::fill(to.bytes.begin() + 4, to.bytes.end(), std::uint8_t{0});
    } else {
        to = ipv6_of(b);
    }
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// A record cannot carry more packets than its bytes can make, nor more bytes
// than its packets can hold. A record with no byte count says nothing about
// its packets and keeps them; one with no packet count keeps its bytes.
void cap_counts(Record& r)
{
    if (r.bytes > 0) r.packets = std::min(r.packets, std::max<std::uint64_t>(r.bytes / MIN_PACKET_BYTES, 1));
    if (r.packets > 0) r.bytes = std::min(r.bytes, mul_sat(r.packets, MAX_PACKET_BYTES));
}

} // namespace

Ip unmap(const Ip& ip)
{
    static constexpr std::uint8_t PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!ip.v6 || !std::equal(std::begin(PREFIX), std::end(PREFIX), ip.bytes.begin())) return ip;
    Ip v4;
    std::copy_n(ip.bytes.begin() + 12, 4, v4.bytes.begin());
    return v4;
}

// [SECTION] Templates

std::size_t TemplateKeyHash::operator()(const TemplateKey& k) const noexcept
{
    std::size_t h = IpHash{}(k.exporter);
    h ^= (static_cast<std::size_t>(k.domain) << 16 | k.id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

void Decoder::remember(const TemplateKey& key, Template tpl)
{
    if (auto w = waiting_.find(key); w != waiting_.end()) {
        dropped_ += w->second;
        waiting_.erase(w);
    }
    if (auto it = index_.find(key); it != index_.end()) {
        it->second->second = std::move(tpl);
        lru_.splice(lru_.begin(), lru_, it->second);
        return;
    }
    if (index_.size() >= MAX_TEMPLATES && !lru_.empty()) {
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
    lru_.emplace_front(key, std::move(tpl));
    index_.emplace(key, lru_.begin());
}

const Template* Decoder::find(const TemplateKey& key)
{
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
    return &it->second->second;
}

namespace {

// One field specifier: type and length; in IPFIX a type with the enterprise
// bit is followed by a 4-byte enterprise number and stored as type 0.
// False when it does not fit.
bool read_field(wire::Reader& r, bool ipfix, std::vector<Field>& fields)
{
    if (r.remaining() < 4) return false;
    std::uint16_t type = r.u16();
    std::uint16_t length = r.u16();
    if (ipfix && (type & 0x8000) != 0) {
        if (r.remaining() < 4) return false;
        r.skip(4);
        type = 0;
    }
    fields.emplace_back(type, length);
    return true;
}

// The templates of one template set (IPFIX set 2) or flowset (v9 flowset 0):
//   template id (u16) | field count (u16) | count × (type u16, length u16 [, enterprise u32])
// Only complete templates with an id of 256 or more are kept.
void read_templates(Decoder& dec, const Ip& exporter, std::uint32_t domain, Bytes body, bool ipfix)
{
    wire::Reader r(body);
    while (r.remaining() >= 4) {
        std::uint16_t id = r.u16();
        std::uint16_t count = r.u16();
        if (count == 0) continue; // a withdrawal; the template ages out of the cache
        Template tpl;
        tpl.fields.reserve(std::min<std::size_t>(count, r.remaining() / 4));
        bool complete = true;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (!read_field(r, ipfix, tpl.fields)) {
                complete = false;
                break;
            }
        }
        if (!complete) return; // truncated: the rest of the set is gone as well
        tpl.plan = plan_of(tpl.fields, ipfix);
        if (id > 255) dec.remember({exporter, domain, id}, std::move(tpl));
    }
}

// Options templates are learned only so that their data is known and skipped.
// NetFlow v9 (flowset 1):
//   template id (u16) | scope length (u16, bytes) | option length (u16, bytes) | fields, padding
// IPFIX (set 3):
//   template id (u16) | field count (u16) | scope field count (u16) | field specifiers
void read_options_templates(Decoder& dec, const Ip& exporter, std::uint32_t domain, Bytes body, bool ipfix)
{
    wire::Reader r(body);
    while (r.remaining() >= 6) {
        std::uint16_t id = r.u16();
        if (id < 256) return; // padding
        Template tpl;
        tpl.options = true;
        if (ipfix) {
            std::uint16_t count = r.u16();
            if (count == 0) continue; // a withdrawal
            r.u16();                  // scope field count
            for (std::uint16_t i = 0; i < count; ++i)
                if (!read_field(r, true, tpl.fields)) return;
        } else {
            std::size_t scope = r.u16();
            std::size_t option = r.u16();
            if (scope % 4 != 0 || option % 4 != 0 || scope > r.remaining() || option > r.remaining() - scope)
                return;
            for (std::size_t i = 0; i < (scope + option) / 4; ++i) read_field(r, false, tpl.fields);
        }
        dec.remember({exporter, domain, id}, std::move(tpl));
    }
}

} // namespace

// [SECTION] NetFlow v5
//
// Header, 24 bytes:            Record, 48 bytes:
//   0 version (5)                0 source address        16 packets   32 source port
//   2 record count               4 destination address   20 bytes     34 destination port
//  22 sampling: 2 mode bits,                                          38 protocol
//     14 bits interval

void Decoder::netflow_v5(Bytes d, Decoded& out)
{
    wire::Reader h(d);
    h.skip(2);
    std::size_t count = h.u16();
    std::uint64_t factor = 1;
    if (d.size() >= 24) {
        wire::Reader s(d.subspan(22, 2));
        std::uint64_t interval = s.u16() & 0x3FFF;
        if (interval > 1) factor = interval;
    }
    if (d.size() < 24) return;
    std::size_t whole = (d.size() - 24) / 48;
    count = std::min({count, whole, MAX_V5_RECORDS});
    out.records.reserve(out.records.size() + count);
    wire::Reader r(d.subspan(24, count * 48));
    for (std::size_t i = 0; i < count; ++i) {
        wire::Reader rec = r.sub(48);
        // A new record's addresses are IPv4 and all zero: the four bytes go in.
        Record& x = out.records.emplace_back();
        std::ranges::copy(rec.bytes(4), x.src.bytes.begin());
        std::ranges::copy(rec.bytes(4), x.dst.bytes.begin());
        rec.skip(8); // next hop, input and output interface
        x.packets = rec.u32();
        x.bytes = rec.u32();
        rec.skip(8); // first and last switched
        x.src_port = rec.u16();
        x.dst_port = rec.u16();
        rec.skip(2); // pad, TCP flags
        x.proto = parse::Proto::from_ip(rec.u8());
        cap_counts(x);
        x.packets *= factor; // 32 bits times 14 bits: no overflow
        x.bytes *= factor;
    }
}

// [SECTION] NetFlow v9 and IPFIX
//
// NetFlow v9 header, 20 bytes: version (9) | count | uptime | seconds | sequence | source id (at 16)
// IPFIX header, 16 bytes:      version (10) | length (at 2) | export time | sequence | domain (at 12)
// then sets:                   id (u16) | length (u16, these 4 bytes included) | body
//   v9:    0 template, 1 options template, 256+ data
//   IPFIX: 2 template, 3 options template, 256+ data

void Decoder::data_set(const TemplateKey& key, Bytes body, bool ipfix_mode, Decoded& out)
{
    const Template* tpl = find(key);
    if (!tpl) {
        out.waiting += 1;
        if (auto w = waiting_.find(key); w != waiting_.end())
            ++w->second;
        else if (waiting_.size() < MAX_TEMPLATES)
            waiting_.emplace(key, 1);
        return;
    }
    if (tpl->options) return;
    // A v9 source id and an IPFIX domain of one exporter may share a key.
    if (tpl->plan.ipfix != ipfix_mode)
        data_records(tpl->fields, body, ipfix_mode, out.records);
    else
        data_records(tpl->plan, body, out.records);
}

void Decoder::netflow_v9(const Ip& exporter, Bytes d, Decoded& out)
{
    wire::Reader h(d);
    h.skip(16);
    std::uint32_t source_id = h.u32();
    wire::Reader r(d.subspan(20));
    while (r.remaining() >= 4) {
        std::uint16_t id = r.u16();
        std::size_t length = r.u16();
        if (length < 4 || length - 4 > r.remaining()) break;
        Bytes body = r.bytes(length - 4);
        if (id == 0) {
            if (length >= 8) read_templates(*this, exporter, source_id, body, false);
        } else if (id == 1) {
            read_options_templates(*this, exporter, source_id, body, false);
        } else if (id >= 256) {
            data_set({exporter, source_id, id}, body, false, out);
        }
    }
}

void Decoder::ipfix(const Ip& exporter, Bytes d, Decoded& out)
{
    wire::Reader h(d);
    h.skip(2);
    std::size_t length = h.u16();
    h.skip(8);
    std::uint32_t domain = h.u32();
    std::size_t usable = std::min(d.size(), length);
    if (usable < 20) return;
    wire::Reader r(d.subspan(16, usable - 16));
    while (r.remaining() >= 4) {
        std::uint16_t id = r.u16();
        std::size_t set_length = r.u16();
        if (set_length < 4 || set_length - 4 > r.remaining()) break;
        Bytes body = r.bytes(set_length - 4);
        if (id == 2) {
            if (set_length >= 8) read_templates(*this, exporter, domain, body, true);
        } else if (id == 3) {
            read_options_templates(*this, exporter, domain, body, true);
        } else if (id >= 256) {
            data_set({exporter, domain, id}, body, true, out);
        }
    }
}

// [SECTION] Data records
//
// Field types both standards number alike (IANA IPFIX registry):
//   1 octetDeltaCount  85 octetTotalCount  23 postOctetDeltaCount
//   2 packetDeltaCount 86 packetTotalCount 24 postPacketDeltaCount
//   4 protocol  7 source port  11 destination port
//   8/12 IPv4 source/destination  27/28 IPv6 source/destination
// IPFIX variable length (template length 65535): one length byte, or 255 and a u16.

namespace {

Step::What what_of(std::uint16_t type, std::size_t length, bool variable)
{
    switch (type) {
    case 1:
    case 85:
        return Step::Bytes;
    case 2:
    case 86:
        return Step::Packets;
    case 23:
        return Step::OutBytes;
    case 24:
        return Step::OutPackets;
    case 4:
        return Step::Protocol;
    case 7:
        return Step::SrcPort;
    case 11:
        return Step::DstPort;
    // An address of another length is skipped; a variable one is checked per record.
    case 8:
        return variable || length == 4 ? Step::Src4 : Step::Skip;
    case 12:
        return variable || length == 4 ? Step::Dst4 : Step::Skip;
    case 27:
        return variable || length == 16 ? Step::Src6 : Step::Skip;
    case 28:
        return variable || length == 16 ? Step::Dst6 : Step::Skip;
    default:
        return Step::Skip;
    }
}

// A field's value as a number: its first 8 bytes at most, big-endian.
std::uint64_t number(Bytes v)
{
    switch (v.size()) {
    case 1:
        return v[0];
    case 2:
        return static_cast<std::uint64_t>(v[0]) << 8 | v[1];
    case 4:
        return static_cast<std::uint64_t>(v[0]) << 24 | static_cast<std::uint64_t>(v[1]) << 16 |
               static_cast<std::uint64_t>(v[2]) << 8 | v[3];
    default:
        break;
    }
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(v.size(), 8); ++i) n = n << 8 | v[i];
    return n;
}

// What the fields of one record gave so far.
struct Fields {
    std::uint64_t bytes = 0, packets = 0, out_bytes = 0, out_packets = 0;
    std::uint16_t src_port = 0, dst_port = 0;
    std::uint8_t proto = 0;
    Bytes src, dst; // the address bytes (4 or 16), empty when none was read
};

void apply(Step::What what, Bytes v, Fields& f)
{
    switch (what) {
    case Step::Skip:
        break;
    case Step::Bytes:
        f.bytes = number(v);
        break;
    case Step::Packets:
        f.packets = number(v);
        break;
    case Step::OutBytes:
        f.out_bytes = number(v);
        break;
    case Step::OutPackets:
        f.out_packets = number(v);
        break;
    case Step::Protocol:
        f.proto = static_cast<std::uint8_t>(number(v));
        break;
    case Step::SrcPort:
        f.src_port = static_cast<std::uint16_t>(number(v));
        break;
    case Step::DstPort:
        f.dst_port = static_cast<std::uint16_t>(number(v));
        break;
    case Step::Src4:
        if (v.size() == 4) f.src = v;
        break;
    case Step::Dst4:
        if (v.size() == 4) f.dst = v;
        break;
    case Step::Src6:
        if (v.size() == 16) f.src = v;
        break;
    case Step::Dst6:
        if (v.size() == 16) f.dst = v;
        break;
    }
}

void keep(const Fields& f, std::vector<Record>& out)
{
    if (f.src.empty() || f.dst.empty()) return;
    Record& x = out.emplace_back();
    x.bytes = f.bytes != 0 ? f.bytes : f.out_bytes;
    x.packets = f.packets != 0 ? f.packets : f.out_packets;
    x.src_port = f.src_port;
    x.dst_port = f.dst_port;
    x.proto = parse::Proto::from_ip(f.proto);
    put_address(x.src, f.src);
    put_address(x.dst, f.dst);
    cap_counts(x);
}

} // namespace

Plan plan_of(std::span<const Field> fields, bool ipfix)
{
    Plan p;
    p.ipfix = ipfix;
    bool src = false, dst = false;
    for (const auto& [type, declared] : fields) {
        Step s;
        s.variable = ipfix && declared == 65535;
        s.length = s.variable ? 0 : declared;
        s.what = what_of(type, declared, s.variable);
        p.fixed += s.length;
        p.variable = p.variable || s.variable;
        src = src || s.what == Step::Src4 || s.what == Step::Src6;
        dst = dst || s.what == Step::Dst4 || s.what == Step::Dst6;
        // Fields nobody reads, one after another, are skipped in one go.
        if (s.what == Step::Skip && !s.variable && !p.steps.empty() && p.steps.back().what == Step::Skip &&
            !p.steps.back().variable)
            p.steps.back().length += s.length;
        else
            p.steps.push_back(s);
    }
    p.addresses = src && dst;
    return p;
}

void data_records(std::span<const Field> fields, Bytes body, bool ipfix, std::vector<Record>& out)
{
    data_records(plan_of(fields, ipfix), body, out);
}

void data_records(const Plan& plan, Bytes body, std::vector<Record>& out)
{
    // Without both addresses no record is kept; a record of no bytes would
    // repeat for ever.
    if (!plan.addresses) return;
    wire::Reader r(body);
    if (!plan.variable) {
        if (plan.fixed == 0) return;
        // Whole records only: the partial one at the end is dropped.
        while (out.size() <= MAX_DATA_RECORDS && r.remaining() >= plan.fixed) {
            wire::Reader rec = r.sub(plan.fixed);
            Fields f;
            for (const Step& s : plan.steps) {
                if (s.what == Step::Skip)
                    rec.skip(s.length);
                else
                    apply(s.what, rec.bytes(s.length), f);
            }
            keep(f, out);
        }
        return;
    }
    while (out.size() <= MAX_DATA_RECORDS) {
        std::size_t start = r.position();
        Fields f;
        for (const Step& s : plan.steps) {
            std::size_t length = s.length;
            if (s.variable) {
                if (r.remaining() < 1) return;
                length = r.u8();
                if (length == 255) {
                    if (r.remaining() < 2) return;
                    length = r.u16();
                }
            }
            if (length > r.remaining()) return; // the partial record is dropped
            apply(s.what, r.bytes(length), f);
        }
        if (r.position() == start) return; // a record of no bytes would repeat for ever
        keep(f, out);
    }
}

// [SECTION] sFlow v5
//
// Datagram:  version (5) | agent type (1 IPv4, 2 IPv6) | agent (4/16) | sub-agent | sequence | uptime
//            | sample count | samples
// Sample:    tag (u32) | length (u32) | body
//   tag 1 flow sample:          sampling rate at 8,  record count at 28, records at 32
//   tag 3 expanded flow sample: sampling rate at 12, record count at 40, records at 44
//   other tags (counter samples 2 and 4, enterprise formats) are skipped
// Record:    tag (u32) | length (u32) | body
//   tag 1 raw packet header: protocol (1 Ethernet) | frame length | stripped | header length | header

namespace {

void flow_sample(Bytes body, bool expanded, Decoded& out)
{
    std::size_t rate_at = expanded ? 12 : 8;
    std::size_t count_at = expanded ? 40 : 28;
    if (body.size() < count_at + 4) return;
    wire::Reader h(body);
    h.skip(rate_at);
    std::uint64_t rate = h.u32();
    if (rate == 0) rate = 1;
    wire::Reader c(body.subspan(count_at));
    std::size_t count = std::min<std::size_t>(c.u32(), MAX_SFLOW_RECORDS);
    for (std::size_t i = 0; i < count; ++i) {
        if (c.remaining() < 8) return;
        std::uint32_t tag = c.u32();
        std::size_t length = c.u32();
        if (length > c.remaining()) return;
        wire::Reader rec = c.sub(length);
        if (tag != 1 || length < 16) continue;
        std::uint32_t protocol = rec.u32();
        std::uint64_t frame_length = rec.u32();
        rec.skip(4); // stripped
        std::size_t header_length = rec.u32();
        if (protocol != 1 || header_length > rec.remaining()) continue;
        Bytes header = rec.bytes(header_length);
        out.samples.push_back({std::vector<std::uint8_t>(header.begin(), header.end()), frame_length, rate});
    }
}

} // namespace

std::optional<std::string> Decoder::sflow(Bytes d, Decoded& out)
{
    if (d.size() < 8) return "short sFlow header";
    wire::Reader r(d);
    r.skip(4);
    std::uint32_t agent_type = r.u32();
    std::size_t agent_length = agent_type == 1 ? 4 : agent_type == 2 ? 16 : 0;
    if (agent_length == 0) return "bad sFlow agent address";
    if (r.remaining() < agent_length + 16) return "short sFlow header";
    Bytes agent = r.bytes(agent_length);
    out.agent = agent_length == 4 ? ipv4_of(agent) : ipv6_of(agent);
    r.skip(12); // sub-agent id, sequence number, uptime
    std::size_t count = std::min<std::size_t>(r.u32(), MAX_SFLOW_SAMPLES);
    for (std::size_t i = 0; i < count; ++i) {
        if (r.remaining() < 8) break;
        std::uint32_t tag = r.u32();
        std::size_t length = r.u32();
        if (length > r.remaining()) break;
        Bytes body = r.bytes(length);
        if (tag == 1 || tag == 3) flow_sample(body, tag == 3, out);
    }
    return std::nullopt;
}

// [SECTION] Entry

std::optional<std::string> Decoder::decode(const Ip& exporter, Bytes d, Decoded& out)
{
    out.clear();
    if (d.size() < 2) return "too short";
    wire::Reader r(d);
    std::uint16_t version = r.u16();
    switch (version) {
    case 5:
        if (d.size() < 4) return "short v5 header";
        netflow_v5(d, out);
        return std::nullopt;
    case 9:
        if (d.size() < 20) return "short v9 header";
        if (d.size() >= 24) netflow_v9(exporter, d, out);
        out.dropped = std::exchange(dropped_, 0);
        return std::nullopt;
    case 10:
        if (d.size() < 16) return "short IPFIX header";
        ipfix(exporter, d, out);
        out.dropped = std::exchange(dropped_, 0);
        return std::nullopt;
    default:
        break;
    }
    if (d.size() < 4 || r.u16() != 5 || version != 0)
        return "unknown flow format (version " + std::to_string(version) + ")";
    auto error = sflow(d, out);
    if (error) out.clear();
    return error;
}

} // namespace traffic::flow
