// labels: unit threads
// The MQTT client against a scripted broker on loopback: exact bytes on the
// wire, every refusal of the broker, and brokers that misbehave.
#include "inventory/mqtt.h"
#include "support/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// ---- a scripted broker ------------------------------------------------------

// How long the broker waits for a connection and for each read: long enough
// for a client on a loaded machine; a client that hangs up ends the wait.
constexpr int BROKER_WAIT_MS = 60000;

// One packet as the broker reads it, decoded here independently of the client.
struct Pkt {
    std::uint8_t header = 0;
    Bytes body;
    Bytes raw; // header, length bytes and body as received
};

bool recv_all(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, BROKER_WAIT_MS) <= 0) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<Pkt> recv_packet(int fd)
{
    Pkt p;
    std::uint8_t b = 0;
    if (!recv_all(fd, &b, 1)) return std::nullopt;
    p.header = b;
    p.raw.push_back(b);
    std::size_t len = 0, mult = 1;
    do {
        if (!recv_all(fd, &b, 1)) return std::nullopt;
        p.raw.push_back(b);
        len += (b & 0x7Fu) * mult;
        mult *= 128;
    } while (b & 0x80);
    p.body.resize(len);
    if (len && !recv_all(fd, p.body.data(), len)) return std::nullopt;
    p.raw.insert(p.raw.end(), p.body.begin(), p.body.end());
    return p;
}

