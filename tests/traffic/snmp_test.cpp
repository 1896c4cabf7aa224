// labels: unit threads
// The SNMP client's BER rules, message layout and exchange rules. The agent
// here is scripted on loopback, so a test can send what a real agent will not
// (foreign senders, stale request ids, broken answers); tests/e2e/snmp_test.cpp
// talks to net-snmp and snmpsim.
#include "traffic/snmp.h"

#include "base/i18n.h"
#include "support/child.h"
#include "support/snmp_print.h"
#include "traffic/router.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace traffic::snmp;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Oid under(const Oid& base, std::uint32_t i)
{
    Oid o = base;
    o.push_back(i);
    return o;
}

Bytes elem(std::uint8_t tag, const Bytes& content)
{
    return tlv(tag, content);
}

// A Response message with the given bindings (OID, encoded value element).
Bytes response(std::uint32_t id, std::int64_t status, const std::vector<std::pair<Oid, Bytes>>& binds,
               std::uint8_t pdu_tag = 0xA2)
{
    Bytes vb;
    for (const auto& [oid, value] : binds) {
        Bytes one = elem(0x30, cat({elem(0x06, enc_oid(oid)), value}));
        vb.insert(vb.end(), one.begin(), one.end());
    }
    Bytes pdu = cat({int_(id), int_(status), int_(0), elem(0x30, vb)});
    Bytes com = {'p', 'u', 'b', 'l', 'i', 'c'};
    return elem(0x30, cat({int_(1), elem(0x04, com), elem(pdu_tag, pdu)}));
}

// ---- BER ----------------------------------------------------------------------

TEST(SnmpBer, IntegersAreMinimalTwosComplement)
{
    const std::vector<std::pair<std::int64_t, Bytes>> cases = {
        {0, {0x02, 0x01, 0x00}},
        {25, {0x02, 0x01, 0x19}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {256, {0x02, 0x02, 0x01, 0x00}},
        {-1, {0x02, 0x01, 0xFF}},
        {-128, {0x02, 0x01, 0x80}},
        {-129, {0x02, 0x02, 0xFF, 0x7F}},
        {std::numeric_limits<std::int64_t>::min(), {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [v, want] : cases) {
        EXPECT_EQ(int_(v), want) << v;
        // And back through the decoder.
        EXPECT_EQ(decode_value(0x02, std::span(want).subspan(2)), Value{v}) << v;
    }
}

TEST(SnmpBer, LengthForms)
{
    for (auto [size, header] : std::vector<std::pair<std::size_t, Bytes>>{
             {0, {0x04, 0x00}},
             {127, {0x04, 0x7F}},
             {128, {0x04, 0x81, 0x80}},
             {200, {0x04, 0x81, 0xC8}},
             {300, {0x04, 0x82, 0x01, 0x2C}},
             {65536, {0x04, 0x83, 0x01, 0x00, 0x00}},
         }) {
        Bytes content(size, 0xAB);
        Bytes t = tlv(0x04, content);
        ASSERT_EQ(t.size(), header.size() + size);
        EXPECT_EQ(Bytes(t.begin(), t.begin() + static_cast<long>(header.size())), header) << size;
        // Read back whole.
        Reader r(t);
        auto back = r.tlv();
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(back->content.size(), size);
        EXPECT_EQ(r.remaining(), 0u);
    }
}

TEST(SnmpBer, RefusedElementsLeaveTheCursor)
{
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"one byte", {0x04}},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
        {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 0xAA}},
        {"length bytes cut off", {0x04, 0x82, 0x01}},
        {"content beyond the data", {0x04, 0x05, 1, 2, 3}},
        {"4-byte length beyond the data", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 1}},
    };
    for (const auto& [name, data] : cases) {
        Reader r(data);
        EXPECT_FALSE(r.tlv()) << name;
        EXPECT_EQ(r.remaining(), data.size()) << name;
    }
    // A four-byte long form that fits is read.
    Bytes ok = {0x04, 0x84, 0, 0, 0, 2, 'h', 'i'};
    Reader r(ok);
    auto t = r.tlv();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->content.size(), 2u);
}

