// labels: e2e threads
// The UPnP client against real peers: miniupnpd as the internet gateway in a
// namespace of its own, and a scripted SSDP/HTTP responder on loopback
// addresses of this test's private namespace for what miniupnpd will not do
// (other senders, LOCATION variants, chunked bodies, 404, a body above the
// cap, a slow peer).
#include "traffic/upnp.h"

#include "base/i18n.h"
#include "support/netns.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace traffic::upnp;

namespace {

const char* ROUTER = "127.0.0.2";
const char* OTHER = "127.0.0.3";

int bound_socket(int type, const char* ip, std::uint16_t port)
{
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A one-connection-at-a-time HTTP server on ROUTER that answers every request
// with `response`, optionally a few bytes every 200 ms and never closing.
class HttpPeer {
public:
    explicit HttpPeer(std::string response, bool slow = false) : response_(std::move(response)), slow_(slow)
    {
        fd_ = bound_socket(SOCK_STREAM, ROUTER, 0);
        ::listen(fd_, 8);
        port = port_of(fd_);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpPeer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port = 0;
    std::atomic<int> requests{0};
    std::string last_request()
    {
        std::lock_guard l(mu_);
        return last_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n > 0) {
                std::lock_guard l(mu_);
                last_.assign(buf, static_cast<std::size_t>(n));
            }
            ++requests;
            if (!slow_) {
                std::size_t done = 0;
                while (done < response_.size()) {
                    ssize_t w = ::send(c, response_.data() + done, response_.size() - done, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    done += static_cast<std::size_t>(w);
                }
            } else {
                for (std::size_t i = 0; i < response_.size() && !stop_; i += 4) {
                    ::send(c, response_.data() + i, std::min<std::size_t>(4, response_.size() - i),
                           MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50)); // never closes
            }
            ::close(c);
        }
    }
    std::mutex mu_;
    std::string last_;
    std::string response_;
    bool slow_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every M-SEARCH on ROUTER:1900 with the scripted (sender, text) list, in order.
class SsdpPeer {
public:
    explicit SsdpPeer(std::vector<std::pair<const char*, std::string>> answers) : answers_(std::move(answers))
    {
        fd_ = bound_socket(SOCK_DGRAM, ROUTER, 1900);
        thread_ = std::thread([this] { serve(); });
    }
    ~SsdpPeer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::string search()
    {
        std::lock_guard l(mu_);
        return search_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            {
                std::lock_guard l(mu_);
                search_.assign(buf, static_cast<std::size_t>(n));
            }
            for (auto& [sender, text] : answers_) {
                int s = bound_socket(SOCK_DGRAM, sender, 0);
                ::sendto(s, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), len);
                ::close(s);
            }
        }
    }
    std::mutex mu_;
    std::string search_;
    std::vector<std::pair<const char*, std::string>> answers_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string ssdp(const std::string& location)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
           "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: " +
           location + "\r\n\r\n";
}

std::string ok_response(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

const std::string DESCRIPTION =
    "<root><device><friendlyName>Box</friendlyName><modelName>Fritz\x1b[2J Box</modelName><serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
    "<controlURL>/ctl/L3F</controlURL></service>"
    "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
    "<controlURL>ctl/Cmn</controlURL></service></serviceList></device></root>";

platform::SockAddr router_at(std::uint16_t port)
{
    return {*platform::IpAddr::parse(ROUTER), port};
}

std::string text_of(const Result<std::string>& r)
{
    if (auto* e = std::get_if<Error>(&r)) return "error: " + e->text;
    return std::get<std::string>(r);
}

class UpnpLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testnet::enter_private_netns());
        i18n::LANG = i18n::Lang::En;
    }
};

} // namespace

// Other senders, an upper-case scheme and a LOCATION pointing elsewhere are
// passed over; the router's good answer gives the second service block's
// control URL (slash added), the cleaned model name and the LOCATION address.
TEST_F(UpnpLoopback, DiscoverTakesOnlyTheRoutersUsableAnswer)
{
    HttpPeer http_peer(ok_response(DESCRIPTION));
    auto good = "http://" + std::string(ROUTER) + ":" + std::to_string(http_peer.port) + "/rootDesc.xml";
    SsdpPeer ssdp_peer({
        {OTHER, ssdp("http://" + std::string(ROUTER) + ":" + std::to_string(http_peer.port) + "/other.xml")},
        {ROUTER, ssdp("HTTP://" + std::string(ROUTER) + ":" + std::to_string(http_peer.port) + "/x")},
        {ROUTER, ssdp("http://" + std::string(OTHER) + ":" + std::to_string(http_peer.port) + "/x")},
        {ROUTER, "HTTP/1.1 200 OK\r\nST: x\r\n\r\n"},
        {ROUTER, ssdp(good)},
    });
    ASSERT_TRUE(ssdp_peer.ok());
    auto r = discover(*platform::IpAddr::parse(ROUTER));
    ASSERT_TRUE(std::holds_alternative<Igd>(r)) << std::get<Error>(r).text;
    auto& igd = std::get<Igd>(r);
    EXPECT_EQ(igd.control, "/ctl/Cmn");
    EXPECT_EQ(igd.name, "Fritz[2J Box");
    EXPECT_EQ(igd.addr, router_at(http_peer.port));
    EXPECT_EQ(ssdp_peer.search(), SEARCH);
    EXPECT_EQ(http_peer.requests.load(), 1);
    EXPECT_EQ(http_peer.last_request(), "GET /rootDesc.xml HTTP/1.1\r\nHost: 127.0.0.2:" +
                                            std::to_string(http_peer.port) + "\r\nConnection: close\r\n\r\n");
}

