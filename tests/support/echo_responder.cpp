#include "support/echo_responder.h"

#include "support/run.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testnet {

namespace {

std::uint16_t checksum(const std::vector<std::uint8_t>& b)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2)
        sum += static_cast<std::uint32_t>(b[i] << 8) + (i + 1 < b.size() ? b[i + 1] : 0u);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An echo reply (type 0) with the given identifier, sequence and payload.
std::vector<std::uint8_t> reply(std::uint16_t id, std::uint16_t seq, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> m(8 + payload.size(), 0);
    m[4] = static_cast<std::uint8_t>(id >> 8);
    m[5] = static_cast<std::uint8_t>(id);
    m[6] = static_cast<std::uint8_t>(seq >> 8);
    m[7] = static_cast<std::uint8_t>(seq);
    std::copy(payload.begin(), payload.end(), m.begin() + 8);
    auto sum = checksum(m);
    m[2] = static_cast<std::uint8_t>(sum >> 8);
    m[3] = static_cast<std::uint8_t>(sum);
    return m;
}

void send_to(int fd, const std::vector<std::uint8_t>& m, const sockaddr_in& to)
{
    ::sendto(fd, m.data(), m.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

} // namespace

EchoResponder::EchoResponder(std::string netns, std::string decoy_source)
    : netns_(std::move(netns)), decoy_source_(std::move(decoy_source))
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
}

EchoResponder::~EchoResponder()
{
    stop_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

bool EchoResponder::ready()
{
    const auto end = std::chrono::steady_clock::now() + testsupport::CHILD_LIMIT;
    while (state_ == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state_ == 1;
}

void EchoResponder::serve()
{
    // Network namespaces belong to threads: only this one moves.
    int ns = ::open(("/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
        if (ns >= 0) ::close(ns);
        state_ = -1;
        return;
    }
    ::close(ns);
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    int decoy = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    bool ok = wake_ >= 0 && fd >= 0 && decoy >= 0 &&
              ::inet_pton(AF_INET, decoy_source_.c_str(), &src.sin_addr) == 1 &&
              ::bind(decoy, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0;
    state_ = ok ? 1 : -1;
    // Late replies wait here for their time, so one slow answer does not hold
    // up the next request.
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> message;
        sockaddr_in to;
    };
    std::vector<Pending> pending;
    while (ok && !stop_) {
        auto now = std::chrono::steady_clock::now();
        int wait = 500;
        for (std::size_t i = 0; i < pending.size();) {
            if (pending[i].due <= now) {
                int t = 64;
                ::setsockopt(fd, IPPROTO_IP, IP_TTL, &t, sizeof t);
                send_to(fd, pending[i].message, pending[i].to);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(pending[i].due - now).count() + 1;
            wait = std::min<int>(wait, static_cast<int>(left));
            ++i;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(p, 2, wait) <= 0 || !(p[0].revents & POLLIN)) continue;
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 28) continue;
        std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(n) < ihl + 8 || buf[ihl] != 8) continue; // echo requests only
        ++requests;
        auto id = static_cast<std::uint16_t>((buf[ihl + 4] << 8) | buf[ihl + 5]);
        auto seq = static_cast<std::uint16_t>((buf[ihl + 6] << 8) | buf[ihl + 7]);
        std::vector<std::uint8_t> payload(buf + ihl + 8, buf + n);
        const Mode m = mode.load();
        if (m == Mode::Delayed) {
            pending.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms.load()),
                               reply(id, seq, payload), from});
            continue;
        } else {
            send_to(fd, reply(static_cast<std::uint16_t>(id ^ 0x5A5A), seq, payload), from);
            send_to(fd, reply(id, static_cast<std::uint16_t>(seq + 1), payload), from);
            send_to(fd, reply(id, static_cast<std::uint16_t>(seq - 1), payload), from);
            send_to(decoy, reply(id, seq, payload), from);
            if (m == Mode::Decoys) continue;
        }
        int t = ttl.load();
        ::setsockopt(fd, IPPROTO_IP, IP_TTL, &t, sizeof t);
        send_to(fd, reply(id, seq, payload), from);
    }
    if (fd >= 0) ::close(fd);
    if (decoy >= 0) ::close(decoy);
}

} // namespace testnet
