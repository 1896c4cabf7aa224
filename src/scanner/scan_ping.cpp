//   [SECTION] folding        tries to one result (shared by every path)
//   [SECTION] echo messages  request building, reply parsing (RFC 792, RFC 791)
//   [SECTION] paths          datagram and raw sockets, the ping program
#include "scanner/scan_ping.h"

#include "base/ip_text.h"
#include "platform/icmp.h"
#include "platform/probe_programs.h"
#include "platform/process.h"
#include "wire/reader.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <system_error>

namespace scan {

// [SECTION] folding

namespace {

std::uint64_t saturate(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// One output of the ping program: the reply time when "time=" held a number,
// and the TTL text when "time=" was there at all.
PingSample read_try(std::string_view out)
{
    PingSample r;
    auto t = out.find("time=");
    if (t == std::string_view::npos) return r;
    std::size_t b = t + 5, e = b;
    while (e < out.size() && ((out[e] >= '0' && out[e] <= '9') || out[e] == '.')) ++e;
    if (e > b) {
        double v = 0;
        auto res = std::from_chars(out.data() + b, out.data() + e, v, std::chars_format::fixed);
        if (res.ec == std::errc() && res.ptr == out.data() + e) r.time_ms = v;
    }
    auto l = out.find("ttl=");
    if (l != std::string_view::npos) {
        std::size_t d = l + 4, k = d;
        while (k < out.size() && out[k] >= '0' && out[k] <= '9') ++k;
        r.ttl = std::string(out.substr(d, k - d));
    }
    return r;
}

} // namespace

std::optional<PingResult> fold_samples(const std::function<PingSample()>& next_try, std::uint32_t count)
{
    std::uint32_t tries = count == 0 ? 1 : count;
    std::vector<double> times;
    std::string ttl;
    for (std::uint32_t i = 0; i < tries; ++i) {
        PingSample t = next_try();
        if (!t.ran) return std::nullopt;
        if (t.time_ms) times.push_back(*t.time_ms);
        if (t.ttl) ttl = *t.ttl;
        if (times.empty()) break;
    }
    if (times.empty()) return std::nullopt;
    double sum = 0, slowest = 0;
    for (double v : times) {
        sum += v;
        slowest = std::max(slowest, v);
    }
    PingResult p;
    p.mean_ms = saturate(std::round(sum / static_cast<double>(times.size())));
    p.max_ms = saturate(std::ceil(slowest));
    p.ttl = std::move(ttl);
    return p;
}

std::optional<PingResult> fold_ping(const std::function<PingTry()>& next_try, std::uint32_t count)
{
    return fold_samples(
        [&] {
            PingTry t = next_try();
            if (!t.ran) return PingSample{false, {}, {}};
            return read_try(t.output);
        },
        count);
}

// [SECTION] echo messages
//
// ICMP echo (RFC 792), all fields big-endian:
//
//   0      1      2             4             6             8
//   | type | code |  checksum   | identifier  |  sequence   | payload ...
//
// type 8 is the request, 0 the reply; code 0. A raw socket hands out the
// IPv4 header (RFC 791) in front of it:
//
//   0         1     2              4 ... 8     9          10         12        16        20
//   | ver|ihl | tos | total length | ...  | ttl | protocol | checksum | source  | dest    | options...

namespace {

constexpr std::uint8_t ECHO_REPLY = 0;
constexpr std::uint8_t ECHO_REQUEST = 8;
constexpr std::uint8_t PROTO_ICMP = 1;
constexpr std::size_t ICMP_HEADER = 8;
constexpr std::size_t IP_HEADER_MIN = 20;

} // namespace

std::uint16_t inet_checksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> echo_request(std::uint16_t id, std::uint16_t seq,
                                       std::span<const std::uint8_t> payload)
{
    wire::Writer w;
    w.u8(ECHO_REQUEST);
    w.u8(0);
    w.u16(0); // checksum, filled in below
    w.u16(id);
    w.u16(seq);
    w.bytes(payload);
    std::vector<std::uint8_t> out = w.take();
    const std::uint16_t sum = inet_checksum(out);
    out[2] = static_cast<std::uint8_t>(sum >> 8);
    out[3] = static_cast<std::uint8_t>(sum & 0xFF);
    return out;
}

std::optional<EchoReply> parse_echo_reply(std::span<const std::uint8_t> bytes, bool ip_header)
{
    EchoReply reply;
    std::span<const std::uint8_t> icmp = bytes;
    if (ip_header) {
        wire::Reader ip(bytes);
        const std::uint8_t ver_ihl = ip.u8();
        ip.skip(1);
        const std::uint16_t total = ip.u16();
        ip.skip(4);
        const std::uint8_t ttl = ip.u8();
        const std::uint8_t proto = ip.u8();
        ip.skip(2);
        const std::uint32_t source = ip.u32();
        if (!ip.ok() || (ver_ihl >> 4) != 4 || proto != PROTO_ICMP) return std::nullopt;
        const std::size_t header = static_cast<std::size_t>(ver_ihl & 0x0F) * 4;
        // The header length and the total length are the sender's word:
        // both are checked against what arrived before they cut anything.
        if (header < IP_HEADER_MIN || header > bytes.size() || total < header || total > bytes.size())
            return std::nullopt;
        icmp = bytes.subspan(header, total - header);
        if (icmp.size() < ICMP_HEADER || inet_checksum(icmp) != 0) return std::nullopt;
        reply.source = source;
        reply.ttl = ttl;
    }
    wire::Reader r(icmp);
    const std::uint8_t type = r.u8();
    const std::uint8_t code = r.u8();
    r.skip(2); // checksum
    reply.id = r.u16();
    reply.seq = r.u16();
    if (!r.ok() || type != ECHO_REPLY || code != 0) return std::nullopt;
    return reply;
}

// [SECTION] paths

namespace {

// The payload of our requests; any content serves, replies echo it.
constexpr std::uint8_t PAYLOAD[16] = {'Q', '7', ' ', 'O', 'm', 'b', 'r', 'i',
                                      'x', ' ', 's', 'c', 'a', 'n', 0,   0};

// Raw sockets see every reply of the host, and the identifier is ours to
// choose: one process-wide counter, started at random, keeps concurrent
// probes apart.
std::uint16_t next_raw_identifier()
{
    static std::atomic<std::uint32_t> counter{[] {
        std::random_device rd;
        return static_cast<std::uint32_t>(rd());
    }()};
    return static_cast<std::uint16_t>(counter.fetch_add(1) & 0xFFFF);
}

std::optional<platform::IcmpSocket> open_socket(PingPath path)
{
    if (path == PingPath::Program) return std::nullopt;
    return platform::IcmpSocket::open(path == PingPath::Datagram ? platform::IcmpKind::Datagram
                                                                 : platform::IcmpKind::Raw);
}

// One try: sends request `seq` and waits up to `wait_ms` for the reply that
// matches in address, identifier and sequence; everything else is passed
// over. The reply time is the kernel's receive stamp minus the send time, so
// a reply that a busy machine reads late still counts with its true time.
PingSample socket_try(platform::IcmpSocket& s, Ipv4 ip, std::uint16_t id, std::uint16_t seq,
                      std::uint64_t wait_ms)
{
    using Clock = std::chrono::steady_clock;
    PingSample sample;
    const bool raw = s.kind() == platform::IcmpKind::Raw;
    const auto message = echo_request(id, seq, PAYLOAD);
    const auto sent = s.send(ip, message);
    if (!sent) return sample; // no route, no buffer: not answered
    const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
    const double wait = static_cast<double>(wait_ms);
    while (auto got = s.receive(until)) {
        auto reply = parse_echo_reply(got->bytes, raw);
        const bool ours = reply && got->from == ip && reply->id == id && reply->seq == seq &&
                          (!reply->source || *reply->source == ip);
        if (ours) {
            double ms = static_cast<double>(got->received_ns - *sent) / 1e6;
            if (ms < 0) ms = 0; // the wall clock was set back meanwhile
            if (ms <= wait) {
                sample.time_ms = ms;
                if (auto ttl = got->ttl ? got->ttl : reply->ttl) sample.ttl = std::to_string(*ttl);
                return sample;
            }
        }
        // A stream of foreign replies must not hold the probe past its wait.
        if (Clock::now() > until) break;
    }
    return sample;
}

std::optional<PingResult> ping_socket(platform::IcmpSocket& s, Ipv4 ip, std::uint32_t count,
                                      std::uint64_t wait_ms, std::uint16_t& seq)
{
    const std::uint16_t id =
        s.kind() == platform::IcmpKind::Datagram ? s.kernel_identifier() : next_raw_identifier();
    if (s.kind() == platform::IcmpKind::Raw) s.only_identifier(id); // without it, slower but still right
    const std::uint64_t wait = std::min<std::uint64_t>(wait_ms, 24ull * 3600 * 1000);
    return fold_samples([&] { return socket_try(s, ip, id, ++seq, wait); }, count);
}

// A sweep worker pings one address after another. Each thread keeps its
// datagram socket, and so its identifier, from call to call: a socket per
// call costs a socket, two options, a bind and a close per address, a good
// part of a silent address's CPU. The sequence numbers run on across the
// calls of the thread, so a late reply to an earlier call never matches a
// later one; whatever is still queued (such late replies) is read away
// before each call. The socket closes when its thread ends.
struct ThreadSocket {
    std::optional<platform::IcmpSocket> socket;
    std::uint16_t seq = 0;
};

platform::IcmpSocket* thread_datagram_socket(std::uint16_t*& seq)
{
    thread_local ThreadSocket t;
    if (!t.socket) t.socket = platform::IcmpSocket::open(platform::IcmpKind::Datagram);
    if (!t.socket) return nullptr;
    // At most a receive buffer's worth: a peer that keeps sending replies to
    // our identifier cannot hold the probe here; what is left is passed over
    // by the matching.
    for (int i = 0; i < 256 && t.socket->receive(std::chrono::steady_clock::now()); ++i) {}
    seq = &t.seq;
    return &*t.socket;
}

std::optional<PingResult> ping_program(Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms)
{
    const std::string address = ip_text::dotted(ip);
    platform::RunOptions opts;
    // The wait plus a second for start-up; then the child is killed and reaped.
    std::uint64_t capped = std::min<std::uint64_t>(wait_ms, 24ull * 3600 * 1000);
    opts.deadline = std::chrono::milliseconds(capped + 1000);
    opts.max_output = 64 * 1024;
    return fold_ping(
        [&]() {
            auto r = platform::run(platform::ping_argv(wait_ms, address), opts);
            return PingTry{r.started, std::move(r.output)};
        },
        count);
}

} // namespace

PingPath ping_path()
{
    if (open_socket(PingPath::Datagram)) return PingPath::Datagram;
    if (open_socket(PingPath::Raw)) return PingPath::Raw;
    return PingPath::Program;
}

std::optional<PingResult> ping_via(PingPath path, Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms)
{
    if (path == PingPath::Program) return ping_program(ip, count, wait_ms);
    auto s = open_socket(path);
    if (!s) return std::nullopt;
    // The sequence numbers of one call; the identifier already sets the call apart.
    std::uint16_t seq = 0;
    return ping_socket(*s, ip, count, wait_ms, seq);
}

std::optional<PingResult> ping(Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms)
{
    std::uint16_t* seq = nullptr;
    if (auto* s = thread_datagram_socket(seq)) return ping_socket(*s, ip, count, wait_ms, *seq);
    if (auto s = open_socket(PingPath::Raw)) {
        std::uint16_t raw_seq = 0;
        return ping_socket(*s, ip, count, wait_ms, raw_seq);
    }
    return ping_program(ip, count, wait_ms);
}

} // namespace scan