TEST(SnmpBer, ObjectIdentifiers)
{
    struct Case {
        const char* text;
        Bytes content;
    } cases[] = {
        {"1.3.6.1.2.1.1.5.0", {0x2B, 6, 1, 2, 1, 1, 5, 0}},
        {"1.3.6.1.4.1.300", {0x2B, 6, 1, 4, 1, 0x82, 0x2C}},
        {"0.39", {39}},
        {"1.0", {40}},
        // The first subidentifier is 40 * 2 + 999 = 1079, written in base 128.
        {"2.999.3", {0x88, 0x37, 3}},
        {"1.3.6.1.2.1.4294967295", {0x2B, 6, 1, 2, 1, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        Oid oid = parse_oid(c.text);
        EXPECT_EQ(enc_oid(oid), c.content) << c.text;
        EXPECT_EQ(dec_oid(c.content), oid) << c.text;
        EXPECT_EQ(oid_text(oid), c.text);
    }
    // First arcs 2.40 and beyond decode as arc 2, not as 40 / 40.
    EXPECT_EQ(dec_oid(Bytes{0x78}), (Oid{2, 40}));
    EXPECT_EQ(dec_oid(Bytes{0xFF}), Oid{}); // unfinished first component: dropped
    EXPECT_EQ(dec_oid(Bytes{0x2B, 6, 0x81}), (Oid{1, 3, 6}));
    EXPECT_EQ(dec_oid(Bytes{}), Oid{});
    EXPECT_EQ(enc_oid(Oid{1}), Bytes{});

    EXPECT_EQ(parse_oid("1.3.x.6"), (Oid{1, 3, 6}));
    EXPECT_EQ(parse_oid(".1.3.6"), parse_oid("1.3.6"));
    EXPECT_EQ(parse_oid("..1..+3.4294967296.6."), (Oid{1, 3, 6}));
}

TEST(SnmpBer, ValuesByTag)
{
    struct Case {
        const char* name;
        std::uint8_t tag;
        Bytes content;
        Value want;
    } cases[] = {
        {"empty INTEGER", 0x02, {}, Value{std::int64_t{0}}},
        {"negative INTEGER", 0x02, {0xFF, 0x38}, Value{std::int64_t{-200}}},
        {"9-byte INTEGER keeps its low 8 bytes",
         0x02,
         {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x05},
         Value{std::int64_t(0x8000000000000005ull)}},
        {"Counter32", 0x41, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Value{std::uint64_t{0xFFFFFFFF}}},
        {"Gauge32", 0x42, {0x64}, Value{std::uint64_t{100}}},
        {"TimeTicks", 0x43, {0x01, 0x00}, Value{std::uint64_t{256}}},
        {"Counter64 of 9 bytes",
         0x46,
         {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         Value{std::uint64_t{0xFFFFFFFFFFFFFFFEull}}},
        {"OCTET STRING", 0x04, {'e', 't', 'h'}, Value{Bytes{'e', 't', 'h'}}},
        {"IpAddress", 0x40, {10, 0, 0, 1}, Value{Ip{0x0A000001}}},
        {"IpAddress of 6 bytes", 0x40, {10, 0, 0, 1, 0, 0}, Value{Null{}}},
        {"OID", 0x06, {0x2B, 6}, Value{Oid{1, 3, 6}}},
        {"NULL", 0x05, {}, Value{Null{}}},
        {"noSuchObject", 0x80, {}, Value{Exception{}}},
        {"noSuchInstance", 0x81, {}, Value{Exception{}}},
        {"endOfMibView", 0x82, {}, Value{Exception{}}},
        {"unknown 0x83", 0x83, {}, Value{Null{}}},
        {"Opaque", 0x44, {1}, Value{Null{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_value(c.tag, c.content), c.want) << c.name;
}

TEST(SnmpBer, ValueTexts)
{
    EXPECT_EQ((Value{Bytes{' ', ' ', 'e', 't', 'h', '0', 0, 0}}.text()), "eth0");
    EXPECT_EQ((Value{Bytes{0, ' ', 'a', ' ', 0}}.text()), "a");
    EXPECT_EQ((Value{Bytes{'a', 0xFF}}.text()), "a\xEF\xBF\xBD");
    EXPECT_EQ(Value{std::uint64_t{4294967296}}.text(), "4294967296");
    EXPECT_EQ(Value{std::int64_t{-5}}.text(), "-5");
    EXPECT_EQ(Value{Ip{0xC0A80101}}.text(), "192.168.1.1");
    EXPECT_EQ((Value{Oid{1, 3}}.text()), "");
    EXPECT_EQ(Value{Null{}}.text(), "");
    EXPECT_EQ(Value{Exception{}}.text(), "");
}

// ---- messages -----------------------------------------------------------------

TEST(SnmpMessage, GetRequestLayout)
{
    const Bytes want = {0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0,
                        0x19, 0x02, 0x01, 0x07, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
                        0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
    EXPECT_EQ(encode_request("public", Kind::Get, 7, {parse_oid("1.3.6.1.2.1.1.5.0")}), want);
    // GetBulk: tag 0xA5, non-repeaters 0, max-repetitions 25.
    Bytes bulk = encode_request("public", Kind::GetBulk, 7, {parse_oid("1.3.6.1.2.1.1.5.0")});
    EXPECT_EQ(bulk[13], 0xA5);
    EXPECT_EQ(bulk[21], 0x02);
    EXPECT_EQ(bulk[23], 25);
}

TEST(SnmpMessage, ResponsesDecodeOrAreRefused)
{
    Bytes good = response(0xFFFFFFFF, 0, {{parse_oid("1.3.6.1.2.1.1.5.0"), elem(0x04, {'r', '1'})}});
    auto r = decode_response(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request_id, 0xFFFFFFFFu);
    ASSERT_EQ(r->bindings.size(), 1u);
    EXPECT_EQ(r->bindings[0].second.text(), "r1");

    // Every prefix of a good answer is refused; so is a GetRequest PDU or a
    // binding without a value.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decode_response(std::span(good).first(n))) << n;
    EXPECT_FALSE(decode_response(response(1, 0, {}, 0xA0)));
    Bytes no_value =
        elem(0x30,
             cat({int_(1), elem(0x04, {}),
                  elem(0xA2, cat({int_(1), int_(0), int_(0), elem(0x30, elem(0x30, elem(0x06, {0x2B})))}))}));
    EXPECT_FALSE(decode_response(no_value));
    // Trailing bytes after the message are ignored.
    good.push_back(0);
    EXPECT_TRUE(decode_response(good));
}

// A glance at an answer gives its request id, its error status and whether
// a binding lies below the base with a value; a broken answer gives nothing.
TEST(SnmpMessage, AGlanceReadsTheIdAndWhetherARowLiesBelowTheBase)
{
    const Oid base = parse_oid("1.3.6.1.2.1.17.1.4.1.2");
    const Oid sibling = parse_oid("1.3.6.1.2.1.17.1.4.1.3");
    const Oid longer = parse_oid("1.3.6.1.2.1.17.1.4.1.258"); // last component 0x82 0x02
    const struct {
        const char* what;
        Bytes answer;
        bool below;
    } cases[] = {
        {"a bridge port", response(7, 0, {{under(base, 1), int_(1)}}), true},
        {"a 2,400-byte value", response(7, 0, {{under(base, 1), elem(0x04, Bytes(2400, 'b'))}}), true},
        {"past the table", response(7, 0, {{under(sibling, 1), int_(1)}}), false},
        {"a longer last component", response(7, 0, {{under(longer, 1), int_(1)}}), false},
        {"the base itself", response(7, 0, {{base, int_(1)}}), false},
        {"endOfMibView", response(7, 0, {{under(base, 1), elem(0x82, {})}}), false},
        {"noSuchObject, then a row",
         response(7, 0, {{under(base, 1), elem(0x80, {})}, {under(base, 2), int_(2)}}), true},
        {"no bindings", response(7, 0, {}), false},
    };
    for (const auto& c : cases) {
        auto g = glance_response(c.answer, base);
        ASSERT_TRUE(g) << c.what;
        EXPECT_EQ(g->request_id, 7u) << c.what;
        EXPECT_EQ(g->error_status, 0) << c.what;
        EXPECT_EQ(g->below, c.below) << c.what;
    }
    auto err = glance_response(response(9, 5, {}), base);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->error_status, 5);
    const Bytes good = response(7, 0, {{under(base, 1), int_(1)}});
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(glance_response(std::span(good).first(n), base)) << n;
    EXPECT_FALSE(glance_response(response(1, 0, {}, 0xA0), base));
}

TEST(SnmpMessage, AtMostTenThousandAndOneBindingsAreRead)
{
    std::vector<std::pair<Oid, Bytes>> binds(10005, {Oid{1, 3, 6}, int_(1)});
    auto r = decode_response(response(1, 0, binds));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings.size(), MAX_BINDINGS);
}

TEST(SnmpMessage, OidsOfMoreThan128SubIdentifiersAreMalformed)
{
    auto long_oid = [](std::size_t n) {
        Oid o = parse_oid("1.3.6.1.2.1.31.1.1.1.1");
        o.resize(n, 1);
        return o;
    };
    const Oid name = parse_oid("1.3.6.1.2.1.1.5.0");
    struct Case {
        const char* what;
        Bytes answer;
        bool read;
    } cases[] = {
        {"name of 128", response(1, 0, {{long_oid(128), int_(1)}}), true},
        {"name of 129", response(1, 0, {{long_oid(129), int_(1)}}), false},
        {"name of 60,000", response(1, 0, {{long_oid(60000), int_(1)}}), false},
        {"OID value of 128", response(1, 0, {{name, elem(0x06, enc_oid(long_oid(128)))}}), true},
        {"OID value of 129", response(1, 0, {{name, elem(0x06, enc_oid(long_oid(129)))}}), false},
        // Sub-identifiers of several bytes count once each.
        {"128 large sub-identifiers",
         response(1, 0,
                  {{[&] {
                        Oid o = long_oid(128);
                        std::fill(o.begin() + 2, o.end(), 0xFFFFFFFFu);
                        return o;
                    }(),
                    int_(1)}}),
         true},
    };
    for (const auto& c : cases) {
        auto r = decode_response(c.answer);
        EXPECT_EQ(r.has_value(), c.read) << c.what;
        if (r) {
            EXPECT_LE(r->bindings.at(0).first.size(), MAX_OID_LENGTH) << c.what;
        }
    }
}

// ---- exchanges against a scripted agent on loopback --------------------------

int bound_socket(const char* ip)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

struct Request {
    Bytes raw;
    std::uint8_t pdu = 0;
    std::uint32_t id = 0;
    std::vector<Oid> oids;
};

Request parse_request(std::span<const std::uint8_t> d)
{
    Request q;
    q.raw.assign(d.begin(), d.end());
    Reader top(d);
    auto msg = top.tlv();
    if (!msg) return q;
    Reader m(msg->content);
    m.tlv();
    m.tlv();
    auto pdu = m.tlv();
    if (!pdu) return q;
    q.pdu = pdu->tag;
    Reader p(pdu->content);
    auto id = p.tlv();
    p.tlv();
    p.tlv();
    auto vb = p.tlv();
    if (!id || !vb) return q;
    for (std::uint8_t b : id->content) q.id = (q.id << 8) | b;
    Reader b(vb->content);
    while (auto one = b.tlv()) {
        Reader x(one->content);
        if (auto o = x.tlv()) q.oids.push_back(dec_oid(o->content));
    }
    return q;
}

// Who sends a scripted reply: the agent's socket, another port of the same
// host, or another host (127.0.0.2).
enum class From { Agent, OtherPort, OtherHost };
struct Reply {
    From from = From::Agent;
    Bytes data;
};

class FakeAgent {
public:
    using Script = std::function<std::vector<Reply>(const Request&)>;
    explicit FakeAgent(Script script) : script_(std::move(script))
    {
        fd_ = bound_socket("127.0.0.1");
        other_port_ = bound_socket("127.0.0.1");
        other_host_ = bound_socket("127.0.0.2");
        thread_ = std::thread([this] { loop(); });
    }
    ~FakeAgent()
    {
        stop_ = true;
        thread_.join();
        for (int fd : {fd_, other_port_, other_host_}) ::close(fd);
    }
    platform::SockAddr endpoint() const { return {platform::IpAddr::v4(0x7F000001), port_of(fd_)}; }
    // Every datagram that came, resends included.
    std::vector<Request> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The requests the client made: a datagram with the same request id as the
    // one before it is that request's resend. A busy machine that holds up
    // this agent's thread (or loses a datagram) for an attempt's 1.5 s makes the
    // client resend, and a test that counts requests must not count that.
    std::vector<Request> distinct_requests()
    {
        std::vector<Request> out;
        for (auto& q : requests())
            if (out.empty() || out.back().id != q.id) out.push_back(std::move(q));
        return out;
    }

private:
    void loop()
    {
        std::vector<std::uint8_t> buf(65535);
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            Request q = parse_request(std::span(buf.data(), static_cast<std::size_t>(n)));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(q);
            }
            for (const Reply& r : script_(q)) {
                int fd = r.from == From::Agent ? fd_ : r.from == From::OtherPort ? other_port_ : other_host_;
                ::sendto(fd, r.data.data(), r.data.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    Script script_;
    int fd_ = -1, other_port_ = -1, other_host_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

Client client_for(const FakeAgent& agent, std::string community = "public")
{
    auto c = Client::make(agent.endpoint(), std::move(community));
    if (auto* err = std::get_if<std::string>(&c)) ADD_FAILURE() << *err;
    return std::move(std::get<Client>(c));
}

class SnmpExchange : public ::testing::Test {
protected:
    void SetUp() override { i18n::LANG = i18n::Lang::En; }
};

TEST_F(SnmpExchange, OnlyTheAgentsAddressPortAndIdAreBelieved)
{
    const Oid name = parse_oid("1.3.6.1.2.1.1.5.0");
    FakeAgent agent([&](const Request& q) {
        auto answer = [&](const char* text, std::uint32_t id) {
            Bytes t(text, text + std::strlen(text));
            return response(id, 0, {{name, elem(0x04, t)}});
        };
        // Foreign sender with the right id, the agent's host from another port,
        // the previous request's id, garbage, and then the real answer.
        return std::vector<Reply>{{From::OtherHost, answer("forged", q.id)},
                                  {From::OtherPort, answer("other-port", q.id)},
                                  {From::Agent, answer("stale", q.id - 1)},
                                  {From::Agent, {0x30}},
                                  {From::Agent, answer("router", q.id)}};
    });
    Client c = client_for(agent);
    auto r = c.get({"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.1.0"});
    ASSERT_TRUE(std::holds_alternative<std::vector<Value>>(r)) << std::get<std::string>(r);
    auto values = std::get<std::vector<Value>>(r);
    // Two OIDs asked, one binding answered: one value, no error.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].text(), "router");
    auto reqs = agent.distinct_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].pdu, 0xA0);
    EXPECT_EQ(reqs[0].oids.size(), 2u);
}

TEST_F(SnmpExchange, RequestIdsStartRandomlyAndStayPositive)
{
    FakeAgent agent([](const Request& q) {
        return std::vector<Reply>{{From::Agent, response(q.id, 0, {})}};
    });
    Client a = client_for(agent), b = client_for(agent);
    ASSERT_TRUE(std::holds_alternative<std::vector<Binding>>(a.exchange(Kind::Get, {})));
    ASSERT_TRUE(std::holds_alternative<std::vector<Binding>>(b.exchange(Kind::Get, {})));
    auto reqs = agent.distinct_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[0].id, reqs[1].id); // the old seed (process id) gave both the same
    for (const auto& q : reqs) EXPECT_LT(q.id, 0x80000000u);
}

TEST_F(SnmpExchange, AResendRepeatsTheSameBytesAndAnErrorStatusIsReported)
{
    int seen = 0;
    FakeAgent agent([&](const Request& q) {
        // The first request is lost; the resend gets error-status 2.
        if (++seen == 1) return std::vector<Reply>{};
        return std::vector<Reply>{{From::Agent, response(q.id, 2, {})}};
    });
    Client c = client_for(agent);
    auto r = c.exchange(Kind::Get, {parse_oid("1.3.6.1.2.1.1.5.0")});
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "SNMP error 2");
    auto reqs = agent.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].raw, reqs[1].raw);
}

TEST_F(SnmpExchange, ForeignChatterDoesNotExtendTheWait)
{
    std::atomic<bool> stop{false};
    FakeAgent agent([](const Request&) { return std::vector<Reply>{}; });
    Client c = client_for(agent);
    // A sender on the agent's own address and port that keeps sending answers
    // with the wrong id: the two attempts still end at their deadlines.
    const std::uint16_t client_port = c.local_port();
    const Bytes junk = response(c.request_id() + 1000, 0, {});
    std::thread chatter([&] {
        int fd = bound_socket("127.0.0.1");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(client_port);
        to.sin_addr.s_addr = htonl(0x7F000001);
        while (!stop) {
            ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    });
    auto r = c.exchange(Kind::Get, {parse_oid("1.3.6.1.2.1.1.5.0")});
    stop = true;
    chatter.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "No answer (SNMP off, wrong community or firewall?)");
    EXPECT_EQ(agent.requests().size(), 2u);
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(no_answer_text(), "Keine Antwort (SNMP aus, falsche Community oder Firewall?)");
}

// Answers a GetBulk with `per_answer` rows under base, continuing after the
// requested OID, up to `total` rows, then endOfMibView.
FakeAgent::Script table(const Oid& base, std::uint32_t per_answer, std::uint32_t total)
{
    return [=](const Request& q) {
        std::uint32_t next = 1;
        const Oid& at = q.oids.at(0);
        if (at.size() > base.size()) next = at[base.size()] + 1;
        std::vector<std::pair<Oid, Bytes>> binds;
        for (std::uint32_t i = 0; i < per_answer; ++i) {
            if (next + i > total) {
                binds.push_back({under(base, next + i), elem(0x82, {})});
                break;
            }
            Oid o = base;
            o.push_back(next + i);
            binds.push_back({o, int_(next + i)});
        }
        return std::vector<Reply>{{From::Agent, response(q.id, 0, binds)}};
    };
}

// Every way a walk can end, and what it keeps: the rows read so far, and
// whether the agent ended its table or the walk ended early, and why.
TEST_F(SnmpExchange, WalksEndWhereTheAgentStops)
{
    const Oid base = parse_oid("1.3.6.1.2.1.2.2.1.2");
    // The table of 1,000 rows, 25 an answer, until row `after`; then `then`.
    auto failing_after = [&](std::uint32_t after, std::function<std::vector<Reply>(const Request&)> then) {
        auto rows = table(base, 25, 1000);
        return [=](const Request& q) {
            const Oid& at = q.oids.at(0);
            if (at.size() > base.size() && at[base.size()] >= after) return then(q);
            return rows(q);
        };
    };
    struct Case {
        const char* name;
        FakeAgent::Script script;
        std::size_t rows;
        std::size_t requests;
        End end;
        std::string error;
    } cases[] = {
        {"60 rows, 25 per answer", table(base, 25, 60), 60, 3, End::Table, ""},
        {"only endOfMibView", table(base, 25, 0), 0, 1, End::Table, ""},
        {"leaving the subtree",
         [&](const Request& q) {
             return std::vector<Reply>{
                 {From::Agent,
                  response(q.id, 0,
                           {{under(base, 1), int_(1)}, {parse_oid("1.3.6.1.2.1.2.2.1.3.1"), int_(6)}})}};
         },
         1, 1, End::Table, ""},
        // 25 rows per answer: a table of 20,000 rows is walked whole.
        {"20,000 rows", table(base, 25, 20000), 20000, 801, End::Table, ""},
        // Fewer rows per answer than asked for: still whole, however many requests.
        {"10,000 rows, 10 per answer", table(base, 10, 10000), 10000, 1001, End::Table, ""},
        {"20,000 rows, 1 per answer", table(base, 1, 20000), 20000, 20001, End::Table, ""},
        {"no bindings",
         [](const Request& q) {
             return std::vector<Reply>{{From::Agent, response(q.id, 0, {})}};
         },
         0, 1, End::Stalled, ""},
        {"no bindings after 100 rows",
         failing_after(100,
                       [](const Request& q) {
                           return std::vector<Reply>{{From::Agent, response(q.id, 0, {})}};
                       }),
         100, 5, End::Stalled, ""},
        {"same OID every time",
         [&](const Request& q) {
             return std::vector<Reply>{{From::Agent, response(q.id, 0, {{under(base, 1), int_(1)}})}};
         },
         1, 2, End::Stalled, ""},
        {"going backwards",
         [&](const Request& q) {
             return std::vector<Reply>{{From::Agent, response(q.id, 0,
                                                              {{under(base, 5), int_(5)},
                                                               {under(base, 3), int_(3)},
                                                               {under(base, 9), int_(9)}})}};
         },
         1, 1, End::Stalled, ""},
        {"genErr after 100 rows",
         failing_after(100,
                       [](const Request& q) {
                           return std::vector<Reply>{{From::Agent, response(q.id, 5, {})}};
                       }),
         100, 5, End::AgentError, "SNMP error 5"},
        {"tooBig after 100 rows",
         failing_after(100,
                       [](const Request& q) {
                           return std::vector<Reply>{{From::Agent, response(q.id, 1, {})}};
                       }),
         100, 5, End::AgentError, "SNMP error 1"},
        {"silent after 100 rows", failing_after(100, [](const Request&) { return std::vector<Reply>{}; }),
         100, 5, End::Silent, "No answer (SNMP off, wrong community or firewall?)"},
        // 1000 rows per answer: the 21st answer takes the walk past 20,000.
        {"row limit", table(base, 1000, 100000), 21000, 21, End::RowLimit, ""},
        // One row per answer: the 20,001st row ends a table that never ends.
        {"row limit, 1 per answer", table(base, 1, 100000), 20001, 20001, End::RowLimit, ""},
    };
    for (auto& c : cases) {
        FakeAgent agent(c.script);
        Client client = client_for(agent);
        const Walk w = client.walk_all("1.3.6.1.2.1.2.2.1.2");
        EXPECT_EQ(w.end, c.end) << c.name;
        EXPECT_EQ(w.whole(), c.end == End::Table) << c.name;
        EXPECT_EQ(w.error, c.error) << c.name;
        EXPECT_EQ(w.rows.size(), c.rows) << c.name;
        for (std::size_t i = 0; i < w.rows.size() && c.end != End::Stalled; ++i)
            ASSERT_EQ(w.rows[i].first, Oid{static_cast<std::uint32_t>(i + 1)}) << c.name;
        EXPECT_EQ(agent.distinct_requests().size(), c.requests) << c.name;
        for (const auto& q : agent.requests()) EXPECT_EQ(q.pdu, 0xA5) << c.name;
    }
}

// An agent that answers the second request only after an attempt's time:
// the client resends it, takes the late answer, and the answer to the resend
// (the same request id) is not taken for the next request's. Requests are
// told apart by their id, as a busy machine may make the client resend any
// of them.
TEST_F(SnmpExchange, ALateAnswerIsTakenAndItsRepeatIsNotTakenForTheNext)
{
    const Oid base = parse_oid("1.3.6.1.2.1.2.2.1.2");
    auto rows = table(base, 25, 60);
    std::vector<std::uint32_t> ids; // of the requests seen, in order (agent thread)
    bool held = false;
    FakeAgent agent([&](const Request& q) {
        if (ids.empty() || ids.back() != q.id) ids.push_back(q.id);
        if (ids.size() == 2 && !held) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ATTEMPT_MS + 500));
        }
        return rows(q);
    });
    Client c = client_for(agent);
    auto r = c.walk("1.3.6.1.2.1.2.2.1.2");
    ASSERT_TRUE(std::holds_alternative<std::vector<Row>>(r)) << std::get<std::string>(r);
    const auto& got = std::get<std::vector<Row>>(r);
    ASSERT_EQ(got.size(), 60u);
    for (std::uint32_t i = 0; i < 60; ++i) EXPECT_EQ(got[i].first, Oid{i + 1});
    const auto distinct = agent.distinct_requests();
    ASSERT_EQ(distinct.size(), 3u);
    std::size_t sent = 0;
    for (const auto& q : agent.requests())
        if (q.id == distinct[1].id) {
            ++sent;
            EXPECT_EQ(q.raw, distinct[1].raw) << "a resend is the same datagram";
        }
    EXPECT_GE(sent, 2u) << "the late request was not sent again";
}