TEST_F(UpnpLoopback, DiscoverFailures)
{
    // The description answers 404: discovery ends with its status line.
    {
        HttpPeer http_peer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        SsdpPeer ssdp_peer(
            {{ROUTER, ssdp("http://" + std::string(ROUTER) + ":" + std::to_string(http_peer.port) + "/d")}});
        auto r = discover(*platform::IpAddr::parse(ROUTER));
        ASSERT_TRUE(std::holds_alternative<Error>(r));
        EXPECT_EQ(std::get<Error>(r).text, "HTTP/1.1 404 Not Found");
    }
    // Nobody answers: the fixed text of the current language.
    auto r = discover(*platform::IpAddr::parse(ROUTER));
    ASSERT_TRUE(std::holds_alternative<Error>(r));
    EXPECT_EQ(std::get<Error>(r).text, "Router offers no UPnP internet gateway (or UPnP is switched off).");
}

TEST_F(UpnpLoopback, HttpBodies)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    {
        HttpPeer p(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\n3\r\nab");
        EXPECT_EQ(text_of(http(router_at(p.port), get)), "Wikipedia"); // the cut last chunk is left out
    }
    {
        std::string big(600000, 'x');
        HttpPeer p("HTTP/1.1 200 OK\r\nContent-Length: 600000\r\n\r\n" + big);
        auto head = std::string("HTTP/1.1 200 OK\r\nContent-Length: 600000\r\n\r\n").size();
        EXPECT_EQ(text_of(http(router_at(p.port), get)).size(), HTTP_CAP - head);
    }
    {
        HttpPeer p("HTTP/1.1 404 Not Found\r\n\r\n");
        EXPECT_EQ(text_of(http(router_at(p.port), get)), "error: HTTP/1.1 404 Not Found");
    }
    {
        // A peer that trickles and never closes: the call ends at its total
        // deadline with what arrived.
        HttpPeer p("HTTP/1.1 200 OK\r\n\r\nslow body", true);
        EXPECT_EQ(text_of(http(router_at(p.port), get)), "slow body");
    }
    // Nobody listening: the system's text alone.
    int fd = bound_socket(SOCK_STREAM, ROUTER, 0);
    auto closed = port_of(fd);
    ::close(fd);
    EXPECT_EQ(text_of(http(router_at(closed), get)), "error: Connection refused");
}

// A hostile gateway: a huge status line full of terminal escapes and a bidi
// override reaches the status line cleaned and capped, as the gateway name is.
TEST_F(UpnpLoopback, HostileStatusLineIsCleanedAndCapped)
{
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    HttpPeer p("HTTP/1.1 500 \x1b[2J\x07\u202e" + std::string(400000, 'E') + "\r\n\r\n");
    const std::string text = text_of(http(router_at(p.port), get));
    ASSERT_TRUE(text.starts_with("error: HTTP/1.1 500 [2JEEEE")) << text.substr(0, 80);
    EXPECT_LE(text.size(), std::string("error: ").size() + 253);
    for (unsigned char c : text) EXPECT_GE(c, 0x20) << "a control character";
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
    // The same line met while reading the description ends discovery with it.
    SsdpPeer ssdp_peer(
        {{ROUTER, ssdp("http://" + std::string(ROUTER) + ":" + std::to_string(p.port) + "/d")}});
    auto r = discover(*platform::IpAddr::parse(ROUTER));
    ASSERT_TRUE(std::holds_alternative<Error>(r));
    EXPECT_EQ("error: " + std::get<Error>(r).text, text);
}

