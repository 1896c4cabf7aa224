#include "platform/tool_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::tools {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SLICE_MS = 200;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
};

std::string address_text(const sockaddr* sa)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    return buf;
}

// A copy of the endpoint with its port set, as a sockaddr_storage.
sockaddr_storage with_port(const Endpoint& ep, std::uint16_t port, socklen_t& len)
{
    sockaddr_storage ss{};
    len = static_cast<socklen_t>(std::min(ep.bytes.size(), sizeof ss));
    std::memcpy(&ss, ep.bytes.data(), len);
    if (ss.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(port);
    else if (ss.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(port);
    return ss;
}

int milliseconds_left(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

} // namespace

bool is_ipv4_literal(const std::string& text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool is_ipv6_literal(const std::string& text)
{
    in6_addr a{};
    return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool interface_exists(const std::string& name)
{
    return !name.empty() && if_nametoindex(name.c_str()) != 0;
}

std::optional<Endpoint> resolve_first(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &res) != 0 || res == nullptr) return std::nullopt;
    Endpoint ep;
    const auto* p = reinterpret_cast<const std::uint8_t*>(res->ai_addr);
    ep.bytes.assign(p, p + res->ai_addrlen);
    ep.text = address_text(res->ai_addr);
    freeaddrinfo(res);
    return ep;
}

std::vector<bool> probe_ports(const Endpoint& ep, std::span<const std::uint16_t> ports,
                              std::chrono::milliseconds timeout)
{
    std::vector<bool> open(ports.size(), false);
    if (ep.bytes.size() < sizeof(sa_family_t)) return open;
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    fds.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        socklen_t len = 0;
        const sockaddr_storage ss = with_port(ep, ports[i], len);
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue; // no descriptor to spare: counted as closed
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
        if (rc == 0) {
            open[i] = true;
            ::close(fd);
        } else if (errno == EINPROGRESS) {
            fds.push_back({fd, POLLOUT, 0});
            index.push_back(i);
        } else {
            ::close(fd);
        }
    }
    const auto end = Clock::now() + timeout;
    std::size_t pending = fds.size();
    while (pending > 0) {
        const int wait = milliseconds_left(end);
        if (wait == 0) break;
        const int r = ::poll(fds.data(), fds.size(), wait);
        if (r < 0 && errno != EINTR) break;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            int err = 0;
            socklen_t el = sizeof err;
            ::getsockopt(fds[k].fd, SOL_SOCKET, SO_ERROR, &err, &el);
            open[index[k]] = err == 0 && !(fds[k].revents & (POLLERR | POLLHUP));
            ::close(fds[k].fd);
            fds[k].fd = -1; // poll skips negative descriptors
            --pending;
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    return open;
}

Exchange exchange(const std::string& host_in, const std::string& port, const std::string& send,
                  std::chrono::milliseconds connect_limit, std::chrono::milliseconds silence,
                  std::size_t max_reply, const std::function<bool()>& stop)
{
    Exchange x;
    std::string host = host_in;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoul(port) > 65535) {
        x.error = "invalid port number";
        return x;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0 || res == nullptr) {
        x.error = gai == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(gai);
        if (res) freeaddrinfo(res);
        return x;
    }
    Fd s(::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) {
        x.error = std::strerror(errno);
        freeaddrinfo(res);
        return x;
    }
    int rc = ::connect(s.fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0 && errno != EINPROGRESS) {
        x.error = std::strerror(errno);
        return x;
    }
    if (rc != 0) {
        const auto end = Clock::now() + connect_limit;
        for (;;) {
            if (stop()) {
                x.stopped = true;
                return x;
            }
            const int wait = std::min(SLICE_MS, milliseconds_left(end));
            if (wait == 0) {
                x.error = std::strerror(ETIMEDOUT);
                return x;
            }
            pollfd p{s.fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) {
                x.error = std::strerror(errno);
                return x;
            }
            if (r > 0) break;
        }
        int err = 0;
        socklen_t el = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &el);
        if (err != 0) {
            x.error = std::strerror(err);
            return x;
        }
    }
    x.connected = true;
    // Send everything; each wait for room is bounded by the silence limit.
    std::string_view rest = send;
    while (!rest.empty()) {
        const ssize_t n = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{s.fd, POLLOUT, 0};
            const auto end = Clock::now() + silence;
            int r = 0;
            while (r == 0 && !stop() && milliseconds_left(end) > 0)
                r = ::poll(&p, 1, std::min(SLICE_MS, milliseconds_left(end)));
            if (r > 0) continue;
            x.error = std::strerror(r == 0 ? ETIMEDOUT : errno);
        } else {
            x.error = std::strerror(errno);
        }
        x.connected = false;
        return x;
    }
    // Read the reply: a silence of `silence` ends it, as does any error.
    char buf[65536];
    auto quiet_until = Clock::now() + silence;
    while (x.reply.size() <= max_reply) {
        if (stop()) {
            x.stopped = true;
            break;
        }
        const int wait = std::min(SLICE_MS, milliseconds_left(quiet_until));
        if (wait == 0) break;
        pollfd p{s.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n > 0) {
            x.reply.append(buf, static_cast<std::size_t>(n));
            quiet_until = Clock::now() + silence;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return x;
}

} // namespace platform::tools
