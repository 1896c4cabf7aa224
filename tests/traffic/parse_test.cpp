// labels: unit
#include "support/frames.h"
#include "traffic/parse.h"

#include <gtest/gtest.h>

#include <string>

using namespace frames;
namespace tp = traffic::parse;

namespace {

const std::uint32_t A = v4("192.168.1.10");
const std::uint32_t B = v4("93.184.216.34");

std::string addr(const traffic::Ip& ip)
{
    return ip.text();
}

// What a parsed frame says, as one comparable line: "proto src:port>dst:port len=N pay=N".
std::string facts(std::uint32_t link, const Bytes& frame)
{
    auto p = tp::packet(link, frame);
    if (!p) return "none";
    return p->proto.text() + " " + addr(p->src) + ":" + std::to_string(p->src_port) + ">" + addr(p->dst) +
           ":" + std::to_string(p->dst_port) + " len=" + std::to_string(p->ip_len) +
           " pay=" + std::to_string(p->payload.size());
}

Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

} // namespace

TEST(Packet, LinkNetworkAndTransportLayers)
{
    const Bytes pay{1, 2, 3, 4, 5};
    const Bytes v4tcp = ipv4(A, B, 6, tcp(50000, 443, pay));
    const Bytes v4udp = ipv4(A, B, 17, udp(5353, 53, pay));
    const V6 s6 = v6("2001:db8::1"), d6 = v6("fe80::2");
    const std::string tcp_facts = "Tcp 192.168.1.10:50000>93.184.216.34:443 len=45 pay=5";

    struct Case {
        const char* what;
        std::uint32_t link;
        Bytes frame;
        std::string want;
    } cases[] = {
        {"ethernet ipv4 tcp", 1, ether(v4tcp), tcp_facts},
        {"two vlan tags parse like none", 1, ether(v4tcp, EthOpts().tagged({0x88A8, 0x8100})), tcp_facts},
        {"five stacked tags", 1, ether(v4tcp, EthOpts().tagged({0x88A8, 0x8100, 0x8100, 0x8100, 0x8100})),
         tcp_facts},
        {"ethernet udp", 1, ether(v4udp), "Udp 192.168.1.10:5353>93.184.216.34:53 len=33 pay=5"},
        {"raw ip 12", 12, v4tcp, tcp_facts},
        {"raw ip 14", 14, v4tcp, tcp_facts},
        {"raw ip 101", 101, v4tcp, tcp_facts},
        {"loopback any family then ipv6", 0,
         [&] {
             Bytes b{0xde, 0xad, 0xbe, 0xef};
             auto ip = ipv6(s6, d6, 17, udp(1, 2));
             b.insert(b.end(), ip.begin(), ip.end());
             return b;
         }(),
         "Udp 2001:db8::1:1>fe80::2:2 len=48 pay=0"},
        {"icmp is Other(1)", 1, ether(ipv4(A, B, 1, Bytes(8, 0))),
         "Other(1) 192.168.1.10:0>93.184.216.34:0 len=28 pay=0"},
        {"unknown link type", 113, v4tcp, "none"},
        {"ethernet 13 bytes", 1, cut(ether(v4tcp), 13), "none"},
        {"arp", 1, ether(Bytes(28, 0), EthOpts().typed(0x0806)), "none"},
        {"vlan tag without inner type", 1, cut(ether(v4tcp, EthOpts().tagged({0x8100})), 16), "none"},
        {"second tag without inner type", 1, cut(ether(v4tcp, EthOpts().tagged({0x8100, 0x8100})), 20),
         "none"},
        {"loopback 3 bytes", 0, Bytes{2, 0, 0}, "none"},
        {"empty ip packet", 12, Bytes{}, "none"},
        {"ip version 5", 12, Bytes{0x50, 0, 0, 20}, "none"},
        {"ipv4 of 19 bytes", 12, cut(v4tcp, 19), "none"},
        {"ipv4 header length 24", 12, ipv4(A, B, 6, tcp(1, 2, pay), V4Opts().words(6)),
         "Tcp 192.168.1.10:1>93.184.216.34:2 len=49 pay=5"},
        {"ipv4 header length 16", 12, ipv4(A, B, 6, tcp(1, 2), V4Opts().words(4)), "none"},
        {"ipv4 header above total", 12, ipv4(A, B, 6, tcp(1, 2), V4Opts().stated(19)), "none"},
        {"ipv4 header longer than captured", 12, cut(ipv4(A, B, 6, tcp(1, 2), V4Opts().words(15)), 40),
         "none"},
        {"second fragment: ports 0, no payload", 12,
         ipv4(A, B, 17, Bytes(64, 7), V4Opts().fragment(185, false)),
         "Udp 192.168.1.10:0>93.184.216.34:0 len=84 pay=0"},
        {"first fragment reads the ports", 12,
         ipv4(A, B, 17, udp(7, 9, Bytes(64, 7)), V4Opts().fragment(0, true)),
         "Udp 192.168.1.10:7>93.184.216.34:9 len=92 pay=64"},
        {"snap length: payload cut, ip_len kept", 12, cut(ipv4(A, B, 6, tcp(1, 2, Bytes(1000, 0))), 60),
         "Tcp 192.168.1.10:1>93.184.216.34:2 len=1040 pay=20"},
        {"ethernet padding is not payload", 1, ether(ipv4(A, B, 17, udp(1, 2)), EthOpts().padded(60)),
         "Udp 192.168.1.10:1>93.184.216.34:2 len=28 pay=0"},
        {"tcp header missing", 12, ipv4(A, B, 6, Bytes(19, 0)),
         "Tcp 192.168.1.10:0>93.184.216.34:0 len=39 pay=0"},
        {"udp header missing", 12, ipv4(A, B, 17, Bytes(7, 0)),
         "Udp 192.168.1.10:0>93.184.216.34:0 len=27 pay=0"},
        {"tcp data offset past the end", 12, ipv4(A, B, 6, tcp(1, 2, {}, 15)),
         "Tcp 192.168.1.10:1>93.184.216.34:2 len=80 pay=0"},
        {"tcp data offset past the captured end", 12, cut(ipv4(A, B, 6, tcp(1, 2, pay, 8)), 50),
         "Tcp 192.168.1.10:1>93.184.216.34:2 len=57 pay=0"},
        {"tcp data offset below 5: no payload", 12, ipv4(A, B, 6, tcp(1, 2, pay, 2)),
         "Tcp 192.168.1.10:1>93.184.216.34:2 len=45 pay=0"},
        {"ipv6 of 39 bytes", 12, cut(ipv6(s6, d6, 6, tcp(1, 2)), 39), "none"},
        {"ipv6 hop-by-hop then tcp", 12, ipv6(s6, d6, 6, tcp(80, 81, pay), {{0, 0}}),
         "Tcp 2001:db8::1:80>fe80::2:81 len=73 pay=5"},
        {"ipv6 hop, routing, dest opts chain", 12, ipv6(s6, d6, 17, udp(3, 4), {{0, 1}, {43, 0}, {60, 2}}),
         "Udp 2001:db8::1:3>fe80::2:4 len=96 pay=0"},
        {"ipv6 fragment header ends the walk", 12, ipv6(s6, d6, 6, tcp(1, 2), {{44, 0}}),
         "Other(44) 2001:db8::1:0>fe80::2:0 len=68 pay=0"},
        {"ipv6 extension header cut", 12, cut(ipv6(s6, d6, 6, tcp(1, 2), {{0, 0}}), 41), "none"},
        {"ipv6 extension runs past the end: no transport", 12, ipv6(s6, d6, 6, Bytes{}, {{0, 0}}, 200),
         "Tcp 2001:db8::1:0>fe80::2:0 len=240 pay=0"},
        {"ipv6 payload length short: transport cut there", 12, ipv6(s6, d6, 17, udp(1, 2, pay), {}, 4),
         "Udp 2001:db8::1:0>fe80::2:0 len=44 pay=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(facts(c.link, c.frame), c.want) << c.what;
}

TEST(Packet, EthernetGivesSourceMacAndIpOffset)
{
    auto p = tp::packet(
        1, ether(ipv4(A, B, 17, udp(1, 2)), EthOpts().from({0xAA, 1, 2, 3, 4, 5}).tagged({0x8100})));
    ASSERT_TRUE(p && p->src_mac);
    EXPECT_EQ(*p->src_mac, (std::array<std::uint8_t, 6>{0xAA, 1, 2, 3, 4, 5}));
    EXPECT_EQ(p->ip_offset, 18u);
    auto raw = tp::packet(12, ipv4(A, B, 17, udp(1, 2)));
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->src_mac);
    EXPECT_EQ(raw->ip_offset, 0u);
}

TEST(Packet, ProtoEqualityAndText)
{
    EXPECT_EQ(tp::Proto::from_ip(6), tp::Proto(tp::Proto::Tcp));
    EXPECT_EQ(tp::Proto::from_ip(17), tp::Proto(tp::Proto::Udp));
    EXPECT_EQ(tp::Proto::from_ip(1), tp::Proto(tp::Proto::Other, 1));
    EXPECT_NE(tp::Proto(tp::Proto::Other, 1), tp::Proto(tp::Proto::Other, 58));
    EXPECT_EQ(tp::Proto::from_ip(58).text(), "Other(58)");
    EXPECT_EQ(tp::Proto(tp::Proto::Udp).text(), "Udp");
}

// ---- DNS -------------------------------------------------------------------

namespace {

Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an)
{
    return {static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(flags >> 8),
            static_cast<std::uint8_t>(flags),
            0,
            static_cast<std::uint8_t>(qd),
            0,
            static_cast<std::uint8_t>(an),
            0,
            0,
            0,
            0};
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string answers_text(const tp::Dns& d)
{
    std::string s;
    for (const auto& [ip, name] : d.answers) s += ip.text() + "=" + name + ";";
    return s;
}

} // namespace

TEST(Dns, CnameThenTwoAddressesFiledUnderTheQuestion)
{
    Bytes cname = dns_name("edge.example.net");
    auto msg = dns_response(
        0x1234, "www.example.com",
        {{5, cname}, {1, a_record(v4("10.0.0.1"))}, {28, Bytes(16, 0x20)}, {1, a_record(v4("10.0.0.2"))}});
    auto d = tp::dns(msg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, 0x1234);
    EXPECT_TRUE(d->response);
    EXPECT_EQ(d->query, "www.example.com");
    EXPECT_EQ(answers_text(*d),
              "10.0.0.1=www.example.com;2020:2020:2020:2020:2020:2020:2020:2020=www.example.com;"
              "10.0.0.2=www.example.com;");
}

TEST(Dns, MessagesThatGiveNothingOrPartialFacts)
{
    const Bytes q = dns_name("a.example");
    const Bytes rr_a{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4};
    struct Case {
        const char* what;
        Bytes msg;
        std::string want; // "none" or "query|answers"
    } cases[] = {
        {"7 bytes", Bytes(7, 0), "none"},
        {"8 bytes, no question", Bytes(8, 0), "-|"},
        {"no question: answer under its own name",
         header(1, 0x8180, 0, 1) + q + Bytes{0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 9, 9, 9, 9},
         "-|9.9.9.9=a.example;"},
        {"question name cut", header(1, 0x8180, 1, 0) + Bytes{5, 'a', 'b'}, "none"},
        {"answer data runs past the end",
         header(1, 0x8180, 1, 2) + q + Bytes{0, 1, 0, 1} + rr_a +
             Bytes{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 9, 1, 2},
         "none"},
        {"answer fixed part cut", header(1, 0x8180, 1, 1) + q + Bytes{0, 1, 0, 1, 0xC0, 12, 0, 1, 0, 1},
         "none"},
        {"A of 5 bytes is skipped",
         header(1, 0x8180, 1, 2) + q + Bytes{0, 1, 0, 1} +
             Bytes{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 5, 1, 2, 3, 4, 5} + rr_a,
         "a.example|1.2.3.4=a.example;"},
        {"answer count above the records: runs off the end",
         header(1, 0x8180, 1, 3) + q + Bytes{0, 1, 0, 1} + rr_a, "none"},
        {"two questions, answers after the second",
         header(1, 0x8180, 2, 1) + q + Bytes{0, 1, 0, 1} + dns_name("b.example") + Bytes{0, 1, 0, 1} + rr_a,
         "a.example|1.2.3.4=a.example;"},
        {"nine questions: only the query", header(1, 0x8180, 9, 1) + q + Bytes{0, 1, 0, 1} + rr_a,
         "a.example|"},
        {"question with a 64-character label",
         header(1, 0x8180, 1, 1) + dns_name(std::string(64, 'q') + ".example") + Bytes{0, 1, 0, 1} + rr_a,
         std::string(64, 'q') + ".example|1.2.3.4=" + std::string(64, 'q') + ".example;"},
    };
    // The statistics read messages through one DnsScan kept from message to
    // message: the same facts, nothing left over from the message before.
    tp::DnsScan scan;
    for (const auto& c : cases) {
        auto d = tp::dns(c.msg);
        std::string got = !d ? "none" : d->query.value_or("-") + "|" + answers_text(*d);
        EXPECT_EQ(got, c.want) << c.what;
        ASSERT_EQ(tp::dns_scan(c.msg, scan), d.has_value()) << c.what;
        if (!d) continue;
        EXPECT_EQ(scan.has_query ? scan.query : "-", d->query.value_or("-")) << c.what;
        EXPECT_EQ(scan.id, d->id);
        EXPECT_EQ(scan.response, d->response);
        ASSERT_EQ(scan.count, d->answers.size()) << c.what;
        for (std::size_t i = 0; i < scan.count; ++i)
            EXPECT_EQ(scan.answers[i], d->answers[i].first) << c.what;
    }
}

TEST(Dns, AtMost64AnswersAreRead)
{
    Bytes msg = header(7, 0x8180, 1, 100) + dns_name("x") + Bytes{0, 1, 0, 1};
    for (int i = 0; i < 100; ++i)
        msg = msg + Bytes{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 10, 0, 0, static_cast<std::uint8_t>(i)};
    auto d = tp::dns(msg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->answers.size(), 64u);
}

TEST(DnsName, LabelsPointersAndLimits)
{
    auto name = [](const Bytes& m, std::size_t off) -> std::string {
        auto r = tp::dns_name(m, off);
        return r ? r->first + "@" + std::to_string(r->second) : "none";
    };
    Bytes label63(64, 'x');
    label63[0] = 63;
    Bytes label64(65, 'y');
    label64[0] = 64;
    Bytes label191(192, 'z');
    label191[0] = 191;
    Bytes labels64, labels65;
    for (int i = 0; i < 64; ++i) labels64 = labels64 + Bytes{1, 'a'};
    labels65 = labels64 + Bytes{1, 'b', 0};
    labels64.push_back(0);
    // "ab" at 0, then "x" + pointer to 0 at 4.
    const Bytes ptr{2, 'a', 'b', 0, 1, 'x', 0xC0, 0};
    Bytes self_ptr{0xC0, 0};
    Bytes ring{0xC0, 2, 0xC0, 0};

    EXPECT_EQ(name(ptr, 0), "ab@4");
    EXPECT_EQ(name(ptr, 4), "x.ab@8") << "the next offset is just after the first pointer";
    EXPECT_EQ(name(Bytes{0}, 0), "@1") << "the root is the empty name";
    EXPECT_EQ(name(label63 + Bytes{0}, 0), std::string(63, 'x') + "@65");
    // Every length byte below the pointer marks is a label of that many bytes.
    EXPECT_EQ(name(label64 + Bytes{0}, 0), std::string(64, 'y') + "@66") << "a 64-character label";
    EXPECT_EQ(name(label191 + label63 + Bytes{0}, 0),
              std::string(191, 'z') + "." + std::string(63, 'x') + "@257");
    EXPECT_EQ(name(Bytes{0x80, 0}, 0), "none") << "a 128-byte label past the end";
    EXPECT_EQ(name(labels64, 0).size(), 127u + 4u);
    EXPECT_EQ(name(labels65, 0), "none") << "a 65th label";
    EXPECT_EQ(name(self_ptr, 0), "none") << "a pointer to itself ends after 20 pointers";
    EXPECT_EQ(name(ring, 0), "none") << "two pointers pointing at each other";
    EXPECT_EQ(name(Bytes{0xC0}, 0), "none") << "pointer without its second byte";
    EXPECT_EQ(name(Bytes{0xC0, 9}, 0), "none") << "pointer past the end";
    EXPECT_EQ(name(Bytes{3, 'a', 'b'}, 0), "none") << "label past the end";
    EXPECT_EQ(name(Bytes{1, 'a'}, 0), "none") << "no terminating zero";
    EXPECT_EQ(name(Bytes{0}, 5), "none") << "offset outside the message";
    // A chain of 20 pointers is still read; 21 is not.
    Bytes chain20, chain21;
    for (int i = 0; i < 20; ++i) chain20 = chain20 + Bytes{0xC0, static_cast<std::uint8_t>(2 * i + 2)};
    chain21 = Bytes{0xC0, 2};
    for (int i = 0; i < 20; ++i) chain21 = chain21 + Bytes{0xC0, static_cast<std::uint8_t>(2 * i + 4)};
    chain20 = chain20 + Bytes{1, 'z', 0};
    chain21 = chain21 + Bytes{1, 'z', 0};
    EXPECT_EQ(name(chain20, 0), "z@2");
    EXPECT_EQ(name(chain21, 0), "none");
    // Invalid UTF-8 in a label is replaced, not passed on.
    EXPECT_EQ(name(Bytes{2, 0xff, 'a', 0}, 0), "\xEF\xBF\xBD"
                                               "a@4");
}

// ---- TLS ClientHello -------------------------------------------------------

TEST(TlsSni, ServerNameOfClientHellos)
{
    auto hello = client_hello("www.example.com");
    struct Case {
        const char* what;
        Bytes payload;
        std::optional<std::string> want;
    } cases[] = {
        {"plain", hello, "www.example.com"},
        {"after the padding extension", client_hello("api.example.org", true), "api.example.org"},
        {"no server name", client_hello(""), std::nullopt},
        {"name type 1", client_hello("x.example", false, 1), std::nullopt},
        {"not a handshake record",
         [&] {
             auto b = hello;
             b[0] = 23;
             return b;
         }(),
         std::nullopt},
        {"a ServerHello",
         [&] {
             auto b = hello;
             b[5] = 2;
             return b;
         }(),
         std::nullopt},
        {"43 bytes", Bytes(hello.begin(), hello.begin() + 43), std::nullopt},
        // First segment of a ClientHello split over two TCP segments: the
        // server name lies in the second one, and segments are not joined.
        {"first segment ends before the server name", Bytes(hello.begin(), hello.begin() + 100),
         std::nullopt},
        {"cut inside the name", Bytes(hello.begin(), hello.end() - 20), std::nullopt},
        {"session id length past the end",
         [&] {
             auto b = Bytes(hello.begin(), hello.begin() + 44);
             b[43] = 200;
             return b;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tp::tls_sni(c.payload), c.want) << c.what;

    // The second segment alone is not a ClientHello either.
    EXPECT_EQ(tp::tls_sni(Bytes(hello.begin() + 100, hello.end())), std::nullopt);
}

TEST(TlsSni, ServerNameLengthBeyondItsExtension)
{
    auto hello = client_hello("www.example.com");
    // Find the server-name extension (type 0, length 20) and make the name
    // length claim more than the extension holds.
    for (std::size_t i = 0; i + 9 < hello.size(); ++i) {
        if (hello[i] == 0 && hello[i + 1] == 0 && hello[i + 2] == 0 && hello[i + 3] == 20) {
            hello[i + 8] = 16; // name length 15 -> 16: 16 + 5 > 20
            break;
        }
    }
    EXPECT_EQ(tp::tls_sni(hello), std::nullopt);
}
