// labels: e2e threads
// The name probe's three sources against scripted responders on loopback,
// inside a private network namespace (the multicast query must not leave
// this machine): resolver order, tries and refusals, which datagrams are
// taken, and the order in which names win.
#include "scanner/scan_names.h"

#include "support/netns.h"

#include "scanner/dns.h"
#include "scanner/netbios.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t LOOP = 0x7F000001; // 127.0.0.1, the address asked about

struct Reply {
    Bytes data;
    bool from_other_port = false; // sent by a second socket: a forgery
    std::chrono::milliseconds delay{0};
};
// The replies to the n-th request (n from 1).
using Script = std::function<std::vector<Reply>(std::span<const std::uint8_t> request, int n)>;

std::uint16_t id_of(std::span<const std::uint8_t> req)
{
    return req.size() < 2 ? 0 : static_cast<std::uint16_t>(req[0] << 8 | req[1]);
}

// One UDP responder on 127.0.0.1 run by a thread of the test.
class Responder {
public:
    explicit Responder(Script script) : script_(std::move(script))
    {
        sock_ = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
        other_ = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
        thread_ = std::thread([this] { serve(); });
    }
    ~Responder()
    {
        stop_ = true;
        thread_.join();
    }
    platform::SockAddr addr() const { return {platform::IpAddr::v4(LOOP), sock_.local_port()}; }
    int requests() const { return n_; }
    // The requests once at least `want` have come in (a query may end
    // before the responder's thread has read a request sent to it), waiting
    // up to 60 s.
    int requests_at_least(int want) const
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (n_ < want && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return n_;
    }

private:
    void serve()
    {
        while (!stop_) {
            auto d = sock_.receive(std::chrono::steady_clock::now() + 50ms, 2048);
            if (!d) continue;
            for (const Reply& r : script_(d->data, ++n_)) {
                std::this_thread::sleep_for(r.delay);
                (r.from_other_port ? other_ : sock_).send_to(d->from, r.data);
            }
        }
    }

    Script script_;
    platform::UdpSocket sock_, other_;
    std::atomic<bool> stop_{false};
    std::atomic<int> n_{0};
    std::thread thread_;
};

// Scripts.
Script silent()
{
    return [](auto, int) { return std::vector<Reply>{}; };
}
Script ptr(std::string name, std::chrono::milliseconds delay = 0ms)
{
    return [=](auto req, int) {
        return std::vector<Reply>{{dns::ptr_answer(id_of(req), LOOP, {name}), false, delay}};
    };
}
Script nxdomain(bool recursion_available = true)
{
    return [=](auto req, int) {
        Bytes a = dns::ptr_answer(id_of(req), LOOP, {}, 3);
        if (!recursion_available) a[3] &= 0x7F;
        return std::vector<Reply>{{a}};
    };
}
Script nbns(std::string name)
{
    return [=](auto req, int) {
        return std::vector<Reply>{{netbios::node_status_answer(id_of(req), {{name, 0x20, false}})}};
    };
}

class NameSourcesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testnet::enter_private_netns()); }
};

scan::NameSources sources(std::vector<platform::SockAddr> resolvers, bool local)
{
    scan::NameSources s;
    s.resolvers = std::move(resolvers);
    // Generous: an answer that is due must not miss its deadline on a busy machine.
    s.resolver_wait = s.mdns_wait = s.netbios_wait = 1500ms;
    s.local = local;
    s.own = LOOP;
    return s;
}

// A port on which nothing listens: the kernel answers with a refusal.
platform::SockAddr closed_port()
{
    auto s = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
    return {platform::IpAddr::v4(LOOP), s.local_port()};
}