void send_bytes(int fd, const Bytes& b)
{
    (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// The packet identifier of a QoS 1 PUBLISH body.
std::uint16_t publish_id(const Pkt& p)
{
    std::size_t tl = static_cast<std::size_t>(p.body[0] << 8 | p.body[1]);
    return static_cast<std::uint16_t>(p.body[2 + tl] << 8 | p.body[3 + tl]);
}

Bytes puback(std::uint16_t id)
{
    return {0x40, 0x02, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

// Listens on 127.0.0.1 (or the given address) and runs `script` on the first
// connection in its own thread.
class FakeBroker {
public:
    explicit FakeBroker(std::function<void(int)> script, const std::string& addr = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, BROKER_WAIT_MS) <= 0) return;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            accepted_ = true;
            script(c);
            ::close(c);
        });
    }
    ~FakeBroker()
    {
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }
    mqtt::Config config() const
    {
        mqtt::Config c;
        c.host = "127.0.0.1";
        c.port = port_;
        return c;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

// Reads CONNECT and answers with the return code.
void accept_connect(int fd, std::uint8_t code = 0)
{
    ASSERT_TRUE(recv_packet(fd));
    send_bytes(fd, {0x20, 0x02, 0x00, code});
}

// Acknowledges every PUBLISH until DISCONNECT; records what arrived.
void serve(int fd, std::vector<Pkt>* got = nullptr)
{
    while (auto p = recv_packet(fd)) {
        if (got) got->push_back(*p);
        if ((p->header >> 4) == 3) send_bytes(fd, puback(publish_id(*p)));
        if (p->header == 0xE0) break;
    }
}

// Send options with the read and write time-out `io`. By default one a
// loaded machine never reaches, so a broker thread that is slow to be
// scheduled is not taken for a silent one; the cases about the time-out pass
// a short one.
mqtt::SendOptions quick(std::chrono::milliseconds io = 60000ms)
{
    mqtt::SendOptions o;
    o.io_timeout = io;
    return o;
}

// The client id of a CONNECT body: after the protocol name, level, flags and
// keep-alive (10 bytes), a 2-byte length and the text.
std::string connect_client_id(const Pkt& p)
{
    if (p.body.size() < 12) return {};
    const std::size_t n = static_cast<std::size_t>(p.body[10] << 8 | p.body[11]);
    if (p.body.size() < 12 + n) return {};
    return std::string(p.body.begin() + 12, p.body.begin() + 12 + static_cast<std::ptrdiff_t>(n));
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// ---- encoders -------------------------------------------------------------

TEST(MqttWire, RemainingLengthBoundariesEncodeAndDecode)
{
    struct Case {
        std::size_t n;
        Bytes wire;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x80, 0x80, 0x80, 0x01}},
        {268435455, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mqtt::remaining_length(c.n), c.wire) << c.n;
        // A packet announcing that length: read when within the 64 KiB cap,
        // refused before any allocation above it.
        Bytes pkt = cat({{0x40}, c.wire});
        if (c.n <= mqtt::MAX_INCOMING) pkt.resize(pkt.size() + c.n, 0xAB);
        std::size_t used = 0;
        auto r = mqtt::parse_packet(pkt, &used);
        if (c.n <= mqtt::MAX_INCOMING) {
            ASSERT_TRUE(r.packet) << c.n << " " << r.error;
            EXPECT_EQ(r.packet->body.size(), c.n);
            EXPECT_EQ(used, pkt.size());
        } else {
            EXPECT_EQ(r.error, "packet too long") << c.n;
        }
    }
}

TEST(MqttWire, ReadPacketRefusesBadInput)
{
    struct Case {
        Bytes wire;
        const char* error;
        std::chrono::milliseconds io = 60000ms;
    };
    const Case cases[] = {
        {{}, "connection closed"},
        {{0x20}, "connection closed"},
        {{0x20, 0x80}, "connection closed"},                  // length cut short
        {{0x20, 0x80, 0x80, 0x80, 0x80, 0x01}, "bad length"}, // five length bytes
        {{0x20, 0x02, 0x00}, "connection closed"},            // body cut short
        {{0x20, 0x81, 0x80, 0x04}, "packet too long"},        // 65537
    };
    for (const auto& c : cases) {
        auto r = mqtt::parse_packet(c.wire);
        EXPECT_FALSE(r.packet);
        EXPECT_EQ(r.error, c.error);
    }
    // Exactly the cap is still read.
    Bytes cap = cat({{0x40}, mqtt::remaining_length(mqtt::MAX_INCOMING)});
    cap.resize(cap.size() + mqtt::MAX_INCOMING);
    EXPECT_TRUE(mqtt::parse_packet(cap).packet);
}

TEST(MqttWire, PublishAndDisconnectBytes)
{
    mqtt::Message m{"a/b", "hi", false};
    EXPECT_EQ(mqtt::publish_packet(m, 0x0102),
              cat({{0x32, 0x09, 0x00, 0x03}, text("a/b"), {0x01, 0x02}, text("hi")}));
    m.retain = true;
    EXPECT_EQ(mqtt::publish_packet(m, 1)[0], 0x33);
    EXPECT_EQ(mqtt::disconnect_packet(), (Bytes{0xE0, 0x00}));
}

// ---- against the scripted broker -------------------------------------------

TEST(MqttClient, ConnectBytesPerFlagSet)
{
    const Bytes head = cat({{0x00, 0x04}, text("MQTT"), {0x04}});
    const Bytes keep = {0x00, 0x1E};
    const Bytes cid = cat({{0x00, 0x03}, text("cid")});
    struct Case {
        std::string user;
        std::string password;
        Bytes expected;
    };
    const Case cases[] = {
        {"", "", cat({{0x10, 15}, head, {0x02}, keep, cid})},
        // A user of spaces only sends neither user nor password.
        {"   ", "pw", cat({{0x10, 15}, head, {0x02}, keep, cid})},
        {" bob ", "", cat({{0x10, 20}, head, {0x82}, keep, cid, {0x00, 0x03}, text("bob")})},
        // The user is trimmed, the password sent unchanged.
        {" bob\t", " p w ",
         cat({{0x10, 27}, head, {0xC2}, keep, cid, {0x00, 0x03}, text("bob"), {0x00, 0x05}, text(" p w ")})},
    };
    for (const auto& c : cases) {
        Bytes seen;
        std::vector<Pkt> rest;
        {
            FakeBroker broker([&](int fd) {
                auto p = recv_packet(fd);
                if (p) seen = p->raw;
                send_bytes(fd, {0x20, 0x02, 0x00, 0x00});
                serve(fd, &rest);
            });
            auto cfg = broker.config();
            cfg.user = c.user;
            // An empty list still connects and authenticates, then disconnects.
            auto r = mqtt::send(cfg, c.password, "cid", {}, quick());
            ASSERT_TRUE(r.sent) << r.error;
            EXPECT_EQ(*r.sent, 0u);
        }
        EXPECT_EQ(seen, c.expected) << "user '" << c.user << "'";
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].raw, (Bytes{0xE0, 0x00}));
    }
}

