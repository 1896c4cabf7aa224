#include "platform/sock.h"

#include "platform/tcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

namespace platform {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in sock_addr(std::uint32_t ip, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    return sa;
}

int poll_ms(std::chrono::steady_clock::time_point end, int cap)
{
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(left < cap ? left : cap);
}

} // namespace

bool tcp_try_connect(std::uint32_t ip, std::uint16_t port, std::chrono::milliseconds timeout)
{
    return !connect_timeout(ip, port, timeout);
}

std::optional<std::vector<std::uint8_t>> udp_exchange(std::uint32_t ip, std::uint16_t port,
                                                      std::span<const std::uint8_t> request,
                                                      std::chrono::milliseconds deadline,
                                                      std::size_t max_answer)
{
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return std::nullopt;
    sockaddr_in to = sock_addr(ip, port);
    // Connected, so the kernel drops datagrams from anyone else.
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    auto end = std::chrono::steady_clock::now() + deadline;
    std::vector<std::uint8_t> buf(max_answer);
    for (;;) {
        int wait = poll_ms(end, 100);
        if (wait <= 0) return std::nullopt;
        pollfd p{s.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (r <= 0) continue;
        ssize_t n = ::recv(s.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return std::nullopt; // e.g. ECONNREFUSED from an ICMP port-unreachable
        }
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
}

std::optional<std::uint32_t> route_source(std::uint32_t to, std::uint16_t port)
{
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return std::nullopt;
    sockaddr_in any = sock_addr(0, 0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    sockaddr_in dst = sock_addr(to, port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) return std::nullopt;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    if (local.ss_family != AF_INET) return std::nullopt;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
    return ntohl(in->sin_addr.s_addr);
}

std::string host_label()
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    auto dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

} // namespace platform