// A hostile agent's GetBulk answer: one binding whose OID is the requested OID
// stretched with `.1` sub-identifiers to `length`, or, once the request is that
// long, the requested OID with its last sub-identifier raised by one; every
// value `value`. A GetRequest is answered with the router's name.
FakeAgent::Script stretching(std::size_t length, Bytes value)
{
    return [=](const Request& q) {
        if (q.pdu != 0xA5) {
            Bytes n = {'h', 'o', 's', 't', 'i', 'l', 'e'};
            return std::vector<Reply>{{From::Agent, response(q.id, 0, {{q.oids.at(0), elem(0x04, n)}})}};
        }
        Oid o = q.oids.at(0);
        if (o.size() < length)
            o.resize(length, 1);
        else
            ++o.back();
        return std::vector<Reply>{{From::Agent, response(q.id, 0, {{o, value}})}};
    };
}

TEST_F(SnmpExchange, AWalkStopsOnceItsRowsHoldTooManyBytes)
{
    // Lawful OIDs of 128 sub-identifiers, each with a 60,000-byte value.
    FakeAgent agent(stretching(MAX_OID_LENGTH, elem(0x04, Bytes(60000, 'x'))));
    Client c = client_for(agent);
    auto r = c.walk("1.3.6.1.2.1.31.1.1.1.1");
    ASSERT_TRUE(std::holds_alternative<std::vector<Row>>(r)) << std::get<std::string>(r);
    const auto& rows = std::get<std::vector<Row>>(r);
    ASSERT_FALSE(rows.empty());
    std::size_t held = 0;
    for (const auto& row : rows) held += row_bytes(row);
    // At most one row beyond the bound; without it the walk would run on to
    // its row limit, 20,001 answers of 60 KB each.
    EXPECT_LE(held, WALK_BYTES + sizeof(Row) + MAX_OID_LENGTH * 4 + 65535);
    EXPECT_GT(held, WALK_BYTES);
    EXPECT_LT(agent.distinct_requests().size(), WALK_ROWS);
}