TEST(MqttClient, PublishLengthsAcrossRemainingLengthBoundaries)
{
    // Payload sizes that make the PUBLISH's remaining length (2 + topic 1 + id 2
    // + payload) land on each side of every boundary.
    const std::size_t lengths[] = {127, 128, 16383, 16384, 2097151, 2097152};
    std::vector<mqtt::Message> msgs;
    for (std::size_t n : lengths) msgs.push_back({"t", std::string(n - 5, 'x'), false});
    std::vector<Pkt> got;
    {
        FakeBroker broker([&](int fd) {
            accept_connect(fd);
            serve(fd, &got);
        });
        // Two megabytes through the scripted broker: generous limits, so a
        // sanitizer build on a busy machine does not time out.
        auto opts = quick(20000ms);
        auto r = mqtt::send(broker.config(), "", "c", msgs, opts);
        ASSERT_TRUE(r.sent) << r.error;
        EXPECT_EQ(*r.sent, msgs.size());
    }
    ASSERT_EQ(got.size(), msgs.size() + 1);
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_EQ(got[i].body.size(), lengths[i]);
        EXPECT_EQ(got[i].raw.size(), 1 + mqtt::remaining_length(lengths[i]).size() + lengths[i]);
        EXPECT_EQ(publish_id(got[i]), i + 1);
    }
}

TEST(MqttClient, ConnackReturnCodes)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {1, "broker: unacceptable protocol version"},
        {2, "broker: client id rejected"},
        {3, "broker: server unavailable"},
        {4, "broker: bad user name or password"},
        {5, "broker: not authorized"},
        {6, "broker: refused"},
        {0x80, "broker: refused"},
    };
    for (auto [code, text] : cases) {
        FakeBroker broker([code = code](int fd) { accept_connect(fd, code); });
        auto r = mqtt::send(broker.config(), "", "c", {{"t", "p", false}}, quick());
        EXPECT_FALSE(r.sent);
        EXPECT_EQ(r.error, text);
    }
}

TEST(MqttClient, MisbehavingBrokers)
{
    struct Case {
        const char* what;
        std::function<void(int)> script;
        const char* error;
        std::chrono::milliseconds io = 60000ms;
    };
    const Case cases[] = {
        {"short CONNACK",
         [](int fd) {
             recv_packet(fd);
             send_bytes(fd, {0x20, 0x01, 0x00});
         },
         "no CONNACK"},
        {"PUBACK for CONNACK",
         [](int fd) {
             recv_packet(fd);
             send_bytes(fd, puback(1));
         },
         "no CONNACK"},
        {"close at once", [](int fd) { recv_packet(fd); }, "connection closed"},
        {"close after CONNACK",
         [](int fd) {
             accept_connect(fd);
             recv_packet(fd);
         },
         "connection closed"},
        {"silence",
         [](int fd) {
             recv_packet(fd);
             // Say nothing and keep the connection until the client has
             // given up and hung up (whatever it sends on the way out).
             while (recv_packet(fd)) {}
         },
         "timed out", 300ms},
        {"huge length",
         [](int fd) {
             recv_packet(fd);
             send_bytes(fd, {0x20, 0xFF, 0xFF, 0xFF, 0x7F});
         },
         "packet too long"},
    };
    for (const auto& c : cases) {
        // Every case but the silent broker's ends by what the broker sent or
        // did, long before the time-out: a client that waited on would end
        // with "timed out" instead.
        FakeBroker broker(c.script);
        auto r = mqtt::send(broker.config(), "secret-pw", "c", {{"t", "p", false}}, quick(c.io));
        EXPECT_FALSE(r.sent) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.error.find("secret-pw"), std::string::npos);
    }
}

