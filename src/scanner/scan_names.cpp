// Sections:
//   sources       NameSources from /etc/resolv.conf
//   queries       one record per source: reverse DNS, multicast DNS, NetBIOS
//   loop          the poll loop over the sources' sockets
//
// Call flow: query_names() | Reverse::start() Mdns::start() Nbns::start()
//   | loop: decided()? | expire() | wait_readable() | drain() -> on_datagram()
#include "scanner/scan_names.h"

#include "platform/resolv_conf.h"
#include "scanner/dns.h"
#include "scanner/netbios.h"
#include "scanner/scan.h"

#include <algorithm>
#include <array>
#include <random>

namespace scan {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t MDNS_GROUP = 0xE00000FB; // 224.0.0.251
// RFC 6762 11: multicast DNS is sent with an IP TTL of 255.
constexpr int MDNS_TTL = 255;
// Enough for any answer we read: unicast DNS without EDNS is at most 512
// bytes, a multicast DNS answer at most an Ethernet payload.
constexpr std::size_t MAX_DATAGRAM = 9000;

// Transaction ids are random so that an off-path sender cannot guess them;
// each thread draws from its own generator.
std::uint16_t random_id()
{
    thread_local std::mt19937 gen{std::random_device{}()};
    return static_cast<std::uint16_t>(gen() & 0xFFFF);
}

std::optional<std::string> cleaned(std::string_view name)
{
    std::string c = clean_name(name);
    if (c.empty()) return std::nullopt;
    return c;
}

} // namespace

// ---- [SECTION] sources ----------------------------------------------------

NameSources name_sources(std::uint32_t ip, std::uint32_t own)
{
    NameSources s;
    auto conf = platform::resolv_conf();
    s.resolvers = std::move(conf.servers);
    if (conf.timeout_s) s.resolver_wait = std::chrono::seconds(*conf.timeout_s);
    if (conf.attempts) s.attempts = static_cast<unsigned>(*conf.attempts);
    s.local = (ip >> 8) == (own >> 8);
    s.own = own;
    return s;
}

// ---- [SECTION] queries ----------------------------------------------------

namespace {

// One source's query. `done` once it has its outcome: a name or none, and
// how it came (`end`; Open for a source never asked).
struct Query {
    bool done = true;
    std::optional<std::string> name;
    NameEnd end = NameEnd::Open;
    platform::UdpSocket sock;
    Clock::time_point deadline{};

    void finish(std::optional<std::string> n, NameEnd how)
    {
        done = true;
        name = std::move(n);
        // A name that cleans to nothing is no name.
        end = how == NameEnd::Name && !name ? NameEnd::NoName : how;
        sock = platform::UdpSocket{};
    }

    // Opens an IPv4 socket connected to the host's port `to`, so the kernel
    // passes only its datagrams and its ICMP refusal, and starts the clock of
    // `wait`. False, with the source ended as refused, when either fails.
    bool open_to(const platform::SockAddr& to, Clock::duration wait)
    {
        auto opened = platform::UdpSocket::open(false);
        auto* so = std::get_if<platform::UdpSocket>(&opened);
        if (!so) {
            finish(std::nullopt, NameEnd::Refused);
            return false;
        }
        sock = std::move(*so);
        done = false;
        deadline = Clock::now() + wait;
        if (sock.connect(to)) {
            finish(std::nullopt, NameEnd::Refused);
            return false;
        }
        return true;
    }
};

// The PTR query to the resolvers in order, `attempts` tries of
// `resolver_wait` each, as dig walks its server list.
struct Reverse : Query {
    const NameSources* src = nullptr;
    std::uint32_t ip = 0;
    std::size_t server = 0;
    unsigned tries = 0;
    std::uint16_t id = 0;

    void start(const NameSources& s, std::uint32_t address)
    {
        src = &s;
        ip = address;
        server = 0;
        if (s.resolvers.empty()) return; // not asked: dig would fail without a resolver
        done = false;
        open_server();
    }

    // Opens a socket connected to the current resolver and sends the first
    // try; moves on to the next resolver when that fails. `last` is how the
    // previous resolver ended, kept when none is left.
    void open_server(NameEnd last = NameEnd::Refused)
    {
        for (; server < src->resolvers.size(); ++server) {
            const auto& to = src->resolvers[server];
            auto s = platform::UdpSocket::open(to.ip.v6);
            if (auto* sock_ok = std::get_if<platform::UdpSocket>(&s)) {
                sock = std::move(*sock_ok);
                if (!sock.connect(to)) {
                    tries = 0;
                    if (send_try()) return;
                }
            }
            last = NameEnd::Refused;
        }
        finish(std::nullopt, last);
    }

    bool send_try()
    {
        ++tries;
        id = random_id();
        deadline = Clock::now() + src->resolver_wait;
        return !sock.send(dns::ptr_query(id, ip, false));
    }

    void next_server(NameEnd last)
    {
        ++server;
        open_server(last);
    }

    void on_timeout()
    {
        if (tries < src->attempts && send_try()) return;
        next_server(NameEnd::TimedOut);
    }

    // ICMP refusal on the connected socket: nothing serves DNS there.
    void on_error() { next_server(NameEnd::Refused); }