TEST_F(NameSourcesTest, ResolversInOrder)
{
    {
        Responder first(silent()), second(ptr("second.lan"));
        EXPECT_EQ(scan::query_names(LOOP, sources({first.addr(), second.addr()}, false)), "second.lan");
        EXPECT_EQ(first.requests_at_least(1), 1) << "one try by default";
    }
    {
        // Two tries: the first resolver answers its second query.
        Responder first([](auto req, int n) {
            return n < 2 ? std::vector<Reply>{}
                         : std::vector<Reply>{{dns::ptr_answer(id_of(req), LOOP, {"first.lan"})}};
        });
        Responder second(ptr("second.lan"));
        auto s = sources({first.addr(), second.addr()}, false);
        s.attempts = 2;
        EXPECT_EQ(scan::query_names(LOOP, s), "first.lan");
        EXPECT_EQ(first.requests(), 2);
        EXPECT_EQ(second.requests(), 0);
    }
    {
        Responder second(ptr("second.lan"));
        EXPECT_EQ(scan::query_names(LOOP, sources({closed_port(), second.addr()}, false)), "second.lan")
            << "a refusing resolver";
    }
    {
        Responder first(nxdomain(false)), second(ptr("second.lan"));
        EXPECT_EQ(scan::query_names(LOOP, sources({first.addr(), second.addr()}, false)), "second.lan")
            << "a resolver that does not recurse";
    }
    {
        Responder first(nxdomain()), second(ptr("second.lan"));
        EXPECT_EQ(scan::query_names(LOOP, sources({first.addr(), second.addr()}, false)), std::nullopt)
            << "NXDOMAIN is the answer; the next resolver is not asked";
        EXPECT_EQ(second.requests(), 0);
    }
    EXPECT_EQ(scan::query_names(LOOP, sources({}, false)), std::nullopt) << "no resolver, not local";
}

TEST_F(NameSourcesTest, OnlyTheAnswerToOurQueryIsTaken)
{
    Responder r([](auto req, int) {
        const auto id = id_of(req);
        return std::vector<Reply>{
            {dns::ptr_answer(id, LOOP, {"forged.lan"}), true}, // another port
            {dns::ptr_answer(static_cast<std::uint16_t>(id + 1), LOOP, {"wrong-id.lan"})},
            {dns::ptr_answer(id, LOOP + 1, {"other-question.lan"})},
            {Bytes(req.begin(), req.end())}, // our own query echoed
            {dns::ptr_answer(id, LOOP, {"real.lan"})},
        };
    });
    EXPECT_EQ(scan::query_names(LOOP, sources({r.addr()}, false)), "real.lan");

    Responder mdns([](auto req, int) {
        return std::vector<Reply>{{dns::ptr_answer(id_of(req), LOOP, {"forged.local"}), true},
                                  {dns::ptr_answer(id_of(req), LOOP, {"real.local"})}};
    });
    auto s = sources({}, true);
    s.mdns_port = mdns.addr().port;
    s.netbios_port = closed_port().port;
    EXPECT_EQ(scan::query_names(LOOP, s), "real.local");
}

TEST_F(NameSourcesTest, FirstNameByOrderWins)
{
    struct Case {
        const char* what;
        Script dns, mdns, nb;
        std::optional<std::string> want;
    } cases[] = {
        {"reverse DNS answering last still wins", ptr("rdns.lan", 150ms), ptr("m.local"), nbns("NB"),
         "rdns.lan"},
        {"no PTR: multicast DNS", nxdomain(), ptr("m.local"), nbns("NB"), "m.local"},
        {"a name that cleans to nothing counts as none", ptr("\a\x1b"), ptr("m.local"), nbns("NB"),
         "m.local"},
        {"multicast DNS silent: NetBIOS", nxdomain(), silent(), nbns("NB\aPEER"), "NBPEER"},
        {"UTF-8 label bytes from the resolver stay text", ptr("m\xC3\xBCller.lan"), silent(), silent(),
         "m\xC3\xBCller.lan"},
        {"nothing", silent(), silent(), silent(), std::nullopt},
    };
    for (const auto& c : cases) {
        Responder d(c.dns), m(c.mdns), n(c.nb);
        auto s = sources({d.addr()}, true);
        s.mdns_port = m.addr().port;
        s.netbios_port = n.addr().port;
        EXPECT_EQ(scan::query_names(LOOP, s), c.want) << c.what;
        EXPECT_EQ(d.requests_at_least(1), 1) << c.what;
        EXPECT_GE(m.requests_at_least(1), 1) << c.what << ": asked at the same time";
        EXPECT_EQ(n.requests_at_least(1), 1) << c.what;
    }
    // Not on our /24: the reverse query only.
    Responder d(nxdomain()), m(ptr("m.local"));
    auto s = sources({d.addr()}, false);
    s.mdns_port = m.addr().port;
    EXPECT_EQ(scan::query_names(LOOP, s), std::nullopt);
    EXPECT_EQ(m.requests(), 0);
}

} // namespace