TEST(MqttClient, WaitsPastOtherPacketsForItsPuback)
{
    std::vector<Pkt> got;
    FakeBroker broker([&](int fd) {
        accept_connect(fd);
        for (int i = 0; i < 2; ++i) {
            auto p = recv_packet(fd);
            ASSERT_TRUE(p);
            std::uint16_t id = publish_id(*p);
            send_bytes(fd, puback(static_cast<std::uint16_t>(id + 7))); // wrong identifier
            send_bytes(fd, {0xD0, 0x00});                               // PINGRESP, not asked for
            send_bytes(fd, {0x40, 0x01, 0x00});                         // PUBACK too short
            send_bytes(fd, puback(id));
        }
        serve(fd, &got);
    });
    auto r = mqtt::send(broker.config(), "", "c", {{"t", "1", false}, {"t", "2", true}}, quick());
    ASSERT_TRUE(r.sent) << r.error;
    EXPECT_EQ(*r.sent, 2u);
}

TEST(MqttClient, EachStepIsBoundedButNotTheWholeExchange)
{
    // A slow broker that keeps acknowledging: the i-th PUBACK leaves no
    // sooner than i paces after the CONNACK, so the batch lasts longer than
    // one step's limit, while each step waits about a pace (the rest of the
    // limit is room for a loaded machine). Every message gets through.
    {
        constexpr auto step = 10000ms, pace = 500ms;
        std::vector<mqtt::Message> msgs(22, mqtt::Message{"t", "p", false});
        static_assert(22 * pace > step);
        FakeBroker broker([&](int fd) {
            accept_connect(fd);
            const auto start = std::chrono::steady_clock::now();
            int acked = 0;
            while (auto p = recv_packet(fd)) {
                if (p->header == 0xE0) break;
                std::this_thread::sleep_until(start + ++acked * pace);
                send_bytes(fd, puback(publish_id(*p)));
            }
        });
        auto r = mqtt::send(broker.config(), "", "c", msgs, quick(step));
        ASSERT_TRUE(r.sent) << r.error;
        EXPECT_EQ(*r.sent, msgs.size());
    }
    // Every read is answered within the wait time-out, but never with the
    // awaited PUBACK: the step's limit ends it.
    std::atomic<bool> stop{false};
    FakeBroker broker([&](int fd) {
        accept_connect(fd);
        recv_packet(fd);
        while (!stop) {
            send_bytes(fd, puback(999));
            std::this_thread::sleep_for(50ms);
        }
    });
    // (Were the limit restarted by every read, the send would never end.)
    auto r = mqtt::send(broker.config(), "", "c", {{"t", "p", false}}, quick(400ms));
    stop = true;
    EXPECT_EQ(r.error, "timed out");
}

TEST(MqttClient, IdentifiersWrapFrom65535ToOne)
{
    std::vector<mqtt::Message> msgs(65536, mqtt::Message{"t", "", false});
    std::vector<std::uint16_t> ids;
    {
        FakeBroker broker([&](int fd) {
            accept_connect(fd);
            while (auto p = recv_packet(fd)) {
                if (p->header == 0xE0) break;
                ids.push_back(publish_id(*p));
                send_bytes(fd, puback(ids.back()));
            }
        });
        auto r = mqtt::send(broker.config(), "", "c", msgs, quick());
        ASSERT_TRUE(r.sent) << r.error;
    }
    ASSERT_EQ(ids.size(), 65536u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[65534], 65535);
    EXPECT_EQ(ids[65535], 1);
}

