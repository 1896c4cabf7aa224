#include "scanner/dns.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using dns::Verdict;

constexpr std::uint32_t IP = 0x0A4D000A; // 10.77.0.10
constexpr std::uint16_t ID = 0x1234;

// Raw pieces of messages, so damaged ones can be written byte by byte.
Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an)
{
    return {static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(flags >> 8),
            static_cast<std::uint8_t>(flags),
            0,
            static_cast<std::uint8_t>(qd),
            static_cast<std::uint8_t>(an >> 8),
            static_cast<std::uint8_t>(an),
            0,
            0,
            0,
            0};
}

// Labels written as they are (a label may hold dots or any byte), root last.
Bytes labels(const std::vector<std::string>& parts)
{
    Bytes b;
    for (const auto& p : parts) {
        b.push_back(static_cast<std::uint8_t>(p.size()));
        b.insert(b.end(), p.begin(), p.end());
    }
    b.push_back(0);
    return b;
}

Bytes pointer(std::size_t to)
{
    return {static_cast<std::uint8_t>(0xC0 | (to >> 8)), static_cast<std::uint8_t>(to)};
}

Bytes rr(const Bytes& owner, std::uint16_t type, std::uint16_t cls, const Bytes& rdata)
{
    Bytes b = owner;
    Bytes f{static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(cls >> 8),
            static_cast<std::uint8_t>(cls),
            0,
            0,
            0,
            60,
            static_cast<std::uint8_t>(rdata.size() >> 8),
            static_cast<std::uint8_t>(rdata.size())};
    b.insert(b.end(), f.begin(), f.end());
    b.insert(b.end(), rdata.begin(), rdata.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

const Bytes QNAME = labels({"10", "0", "77", "10", "in-addr", "arpa"});
const Bytes QUESTION = cat({QNAME, {0, 12, 0, 1}});
const Bytes AT_QNAME = pointer(12);
constexpr std::uint16_t RESPONSE = 0x8180;              // QR, RD, RA
constexpr std::size_t ARPA_AT = 12 + 3 + 2 + 3 + 3 + 8; // the "arpa" label of the question

Bytes answer(std::uint16_t an, std::initializer_list<Bytes> records, std::uint16_t flags = RESPONSE)
{
    Bytes b = cat({header(ID, flags, 1, an), QUESTION});
    for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
    return b;
}

TEST(DnsQuery, ReverseQueryForResolverAndMulticast)
{
    EXPECT_EQ(dns::reverse_name(IP), "10.0.77.10.in-addr.arpa");
    EXPECT_EQ(dns::ptr_query(ID, IP, false), cat({header(ID, 0x0100, 1, 0), QUESTION}));
    // Multicast: recursion off, QU bit in the class.
    EXPECT_EQ(dns::ptr_query(ID, IP, true), cat({header(ID, 0, 1, 0), QNAME, {0, 12, 0x80, 1}}));
}

TEST(DnsAnswer, Table)
{
    const std::uint16_t PTR = dns::TYPE_PTR, CNAME = dns::TYPE_CNAME, IN = dns::CLASS_IN;
    const Bytes delegated = labels({"10", "0-25", "0", "77", "10", "in-addr", "arpa"});
    struct Case {
        const char* what;
        Bytes msg;
        Verdict verdict;
        std::string name;
    } cases[] = {
        {"plain", answer(1, {rr(AT_QNAME, PTR, IN, labels({"printer", "lan"}))}), Verdict::Name, "printer.lan"},
        {"target compressed against the question",
         answer(1, {rr(AT_QNAME, PTR, IN, cat({Bytes{3, 'b', 'o', 'x'}, pointer(ARPA_AT)}))}),
         Verdict::Name, "box.arpa"},
        {"classless delegation: CNAME into another reverse zone, then its PTR",
         answer(2, {rr(AT_QNAME, CNAME, IN, delegated), rr(delegated, PTR, IN, labels({"box", "example"}))}),
         Verdict::Name, "box.example"},
        {"a CNAME that is a host name is the answer, as dig prints it",
         answer(1, {rr(AT_QNAME, CNAME, IN, labels({"alias", "lan"}))}), Verdict::Name, "alias.lan"},
        {"PTR of another owner is not ours",
         answer(1, {rr(labels({"9", "9", "9", "9", "in-addr", "arpa"}), PTR, IN, labels({"evil"}))}), Verdict::NoName,
         ""},
        {"PTR pointing into in-addr.arpa only",
         answer(1, {rr(AT_QNAME, PTR, IN, labels({"1", "in-addr", "ARPA"}))}), Verdict::NoName, ""},
        {"other record types and classes are passed over",
         answer(3, {rr(AT_QNAME, 1, IN, {10, 0, 0, 1}), rr(AT_QNAME, PTR, 3, labels({"chaos"})),
                    rr(AT_QNAME, PTR, IN, labels({"nas"}))}),
         Verdict::Name, "nas"},
        {"mDNS answer with the cache-flush bit",
         answer(1, {rr(AT_QNAME, PTR, 0x8001, labels({"mdnspeer", "local"}))}, 0x8400), Verdict::Name,
         "mdnspeer.local"},
        {"question with the QU bit and upper case echoed",
         cat({header(ID, 0x8400, 1, 1), labels({"10", "0", "77", "10", "IN-ADDR", "Arpa"}), {0, 12, 0x80, 1},
              rr(AT_QNAME, PTR, IN, labels({"tv", "local"}))}),
         Verdict::Name, "tv.local"},
        {"UTF-8 label bytes stay bytes",
         answer(1, {rr(AT_QNAME, PTR, IN, labels({"m\xC3\xBCller", "lan"}))}), Verdict::Name, "m\xC3\xBCller.lan"},
        {"a dot and a bell inside a label are bytes, not escapes",
         answer(1, {rr(AT_QNAME, PTR, IN, labels({"a.b\a", "\\195"}))}), Verdict::Name, "a.b\a.\\195"},
        {"trailing dot byte removed", answer(1, {rr(AT_QNAME, PTR, IN, labels({"host."}))}), Verdict::Name, "host"},
        {"NXDOMAIN", answer(0, {}, RESPONSE | 3), Verdict::NoName, ""},
        {"no answer records", answer(0, {}), Verdict::NoName, ""},
        {"ANCOUNT beyond the datagram: the records there are read",
         answer(0xFFFF, {rr(AT_QNAME, PTR, IN, labels({"nas"}))}), Verdict::Name, "nas"},
        {"wrong id", cat({header(ID + 1, RESPONSE, 1, 1), QUESTION, rr(AT_QNAME, PTR, IN, labels({"x"}))}),
         Verdict::Foreign, ""},
        {"a query, not a response", cat({header(ID, 0x0100, 1, 0), QUESTION}), Verdict::Foreign, ""},
        {"opcode not QUERY", answer(0, {}, RESPONSE | 0x2000), Verdict::Foreign, ""},
        {"no question", cat({header(ID, RESPONSE, 0, 1), rr(QNAME, PTR, IN, labels({"x"}))}), Verdict::Foreign, ""},
        {"another address's question",
         cat({header(ID, RESPONSE, 1, 1), labels({"11", "0", "77", "10", "in-addr", "arpa"}), {0, 12, 0, 1},
              rr(AT_QNAME, PTR, IN, labels({"x"}))}),
         Verdict::Foreign, ""},
        {"question of type A", cat({header(ID, RESPONSE, 1, 0), QNAME, {0, 1, 0, 1}}), Verdict::Foreign, ""},
        {"target pointing at itself",
         answer(1, {rr(AT_QNAME, PTR, IN, pointer(12 + QUESTION.size() + 2 + 10))}), Verdict::Foreign, ""},
        {"forward pointer", answer(1, {rr(AT_QNAME, PTR, IN, pointer(400))}), Verdict::Foreign, ""},
        {"pointers back and forth between owner and target",
         answer(1, {rr(cat({{1, 'a'}, pointer(12 + QUESTION.size() + 14)}), PTR, IN,
                       cat({{1, 'b'}, pointer(12 + QUESTION.size())}))}),
         Verdict::Foreign, ""},
        {"RDLENGTH past the end",
         [] {
             Bytes m = answer(1, {rr(AT_QNAME, PTR, IN, labels({"nas"}))});
             m[12 + QUESTION.size() + 2 + 9] = 200;
             return m;
         }(),
         Verdict::Foreign, ""},
        {"target running past RDLENGTH",
         [] {
             Bytes m = answer(1, {rr(AT_QNAME, PTR, IN, labels({"nas"}))});
             m[12 + QUESTION.size() + 2 + 9] = 3;
             return m;
         }(),
         Verdict::Foreign, ""},
        {"reserved label type", answer(1, {rr(AT_QNAME, PTR, IN, {0x45, 'x', 0})}), Verdict::Foreign, ""},
        {"name longer than 255 bytes",
         answer(1, {rr(AT_QNAME, PTR, IN,
                       labels({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                               std::string(63, 'd')}))}),
         Verdict::Foreign, ""},
    };
    for (const auto& c : cases) {
        auto a = dns::parse_ptr_answer(c.msg, ID, IP);
        EXPECT_EQ(a.verdict, c.verdict) << c.what;
        EXPECT_EQ(a.name, c.name) << c.what;
    }
}

TEST(DnsAnswer, EveryTruncationIsRefusedAndTheBuilderRoundTrips)
{
    const Bytes full = dns::ptr_answer(ID, IP, {"printer.lan"});
    auto a = dns::parse_ptr_answer(full, ID, IP);
    ASSERT_EQ(a.verdict, Verdict::Name);
    EXPECT_EQ(a.name, "printer.lan");
    EXPECT_TRUE(a.recursion_available);
    for (std::size_t n = 0; n < full.size(); ++n) {
        auto cut = dns::parse_ptr_answer(std::span(full.data(), n), ID, IP);
        // Cut inside the record: a damaged answer, never a name.
        EXPECT_NE(cut.verdict, Verdict::Name) << n;
    }
    EXPECT_EQ(dns::parse_ptr_answer(dns::ptr_answer(ID, IP, {}, 3), ID, IP).verdict, Verdict::NoName);
}

TEST(DnsName, OffsetMovesPastTheFirstPointer)
{
    Bytes m = cat({labels({"lan"}), {3, 'n', 'a', 's'}, pointer(0)});
    std::size_t off = 5;
    EXPECT_EQ(dns::read_name(m, off), "nas.lan");
    EXPECT_EQ(off, m.size());
    off = 0;
    EXPECT_EQ(dns::read_name(m, off), "lan");
    EXPECT_EQ(off, 5u);
    off = m.size();
    EXPECT_EQ(dns::read_name(m, off), std::nullopt);
}

} // namespace
