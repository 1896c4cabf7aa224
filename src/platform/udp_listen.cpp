#include "platform/udp_listen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

std::string os_text(int err)
{
    return std::strerror(err);
}

std::uint16_t bound_port(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

} // namespace

std::variant<UdpListener, std::string> UdpListener::bind_any(std::uint16_t port)
{
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return UdpListener(fd, bound_port(fd));
        int err = errno;
        ::close(fd);
        // A kernel with IPv6 disabled refuses the IPv6 any-address; anything
        // else (the port is taken, no right to it) is the answer.
        if (err != EADDRNOTAVAIL && err != EAFNOSUPPORT) return os_text(err);
    } else if (errno != EAFNOSUPPORT) {
        return os_text(errno);
    }
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_text(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        ::close(fd);
        return os_text(err);
    }
    return UdpListener(fd, bound_port(fd));
}

UdpListener& UdpListener::operator=(UdpListener&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        port_ = o.port_;
        o.fd_ = -1;
    }
    return *this;
}

UdpListener::~UdpListener()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<UdpListener::Datagram> UdpListener::receive(std::span<std::uint8_t> buffer,
                                                          std::chrono::milliseconds wait)
{
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r <= 0 || (p.revents & POLLIN) == 0) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n < 0) return std::nullopt;
    Datagram d;
    d.size = static_cast<std::size_t>(n);
    if (ss.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        d.from.v6 = true;
        std::memcpy(d.from.addr.data(), &s6->sin6_addr, 16);
        d.from.port = ntohs(s6->sin6_port);
    } else if (ss.ss_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
        std::memcpy(d.from.addr.data(), &s4->sin_addr, 4);
        d.from.port = ntohs(s4->sin_port);
    } else {
        return std::nullopt;
    }
    return d;
}

} // namespace platform