    void on_datagram(const platform::SockAddr&, std::span<const std::uint8_t> data)
    {
        // The socket is connected: the kernel passes only the resolver's datagrams.
        auto a = dns::parse_ptr_answer(data, id, ip);
        if (a.verdict == dns::Verdict::Foreign) return;
        if (!a.recursion_available && server + 1 < src->resolvers.size() &&
            a.verdict == dns::Verdict::NoName) {
            next_server(NameEnd::NoName);
            return;
        }
        // NXDOMAIN or another error code, or no PTR: a definite "no" that
        // ends the source as a name does.
        if (a.verdict == dns::Verdict::Name) return finish(cleaned(a.name), NameEnd::Name);
        finish(std::nullopt, NameEnd::NoName);
    }
};

// The PTR query to 224.0.0.251:5353 with the QU bit, sent from an ephemeral
// port (a legacy unicast query, RFC 6762 6.7: the owner answers straight to
// us), and the same query to the host's own port 5353. Only the host itself
// answering from its port 5353 is taken, so the socket is connected there:
// the kernel drops everyone else's datagrams and reports the host's ICMP
// port unreachable, which ends the source at once (no responder listens on
// the host; one that did would get the unicast query too). An unconnected
// socket never sees that refusal and would wait out the deadline for every
// live address without a name. The multicast query goes out through the same
// socket with an explicit destination.
struct Mdns : Query {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    std::uint16_t id = 0;

    void start(const NameSources& s, std::uint32_t address)
    {
        ip = address;
        port = s.mdns_port;
        if (!open_to(platform::SockAddr{platform::IpAddr::v4(ip), port}, s.mdns_wait)) return;
        id = random_id();
        auto q = dns::ptr_query(id, ip, true);
        bool sent = false;
        if (sock.set_multicast_v4(s.own, MDNS_TTL))
            sent = !sock.send_to(platform::SockAddr{platform::IpAddr::v4(MDNS_GROUP), port}, q);
        sent = !sock.send(q) || sent;
        if (!sent) finish(std::nullopt, NameEnd::Refused);
    }

    void on_timeout() { finish(std::nullopt, NameEnd::TimedOut); }
    // The host's own port 5353 refused (multicast draws no ICMP errors).
    void on_error() { finish(std::nullopt, NameEnd::Refused); }

    void on_datagram(const platform::SockAddr& from, std::span<const std::uint8_t> data)
    {
        if (from != platform::SockAddr{platform::IpAddr::v4(ip), port}) return;
        auto a = dns::parse_ptr_answer(data, id, ip);
        if (a.verdict == dns::Verdict::Foreign) return;
        if (a.verdict == dns::Verdict::Name) return finish(cleaned(a.name), NameEnd::Name);
        finish(std::nullopt, NameEnd::NoName);
    }
};

// The NetBIOS node-status query to the host's port 137.
struct Nbns : Query {
    std::uint16_t id = 0;

    void start(const NameSources& s, std::uint32_t address)
    {
        if (!open_to(platform::SockAddr{platform::IpAddr::v4(address), s.netbios_port}, s.netbios_wait))
            return;
        id = random_id();
        if (sock.send(netbios::node_status_request(id))) finish(std::nullopt, NameEnd::Refused);
    }

    void on_timeout() { finish(std::nullopt, NameEnd::TimedOut); }
    void on_error() { finish(std::nullopt, NameEnd::Refused); } // no name service there

    void on_datagram(const platform::SockAddr&, std::span<const std::uint8_t> data)
    {
        auto names = netbios::parse_node_status(data, id);
        if (!names) return;
        auto n = netbios::server_name(*names);
        if (n) return finish(cleaned(*n), NameEnd::Name);
        finish(std::nullopt, NameEnd::NoName);
    }
};

} // namespace

// ---- [SECTION] loop -------------------------------------------------------

namespace {

// Reads every datagram waiting on the query's socket.
template <class Q> void drain(Q& q, std::vector<std::uint8_t>& buf)
{
    while (!q.done) {
        auto got = q.sock.try_receive(buf);
        if (std::holds_alternative<std::monostate>(got)) return;
        if (auto* err = std::get_if<std::string>(&got)) {
            (void)err;
            q.on_error();
            if (!q.done && !q.sock.is_open()) return;
            continue;
        }
        const auto& r = std::get<platform::UdpSocket::Received>(got);
        q.on_datagram(r.from, std::span<const std::uint8_t>(buf.data(), r.size));
    }
}

template <class Q> void expire(Q& q, Clock::time_point now)
{
    if (!q.done && now >= q.deadline) q.on_timeout();
}

} // namespace

std::optional<std::string> query_names(std::uint32_t ip, const NameSources& sources, NameTrace* trace)
{
    Reverse reverse;
    Mdns mdns;
    Nbns nbns;
    reverse.start(sources, ip);
    if (sources.local) {
        mdns.start(sources, ip);
        nbns.start(sources, ip);
    }
    std::array<Query*, 3> order{&reverse, &mdns, &nbns};
    auto ended = [&](std::optional<std::string> name) {
        if (trace) *trace = NameTrace{reverse.end, mdns.end, nbns.end};
        return name;
    };
    std::vector<std::uint8_t> buf(MAX_DATAGRAM);
    for (;;) {
        // Deadlines first, so that a source whose time is up counts as ended
        // below, rather than the loop waiting on with nothing left to read.
        auto now = Clock::now();
        expire(reverse, now);
        expire(mdns, now);
        expire(nbns, now);
        // The first source by order that has a name wins once every source
        // before it has ended without one.
        for (Query* q : order) {
            if (!q->done) break;
            if (q->name) return ended(q->name);
        }
        if (std::all_of(order.begin(), order.end(), [](Query* q) { return q->done; }))
            return ended(std::nullopt);

        Clock::time_point until = now + 500ms;
        std::array<platform::UdpSocket*, 3> socks{};
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (order[i]->done) continue;
            socks[i] = &order[i]->sock;
            until = std::min(until, order[i]->deadline);
        }
        auto ready = platform::wait_readable(socks, until);
        if (ready[0]) drain(reverse, buf);
        if (ready[1]) drain(mdns, buf);
        if (ready[2]) drain(nbns, buf);
    }
}

} // namespace scan