// A field of /proc/self/status in kilobytes ("VmRSS:" now, "VmHWM:" the peak).
long status_kb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

// A router poll of the agent on 127.0.0.1, port args[0], in a fresh process
// of its own: what it gave, then "|" and how far the poll took the process's
// peak resident size past what it held before. The peak is the process's
// own (VmHWM; getrusage's maximum would carry the starter's over the exec),
// and it is set back to the resident size before the poll, so the figure is
// the poll's alone.
const testsupport::ChildPart ROUTER_POLL("router-poll", [](const std::vector<std::string>& args) {
    i18n::LANG = i18n::Lang::En;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = status_kb("VmRSS:");
    const auto port = static_cast<std::uint16_t>(std::stoul(args.at(0)));
    auto made = Client::make({platform::IpAddr::v4(0x7F000001), port}, "public");
    if (auto* err = std::get_if<std::string>(&made)) return "client: " + *err;
    auto r = traffic::router::snmp_poll(std::get<Client>(made));
    std::string what = std::holds_alternative<std::string>(r)
                           ? std::get<std::string>(r)
                           : std::to_string(std::get<traffic::router::Poll>(r).ifaces.size()) + " interfaces";
    return what + "|" + std::to_string(status_kb("VmHWM:") - start);
});

TEST_F(SnmpExchange, AHostileAgentCannotMakeARouterPollHoldMuchMemory)
{
    // OIDs of 60,000 sub-identifiers: refused as malformed answers, so the
    // poll ends with the no-answer text. Held, every 1-byte sub-identifier
    // became 4 bytes, and six walks of 801 such rows took over a gigabyte.
    FakeAgent agent(stretching(60000, int_(1)));
    std::string out = ROUTER_POLL.output({std::to_string(agent.endpoint().port)});
    auto bar = out.find('|');
    ASSERT_NE(bar, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, bar), "No answer (SNMP off, wrong community or firewall?)");
    // A sane agent's poll grows the process by a few megabytes.
    EXPECT_LT(std::stol(out.substr(bar + 1)), 128L * 1024) << "KB of growth";
}