// A control URL that would write headers or a second request into the SOAP
// call is refused (the answer is passed over, as one without the service),
// and so is a LOCATION with port 0: nothing connects there.
TEST_F(UpnpLoopback, ControlPathsAndLocationsThatWouldInjectAreRefused)
{
    auto description = [](const std::string& url) {
        return "<root><device><modelName>Box</modelName><serviceList><service><serviceType>"
               "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType><controlURL>" +
               url + "</controlURL></service></serviceList></device></root>";
    };
    for (const std::string& url : {std::string("/ctl HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET /smuggled"),
                                   std::string("/ctl x"), std::string("/ctl\tx"), std::string("/ctl\x7f")}) {
        HttpPeer http_peer(ok_response(description(url)));
        SsdpPeer ssdp_peer(
            {{ROUTER, ssdp("http://" + std::string(ROUTER) + ":" + std::to_string(http_peer.port) + "/d")}});
        auto r = discover(*platform::IpAddr::parse(ROUTER));
        ASSERT_TRUE(std::holds_alternative<Error>(r)) << "taken: " << std::get<Igd>(r).control;
        EXPECT_EQ(std::get<Error>(r).text,
                  "Router offers no UPnP internet gateway (or UPnP is switched off).");
        EXPECT_EQ(http_peer.last_request().find("X-Injected"), std::string::npos);
    }
    // Port 0 is never connected to: the answer is passed over, so discovery
    // ends with the fixed text, not with a connection error.
    SsdpPeer ssdp_peer({{ROUTER, ssdp("http://" + std::string(ROUTER) + ":0/d")}});
    auto r = discover(*platform::IpAddr::parse(ROUTER));
    ASSERT_TRUE(std::holds_alternative<Error>(r));
    EXPECT_EQ(std::get<Error>(r).text, "Router offers no UPnP internet gateway (or UPnP is switched off).");
}

// miniupnpd as the gateway of a namespace of its own: SSDP, the description
// and both byte totals, which must lie between two readings of the external
// interface's counters.
TEST(UpnpMiniupnpd, DiscoversAndReadsTheTotals)
{
    i18n::LANG = i18n::Lang::En;
    testnet::Lan lan(1, 61);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "add", "ext0", "type", "veth", "peer", "name", "ext1"}),
              0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "addr", "add", "192.0.2.2/24", "dev", "ext0"}), 0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "set", "ext0", "up"}), 0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "set", "ext1", "up"}), 0);

    auto dir = testsupport::make_temp_folder("ombrix-upnp");
    auto conf = dir / "miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=ext0\nlistening_ip=eth0\nhttp_port=5000\nenable_upnp=yes\n"
                           "enable_natpmp=no\nsecure_mode=yes\nsystem_uptime=yes\n"
                           "uuid=3d3cec3a-8cf0-11e0-98ee-001a6b5e7e01\nmodel_name=Test Gateway\n"
                           "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    ASSERT_GT(
        lan.spawn_in(0, {"/usr/sbin/miniupnpd", "-d", "-f", conf.string(), "-P", (dir / "pid").string()}), 0);

    auto router = *platform::IpAddr::parse(lan.peer_ip(0));
    auto counter = [&](const char* name) {
        auto r = lan.exec_in(0, {"/usr/bin/cat", std::string("/sys/class/net/ext0/statistics/") + name});
        return std::stoull(r.output);
    };
    // Wait (by polling) until the gateway answers SSDP.
    Result<Igd> found = Error{"not tried"};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::holds_alternative<Error>(found) && std::chrono::steady_clock::now() < until)
        found = discover(router);
    ASSERT_TRUE(std::holds_alternative<Igd>(found)) << std::get<Error>(found).text;
    auto& igd = std::get<Igd>(found);
    EXPECT_EQ(igd.control, "/ctl/CmnIfCfg");
    EXPECT_EQ(igd.name, "Test Gateway");
    EXPECT_EQ(igd.addr, (platform::SockAddr{router, 5000}));

    auto rx0 = counter("rx_bytes"), tx0 = counter("tx_bytes");
    auto rx = soap(igd, "GetTotalBytesReceived", "NewTotalBytesReceived");
    auto tx = soap(igd, "GetTotalBytesSent", "NewTotalBytesSent");
    auto rx1 = counter("rx_bytes"), tx1 = counter("tx_bytes");
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(rx)) << std::get<Error>(rx).text;
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(tx)) << std::get<Error>(tx).text;
    EXPECT_GE(std::get<std::uint64_t>(rx), rx0);
    EXPECT_LE(std::get<std::uint64_t>(rx), rx1);
    EXPECT_GE(std::get<std::uint64_t>(tx), tx0);
    EXPECT_LE(std::get<std::uint64_t>(tx), tx1);

    // An action the service does not have: the gateway's SOAP fault status line.
    auto bad = soap(igd, "GetNothing", "NewNothing");
    ASSERT_TRUE(std::holds_alternative<Error>(bad));
    EXPECT_NE(std::get<Error>(bad).text.find("HTTP/1.1 500"), std::string::npos) << std::get<Error>(bad).text;
    std::filesystem::remove_all(dir);
}
