#include "support/frames.h"

#include "wire/reader.h"

#include <fstream>
#include <iterator>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace frames {

namespace {

void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void le32(Bytes& b, std::uint32_t v)
{
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void le16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

std::uint16_t checksum(const Bytes& b, std::size_t from, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<std::uint32_t>(b[from + i] << 8 | b[from + i + 1]);
    if (len % 2) sum += static_cast<std::uint32_t>(b[from + len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

std::uint32_t v4(std::string_view t)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(std::string(t).c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
    return a << 24 | b << 16 | c << 8 | d;
}

V6 v6(std::string_view t)
{
    V6 out{};
    std::string s(t);
    auto dc = s.find("::");
    auto groups = [](const std::string& part) {
        std::vector<std::uint16_t> g;
        std::stringstream ss(part);
        std::string item;
        while (std::getline(ss, item, ':'))
            if (!item.empty()) g.push_back(static_cast<std::uint16_t>(std::stoul(item, nullptr, 16)));
        return g;
    };
    std::vector<std::uint16_t> head, tail;
    if (dc == std::string::npos) {
        head = groups(s);
    } else {
        head = groups(s.substr(0, dc));
        tail = groups(s.substr(dc + 2));
    }
    std::vector<std::uint16_t> all(8, 0);
    for (std::size_t i = 0; i < head.size() && i < 8; ++i) all[i] = head[i];
    for (std::size_t i = 0; i < tail.size() && i < 8; ++i) all[8 - tail.size() + i] = tail[i];
    for (int i = 0; i < 8; ++i) {
        out[static_cast<std::size_t>(2 * i)] =
            static_cast<std::uint8_t>(all[static_cast<std::size_t>(i)] >> 8);
        out[static_cast<std::size_t>(2 * i + 1)] =
            static_cast<std::uint8_t>(all[static_cast<std::size_t>(i)]);
    }
    return out;
}

Bytes tcp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload, std::uint8_t data_offset)
{
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, 1000); // sequence
    put32(b, 0);    // acknowledgement
    b.push_back(static_cast<std::uint8_t>(data_offset << 4));
    b.push_back(0x18); // PSH ACK
    put16(b, 65535);   // window
    put16(b, 0);       // checksum (not checked by anyone here)
    put16(b, 0);       // urgent
    for (std::size_t i = 20; i < static_cast<std::size_t>(data_offset) * 4; ++i)
        b.push_back(1); // NOP options
    append(b, payload);
    return b;
}

Bytes udp(std::uint16_t sport, std::uint16_t dport, const Bytes& payload)
{
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, static_cast<std::uint16_t>(8 + payload.size()));
    put16(b, 0);
    append(b, payload);
    return b;
}

Bytes ipv4(std::uint32_t src, std::uint32_t dst, std::uint8_t proto, const Bytes& l4, const V4Opts& o)
{
    Bytes b;
    const std::size_t hlen = static_cast<std::size_t>(o.ihl) * 4;
    b.push_back(static_cast<std::uint8_t>(0x40 | (o.ihl & 0x0F)));
    b.push_back(0);
    put16(b, o.total.value_or(static_cast<std::uint16_t>(std::max<std::size_t>(hlen, 20) + l4.size())));
    put16(b, 0x1234);
    put16(b, static_cast<std::uint16_t>((o.more_fragments ? 0x2000 : 0) | (o.frag_offset & 0x1FFF)));
    b.push_back(64);
    b.push_back(proto);
    put16(b, 0);
    put32(b, src);
    put32(b, dst);
    while (b.size() < hlen) b.push_back(1); // options: NOP
    const std::uint16_t sum = checksum(b, 0, std::max<std::size_t>(hlen, 20));
    b[10] = static_cast<std::uint8_t>(sum >> 8);
    b[11] = static_cast<std::uint8_t>(sum);
    append(b, l4);
    return b;
}

Bytes ipv6(const V6& src, const V6& dst, std::uint8_t proto, const Bytes& l4,
           const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ext,
           std::optional<std::uint16_t> payload_len)
{
    Bytes chain;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const std::uint8_t next = i + 1 < ext.size() ? ext[i + 1].first : proto;
        chain.push_back(next);
        chain.push_back(ext[i].second);
        const std::size_t len = static_cast<std::size_t>(ext[i].second) * 8 + 8;
        if (ext[i].first == 44) {
            // Fragment header: fixed 8 bytes, offset 0, more fragments.
            chain.insert(chain.end(), {0, 1, 0, 0, 0, 7});
        } else {
            // Options: PadN filling the rest.
            chain.push_back(1);
            chain.push_back(static_cast<std::uint8_t>(len - 4));
            for (std::size_t k = 4; k < len; ++k) chain.push_back(0);
        }
    }
    Bytes b{0x60, 0, 0, 0};
    put16(b, payload_len.value_or(static_cast<std::uint16_t>(chain.size() + l4.size())));
    b.push_back(ext.empty() ? proto : ext[0].first);
    b.push_back(64);
    b.insert(b.end(), src.begin(), src.end());
    b.insert(b.end(), dst.begin(), dst.end());
    append(b, chain);
    append(b, l4);
    return b;
}

Bytes ether(const Bytes& ip, const EthOpts& o)
{
    Bytes b(o.dst.begin(), o.dst.end());
    b.insert(b.end(), o.src.begin(), o.src.end());
    std::uint16_t vid = 10;
    for (auto t : o.tags) {
        put16(b, t);
        put16(b, vid++); // tag control: VLAN id
    }
    put16(b, o.type.value_or(!ip.empty() && (ip[0] >> 4) == 6 ? 0x86DD : 0x0800));
    append(b, ip);
    while (b.size() < o.pad_to) b.push_back(0);
    return b;
}

Bytes dns_name(std::string_view name)
{
    Bytes b;
    while (!name.empty()) {
        auto dot = name.find('.');
        auto label = name.substr(0, dot);
        b.push_back(static_cast<std::uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    b.push_back(0);
    return b;
}

Bytes dns_query(std::uint16_t id, std::string_view name, std::uint16_t type)
{
    Bytes b;
    put16(b, id);
    put16(b, 0x0100); // recursion desired
    put16(b, 1);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    append(b, dns_name(name));
    put16(b, type);
    put16(b, 1);
    return b;
}

Bytes dns_response(std::uint16_t id, std::string_view name, const std::vector<Answer>& answers)
{
    Bytes b;
    put16(b, id);
    put16(b, 0x8180);
    put16(b, 1);
    put16(b, static_cast<std::uint16_t>(answers.size()));
    put16(b, 0);
    put16(b, 0);
    append(b, dns_name(name));
    put16(b, answers.empty() ? 1 : answers.front().type);
    put16(b, 1);
    for (const auto& a : answers) {
        put16(b, 0xC00C); // pointer to the question name
        put16(b, a.type);
        put16(b, 1);
        put32(b, 300);
        put16(b, static_cast<std::uint16_t>(a.data.size()));
        append(b, a.data);
    }
    return b;
}

Bytes a_record(std::uint32_t ip)
{
    Bytes b;
    put32(b, ip);
    return b;
}

Bytes client_hello(std::string_view server_name, bool padding_first, std::uint8_t name_type)
{
    Bytes ext;
    auto padding = [&] {
        put16(ext, 21);
        put16(ext, 12);
        for (int i = 0; i < 12; ++i) ext.push_back(0);
    };
    if (padding_first) padding();
    // supported_versions: TLS 1.3
    put16(ext, 43);
    put16(ext, 3);
    ext.insert(ext.end(), {2, 0x03, 0x04});
    if (!server_name.empty()) {
        put16(ext, 0);
        put16(ext, static_cast<std::uint16_t>(server_name.size() + 5));
        put16(ext, static_cast<std::uint16_t>(server_name.size() + 3));
        ext.push_back(name_type);
        put16(ext, static_cast<std::uint16_t>(server_name.size()));
        ext.insert(ext.end(), server_name.begin(), server_name.end());
    }
    if (!padding_first) padding();

    Bytes hello;
    put16(hello, 0x0303);                                                       // legacy version
    for (int i = 0; i < 32; ++i) hello.push_back(static_cast<std::uint8_t>(i)); // random
    hello.push_back(32);                                                        // session id
    for (int i = 0; i < 32; ++i) hello.push_back(0xAA);
    put16(hello, 4); // cipher suites
    put16(hello, 0x1301);
    put16(hello, 0x1302);
    hello.push_back(1); // compression methods
    hello.push_back(0);
    put16(hello, static_cast<std::uint16_t>(ext.size()));
    append(hello, ext);

    Bytes hs{1};
    hs.push_back(static_cast<std::uint8_t>(hello.size() >> 16));
    hs.push_back(static_cast<std::uint8_t>(hello.size() >> 8));
    hs.push_back(static_cast<std::uint8_t>(hello.size()));
    append(hs, hello);

    Bytes rec{22, 0x03, 0x01};
    put16(rec, static_cast<std::uint16_t>(hs.size()));
    append(rec, hs);
    return rec;
}

std::vector<Timed> mixed(std::size_t n, unsigned fresh, double t0)
{
    std::vector<Timed> out;
    out.reserve(n);
    const std::uint32_t self = v4(MIX_SELF), resolver = v4("192.168.1.1");
    const V6 self6 = v6(MIX_SELF6);
    const EthOpts mine = EthOpts().from({0x02, 0, 0, 0, 0, 0x10});
    const EthOpts theirs = EthOpts().from({0x02, 0, 0, 0, 0, 0x01});
    std::uint32_t next_remote = 0;
    // The query that the next answer answers.
    std::uint16_t q_port = 0, q_id = 0;
    std::string q_host;
    std::uint32_t q_remote = 0;
    V6 q_remote6{};
    for (std::size_t i = 0; i < n; ++i) {
        // Remote k: a new one for `fresh` of every 8 frames, else one of 16 known.
        const bool is_new = (i % 8) < fresh;
        const std::uint32_t k = is_new ? 16 + next_remote++ : static_cast<std::uint32_t>(i % 16);
        const std::uint32_t remote = v4("20.0.0.0") + k;
        V6 remote6 = v6("2001:db8:1::");
        remote6[12] = static_cast<std::uint8_t>(k >> 24);
        remote6[13] = static_cast<std::uint8_t>(k >> 16);
        remote6[14] = static_cast<std::uint8_t>(k >> 8);
        remote6[15] = static_cast<std::uint8_t>(k);
        const auto port = static_cast<std::uint16_t>(32768 + k % 28000);
        const std::string host = "host" + std::to_string(k) + ".example";
        Bytes f;
        switch (i % 8) {
        case 0: {
            auto hello = client_hello("site" + std::to_string(k) + ".example");
            // Every 5th ClientHello is split: the first segment ends before the name.
            if (i % 40 == 0) hello.resize(80);
            f = ether(ipv4(self, remote, 6, tcp(port, 443, hello)), mine);
            break;
        }
        case 1:
            f = ether(ipv4(remote, self, 6, tcp(443, port, Bytes(1200, 0x5a))), theirs);
            break;
        case 2:
            q_port = port;
            q_id = static_cast<std::uint16_t>(i);
            q_host = host;
            q_remote = remote;
            q_remote6 = remote6;
            f = ether(ipv4(self, resolver, 17, udp(port, 53, dns_query(q_id, host))), mine);
            break;
        case 3: {
            Bytes aaaa(q_remote6.begin(), q_remote6.end());
            f = ether(
                ipv4(resolver, self, 17,
                     udp(53, q_port, dns_response(q_id, q_host, {{1, a_record(q_remote)}, {28, aaaa}}))),
                theirs);
            break;
        }
        case 4:
            f = ether(ipv6(self6, remote6, 17, udp(port, 443, Bytes(1000, 0x11))), mine);
            break;
        case 5:
            f = ether(ipv4(remote, self, 6, tcp(80, port)), EthOpts(theirs).tagged({0x8100}).padded(60));
            break;
        case 6:
            f = ether(ipv4(self, remote, 1, Bytes{8, 0, 0, 0, 0, 1, 0, 1}), mine);
            break;
        default:
            f = ether(ipv6(remote6, self6, 6, tcp(443, port, Bytes(300, 0x22)), {{0, 0}}), theirs);
            break;
        }
        out.push_back({t0 + static_cast<double>(i) * 1e-4, std::move(f)});
    }
    return out;
}

Pcap::Pcap(std::uint32_t link_type)
{
    le32(out_, 0xa1b2c3d4);
    le16(out_, 2);
    le16(out_, 4);
    le32(out_, 0);
    le32(out_, 0);
    le32(out_, 262144);
    le32(out_, link_type);
}

void Pcap::add(double ts, const Bytes& frame, std::optional<std::uint32_t> wire_len)
{
    auto sec = static_cast<std::uint32_t>(ts);
    auto usec = static_cast<std::uint32_t>((ts - sec) * 1e6 + 0.5);
    if (usec >= 1000000) {
        ++sec;
        usec -= 1000000;
    }
    le32(out_, sec);
    le32(out_, usec);
    le32(out_, static_cast<std::uint32_t>(frame.size()));
    le32(out_, wire_len.value_or(static_cast<std::uint32_t>(frame.size())));
    append(out_, frame);
}

bool Pcap::save(const std::string& path) const
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out_.data(), 1, out_.size(), f) == out_.size();
    return std::fclose(f) == 0 && ok;
}

namespace {

std::uint32_t swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

std::optional<Capture> read_pcap(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header (24 bytes): magic 4 | version 2+2 | zone 4 | sigfigs 4 | snap length 4 | link type 4;
    // record: seconds 4 | fraction 4 | captured length 4 | wire length 4 | bytes.
    wire::Reader r(data);
    const std::uint32_t magic = r.u32();
    bool swapped = false, nanos = false;
    switch (magic) {
    case 0xa1b2c3d4u:
        break;
    case 0xa1b23c4du:
        nanos = true;
        break;
    case 0xd4c3b2a1u:
        swapped = true;
        break;
    case 0x4d3cb2a1u:
        swapped = nanos = true;
        break;
    default:
        return std::nullopt;
    }
    auto u32 = [&](wire::Reader& from) { return swapped ? swap32(from.u32()) : from.u32(); };
    r.skip(16);
    Capture c;
    c.link_type = u32(r);
    if (!r.ok()) return std::nullopt;
    while (r.remaining() >= 16) {
        const double sec = u32(r);
        const double frac = u32(r);
        const std::uint32_t caplen = u32(r);
        u32(r); // length on the wire
        if (caplen > r.remaining()) break;
        auto bytes = r.bytes(caplen);
        c.frames.push_back({sec + frac / (nanos ? 1e9 : 1e6), Bytes(bytes.begin(), bytes.end())});
    }
    return c;
}

} // namespace frames