TEST_F(SnmpExchange, AFailingWalkGivesNoRows)
{
    int n = 0;
    const Oid base = parse_oid("1.3.6.1.2.1.2.2.1.2");
    auto rows = table(base, 25, 1000);
    FakeAgent agent([&](const Request& q) {
        if (++n == 2) return std::vector<Reply>{{From::Agent, response(q.id, 5, {})}};
        return rows(q);
    });
    Client c = client_for(agent);
    auto r = c.walk("1.3.6.1.2.1.2.2.1.2");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "SNMP error 5");
}

// A client whose deadline passes while it waits ends the walk there with
// what it read, and asks nothing after; a request left unanswered is told
// from an agent's error.
TEST_F(SnmpExchange, ADeadlineEndsAWalkAndAnUnansweredRequestIsKnown)
{
    const Oid base = parse_oid("1.3.6.1.2.1.2.2.1.2");
    auto rows = table(base, 1, 100000);
    std::atomic<int> asked{0};
    FakeAgent slow([&](const Request& q) {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return rows(q);
    });
    Client c = client_for(slow);
    EXPECT_FALSE(c.unanswered());
    c.set_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    auto w = c.walk_all("1.3.6.1.2.1.2.2.1.2");
    EXPECT_EQ(w.end, End::TimeLimit);
    EXPECT_EQ(w.error, "No answer (SNMP off, wrong community or firewall?)");
    EXPECT_LT(w.rows.size(), 100000u);
    EXPECT_EQ(c.unanswered(), End::TimeLimit);
    const auto sent = c.requests_sent();
    EXPECT_TRUE(std::holds_alternative<std::string>(c.get({"1.3.6.1.2.1.1.5.0"})));
    EXPECT_EQ(c.requests_sent(), sent);

    FakeAgent refusing([](const Request& q) {
        return std::vector<Reply>{{From::Agent, response(q.id, 5, {})}};
    });
    Client e = client_for(refusing);
    EXPECT_TRUE(std::holds_alternative<std::string>(e.get({"1.3.6.1.2.1.1.5.0"})));
    EXPECT_FALSE(e.unanswered());

    FakeAgent quiet([](const Request&) { return std::vector<Reply>{}; });
    Client q = client_for(quiet);
    EXPECT_TRUE(std::holds_alternative<std::string>(q.get({"1.3.6.1.2.1.1.5.0"})));
    EXPECT_EQ(q.unanswered(), End::Silent);
}

} // namespace
