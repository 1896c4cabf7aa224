#include "platform/tcp_client.h"

#include "platform/sockaddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

using Clock = TcpClient::Clock;

std::string errno_text(int err)
{
    return std::strerror(err);
}

std::string address_text(const sockaddr* sa)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in4->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in4->sin_port));
}

// Waits until the descriptor is ready for `events`, in slices of at most 500 ms,
// until `timeout` from now or `deadline`, whichever comes first. Gives the
// error text, "timed out" when the time ran out.
std::optional<std::string> wait_for(int fd, short events, std::chrono::milliseconds timeout,
                                    Clock::time_point deadline)
{
    auto end = std::min(Clock::now() + timeout, deadline);
    for (;;) {
        auto now = Clock::now();
        if (now >= end) return "timed out";
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        int slice = static_cast<int>(std::clamp<long long>(left, 1, 500));
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, slice);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno_text(errno);
        }
        if (r > 0) return std::nullopt; // ready, or an error the next call reports
    }
}

} // namespace

TcpClient::~TcpClient()
{
    close();
}

TcpClient::TcpClient(TcpClient&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TcpClient::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> TcpClient::connect(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds timeout, Clock::time_point deadline)
{
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        std::string text = rc == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(rc));
        return host + ": " + text;
    }
    if (!list) return host + ": not found";

    std::optional<std::string> first_error;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        std::string where = address_text(ai->ai_addr);
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            if (!first_error) first_error = where + ": " + errno_text(errno);
            continue;
        }
        std::optional<std::string> err;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                err = errno_text(errno);
            } else if (auto w = wait_for(fd, POLLOUT, timeout, deadline)) {
                err = *w;
            } else {
                int so = 0;
                socklen_t len = sizeof so;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0) so = errno;
                if (so != 0) err = errno_text(so);
            }
        }
        if (err) {
            ::close(fd);
            if (!first_error) first_error = where + ": " + *err;
            if (Clock::now() >= deadline) break;
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // small packets, one round trip each
        fd_ = fd;
        ::freeaddrinfo(list);
        return std::nullopt;
    }
    ::freeaddrinfo(list);
    return first_error ? *first_error : host + ": not found";
}

std::optional<std::string> TcpClient::connect_to(const SockAddr& to, std::chrono::milliseconds timeout,
                                                 Clock::time_point deadline)
{
    close();
    sockaddr_storage ss{};
    const socklen_t len = to_sockaddr(to, ss);
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return errno_text(errno);
    std::optional<std::string> err;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        if (errno != EINPROGRESS) {
            err = errno_text(errno);
        } else if (auto w = wait_for(fd, POLLOUT, timeout, deadline)) {
            err = *w == "timed out" ? errno_text(ETIMEDOUT) : *w;
        } else {
            int so = 0;
            socklen_t solen = sizeof so;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &solen) != 0) so = errno;
            if (so != 0) err = errno_text(so);
        }
    }
    if (err) {
        ::close(fd);
        return err;
    }
    fd_ = fd;
    return std::nullopt;
}

std::variant<std::size_t, std::string> TcpClient::read_some(std::span<std::uint8_t> out,
                                                            std::chrono::milliseconds timeout,
                                                            Clock::time_point deadline)
{
    if (fd_ < 0) return errno_text(EBADF);
    if (out.empty()) return std::size_t{0};
    for (;;) {
        ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto w = wait_for(fd_, POLLIN, timeout, deadline)) return *w;
            continue;
        }
        return errno_text(errno);
    }
}

std::optional<std::string> TcpClient::write_all(std::span<const std::uint8_t> data,
                                                std::chrono::milliseconds timeout, Clock::time_point deadline)
{
    if (fd_ < 0) return errno_text(EBADF);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto w = wait_for(fd_, POLLOUT, timeout, deadline)) return w;
            continue;
        }
        return errno_text(n < 0 ? errno : EPIPE);
    }
    return std::nullopt;
}

std::optional<std::string> TcpClient::read_exact(std::span<std::uint8_t> out,
                                                 std::chrono::milliseconds timeout,
                                                 Clock::time_point deadline)
{
    if (fd_ < 0) return errno_text(EBADF);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::string("connection closed");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto w = wait_for(fd_, POLLIN, timeout, deadline)) return w;
            continue;
        }
        return errno_text(errno);
    }
    return std::nullopt;
}

} // namespace platform