TEST(MqttClient, RefusesWhatMqttCannotCarryBeforeConnecting)
{
    struct Case {
        std::string user, password, topic;
        const char* error;
        std::chrono::milliseconds io = 60000ms;
    };
    const Case cases[] = {
        {std::string(65536, 'u'), "", "t", "user name longer than 65535 bytes"},
        {"u", std::string(65536, 'p'), "t", "password longer than 65535 bytes"},
        {"", "", std::string(65536, 't'), "topic longer than 65535 bytes"},
        {"", "", "a/+/b", "topic holds \"+\", \"#\" or NUL"},
        {"", "", "a/#", "topic holds \"+\", \"#\" or NUL"},
        {"", "", std::string("a\0b", 3), "topic holds \"+\", \"#\" or NUL"},
        {"", "", "a/\xC3(", "topic is not valid UTF-8"},
        {"\xFF", "", "t", "user name is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        // The client id of the first connection's CONNECT ("" when it sent none).
        std::string first;
        {
            FakeBroker broker([&](int fd) {
                if (auto p = recv_packet(fd); p && p->header == 0x10) first = connect_client_id(*p);
            });
            auto cfg = broker.config();
            cfg.user = c.user;
            auto r = mqtt::send(cfg, c.password, "refused", {{c.topic, "p", false}}, quick());
            EXPECT_EQ(r.error, c.error);
            // A client that does connect, so the broker's accept ends: were
            // the refused one to have connected, it would have come first.
            (void)mqtt::send(broker.config(), "", "after", {}, quick());
            EXPECT_TRUE(broker.accepted());
        }
        EXPECT_EQ(first, "after") << c.error;
    }
    // The longest text MQTT can carry still goes.
    FakeBroker broker([](int fd) {
        accept_connect(fd);
        serve(fd);
    });
    auto r = mqtt::send(broker.config(), "", "c", {{std::string(65535, 't'), "p", false}}, quick());
    EXPECT_TRUE(r.sent) << r.error;
}

TEST(MqttClient, ResolveAndConnectFailures)
{
    // A port with nothing listening.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    std::uint16_t port = ntohs(sa.sin_port);
    ::close(fd);

    mqtt::Config c;
    c.host = " 127.0.0.1 ";
    c.port = port;
    EXPECT_EQ(mqtt::send(c, "", "c", {}, quick()).error,
              "127.0.0.1:" + std::to_string(port) + ": Connection refused");
    c.host = "::1";
    auto r = mqtt::send(c, "", "c", {}, quick());
    EXPECT_EQ(r.error.rfind("[::1]:" + std::to_string(port) + ": ", 0), 0u) << r.error;
    c.host = "no-such-host.invalid";
    r = mqtt::send(c, "", "c", {}, quick());
    EXPECT_EQ(r.error.rfind("no-such-host.invalid: ", 0), 0u) << r.error;
}

TEST(MqttClient, TriesEveryResolvedAddress)
{
    // A private network and mount namespace, with a hosts file naming two
    // loopback addresses for one name; only the address tried last listens.
    ASSERT_TRUE(testnet::enter_private_netns());
    char path[] = "/tmp/mqtt-hosts-XXXXXX";
    int hfd = ::mkstemp(path);
    ASSERT_GE(hfd, 0);
    std::string hosts = "127.0.0.1 localhost\n127.0.0.7 broker.test\n127.0.0.1 broker.test\n";
    ASSERT_EQ(::write(hfd, hosts.data(), hosts.size()), static_cast<ssize_t>(hosts.size()));
    ::close(hfd);
    ASSERT_EQ(::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr), 0);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(::getaddrinfo("broker.test", nullptr, &hints, &list), 0);
    std::vector<std::string> order;
    for (auto* ai = list; ai; ai = ai->ai_next) {
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
        order.push_back(buf);
    }
    ::freeaddrinfo(list);
    ::umount(path);
    if (order.size() < 2) {
        ::umount("/etc/hosts");
        ::unlink(path);
        GTEST_SKIP() << "the resolver gives one address for two hosts lines";
    }
    {
        FakeBroker broker(
            [](int fd) {
                accept_connect(fd);
                serve(fd);
            },
            order.back());
        mqtt::Config c = broker.config();
        c.host = "broker.test";
        auto r = mqtt::send(c, "", "c", {{"t", "p", false}}, quick());
        EXPECT_TRUE(r.sent) << r.error;
    }
    ::umount("/etc/hosts");
    ::unlink(path);
}

} // namespace
