//   [SECTION] addresses
//   [SECTION] UDP socket
#include "platform/udp.h"

#include "platform/sockaddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace platform {

socklen_t to_sockaddr(const SockAddr& a, sockaddr_storage& ss)
{
    std::memset(&ss, 0, sizeof ss);
    if (a.ip.v6) {
        sockaddr_in6 s6{};
        s6.sin6_family = AF_INET6;
        s6.sin6_port = htons(a.port);
        std::memcpy(&s6.sin6_addr, a.ip.bytes.data(), 16);
        std::memcpy(&ss, &s6, sizeof s6);
        return sizeof s6;
    }
    sockaddr_in s4{};
    s4.sin_family = AF_INET;
    s4.sin_port = htons(a.port);
    std::memcpy(&s4.sin_addr, a.ip.bytes.data(), 4);
    std::memcpy(&ss, &s4, sizeof s4);
    return sizeof s4;
}

std::optional<SockAddr> from_sockaddr(const sockaddr_storage& ss)
{
    SockAddr a;
    if (ss.ss_family == AF_INET6) {
        sockaddr_in6 s6{};
        std::memcpy(&s6, &ss, sizeof s6);
        a.ip.v6 = true;
        std::memcpy(a.ip.bytes.data(), &s6.sin6_addr, 16);
        a.port = ntohs(s6.sin6_port);
        // An IPv4 sender seen through a dual-stack socket is an IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&s6.sin6_addr)) {
            IpAddr v4;
            std::copy(a.ip.bytes.begin() + 12, a.ip.bytes.end(), v4.bytes.begin());
            a.ip = v4;
        }
        return a;
    }
    if (ss.ss_family == AF_INET) {
        sockaddr_in s4{};
        std::memcpy(&s4, &ss, sizeof s4);
        std::memcpy(a.ip.bytes.data(), &s4.sin_addr, 4);
        a.port = ntohs(s4.sin_port);
        return a;
    }
    return std::nullopt;
}

// [SECTION] addresses

IpAddr IpAddr::v4(std::uint32_t host_order)
{
    IpAddr a;
    a.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(host_order);
    return a;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    std::string s(text);
    IpAddr a;
    if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    a.v6 = true;
    if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
}

std::optional<std::uint32_t> IpAddr::ipv4() const
{
    if (v6) return std::nullopt;
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string IpAddr::text() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

std::string SockAddr::text() const
{
    if (ip.v6) return "[" + ip.text() + "]:" + std::to_string(port);
    return ip.text() + ":" + std::to_string(port);
}

// [SECTION] UDP socket

std::variant<UdpSocket, std::string> UdpSocket::open(bool v6, std::uint16_t port)
{
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::string(std::strerror(errno));
    SockAddr any;
    any.ip.v6 = v6;
    any.port = port;
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(any, ss);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        int err = errno;
        ::close(fd);
        return std::string(std::strerror(err));
    }
    UdpSocket s;
    s.fd_ = fd;
    return s;
}

std::variant<UdpSocket, std::string> UdpSocket::open_dual(std::uint16_t port)
{
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == EAFNOSUPPORT) return open(false, port); // no IPv6 in this kernel
        return std::string(std::strerror(errno));
    }
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        int err = errno;
        ::close(fd);
        // IPv6 switched off (disable_ipv6) refuses the IPv6 any-address.
        if (err == EADDRNOTAVAIL || err == EAFNOSUPPORT) return open(false, port);
        return std::string(std::strerror(err));
    }
    UdpSocket s;
    s.fd_ = fd;
    return s;
}

UdpSocket::~UdpSocket()
{
    if (fd_ >= 0) ::close(fd_);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), blocking_slice_(std::exchange(other.blocking_slice_, {}))
{
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        blocking_slice_ = std::exchange(other.blocking_slice_, {});
    }
    return *this;
}

std::optional<std::string> UdpSocket::send_to(const SockAddr& to, std::span<const std::uint8_t> data)
{
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(to, ss);
    for (;;) {
        ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&ss), len);
        if (n >= 0) return std::nullopt;
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
    }
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(std::chrono::steady_clock::time_point until,
                                                      std::size_t max)
{
    if (fd_ < 0) return std::nullopt;
    std::vector<std::uint8_t> buf(std::max<std::size_t>(max, 1));
    auto got = receive_into(buf, until);
    if (!got) return std::nullopt;
    buf.resize(std::min(got->second, max));
    return Datagram{got->first, std::move(buf)};
}

std::optional<std::pair<SockAddr, std::size_t>>
UdpSocket::receive_into(std::span<std::uint8_t> buffer, std::chrono::steady_clock::time_point until)
{
    if (fd_ < 0 || buffer.empty()) return std::nullopt;
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
        if (n >= 0) {
            auto from = from_sockaddr(ss);
            if (!from) continue;
            return std::pair{*from, std::min(static_cast<std::size_t>(n), buffer.size())};
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 500)));
        if (r < 0 && errno != EINTR) return std::nullopt;
    }
}

std::optional<std::string> UdpSocket::connect(const SockAddr& to)
{
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(to, ss);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&ss), len) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

std::optional<std::string> UdpSocket::send(std::span<const std::uint8_t> data)
{
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    for (;;) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return std::nullopt;
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno));
    }
}

bool UdpSocket::set_multicast_v4(std::uint32_t local_ip, int ttl)
{
    if (fd_ < 0) return false;
    in_addr iface{};
    iface.s_addr = htonl(local_ip);
    unsigned char hops = static_cast<unsigned char>(std::clamp(ttl, 1, 255));
    return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) == 0 &&
           ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0;
}

std::variant<std::monostate, UdpSocket::Received, std::string>
UdpSocket::try_receive(std::span<std::uint8_t> buffer)
{
    if (fd_ < 0) return std::string(std::strerror(EBADF));
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&ss), &len);
        if (n >= 0) {
            auto from = from_sockaddr(ss);
            if (!from) continue;
            return Received{*from, std::min(static_cast<std::size_t>(n), buffer.size())};
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::monostate{};
        return std::string(std::strerror(errno));
    }
}

std::vector<bool> wait_readable(std::span<UdpSocket* const> sockets,
                                std::chrono::steady_clock::time_point until)
{
    std::vector<bool> ready(sockets.size(), false);
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!sockets[i] || sockets[i]->fd_ < 0) continue;
        fds.push_back(pollfd{sockets[i]->fd_, POLLIN, 0});
        index.push_back(i);
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return ready;
    int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 1, 500)));
    if (r <= 0) return ready;
    for (std::size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents & (POLLIN | POLLERR | POLLHUP)) ready[index[k]] = true;
    return ready;
}

struct DatagramBatch::Slots {
    std::size_t size = 0;
    // Slot i starts at i × stride: `size` rounded up to whole cache lines and
    // then 25 lines more. Slots a power of two apart (a 65,535-byte size is
    // nearly that) would put the first bytes of every datagram into the same
    // few cache sets, so a batch would push itself out of the cache before it
    // is decoded; 25 lines apart, a typical 1.5 KB datagram has sets of its own.
    std::size_t stride = 0;
    std::unique_ptr<std::uint8_t[]> bytes; // count × stride, left uninitialised
    std::vector<sockaddr_storage> names;
    std::vector<iovec> iov;
    std::vector<mmsghdr> msgs;
    std::vector<SockAddr> from;
};

DatagramBatch::DatagramBatch(std::size_t count, std::size_t size) : slots_(std::make_unique<Slots>())
{
    count = std::max<std::size_t>(count, 1);
    slots_->size = std::max<std::size_t>(size, 1);
    slots_->stride = (slots_->size + 63) / 64 * 64 + 25 * 64;
    slots_->bytes.reset(new std::uint8_t[count * slots_->stride]);
    slots_->names.resize(count);
    slots_->iov.resize(count);
    slots_->msgs.resize(count);
    slots_->from.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        slots_->iov[i] = {slots_->bytes.get() + i * slots_->stride, slots_->size};
        slots_->msgs[i] = {};
        slots_->msgs[i].msg_hdr.msg_iov = &slots_->iov[i];
        slots_->msgs[i].msg_hdr.msg_iovlen = 1;
    }
}

DatagramBatch::~DatagramBatch() = default;

std::span<const std::uint8_t> DatagramBatch::data(std::size_t i) const
{
    return {slots_->bytes.get() + i * slots_->stride,
            std::min<std::size_t>(slots_->msgs[i].msg_len, slots_->size)};
}

const SockAddr& DatagramBatch::from(std::size_t i) const
{
    return slots_->from[i];
}

std::size_t UdpSocket::receive_batch(DatagramBatch& batch, std::chrono::milliseconds slice)
{
    batch.held_ = 0;
    if (fd_ < 0) return 0;
    slice = std::clamp(slice, std::chrono::milliseconds(1), std::chrono::milliseconds(500));
    if (blocking_slice_ != slice) {
        // A blocking receive with a time-out waits and reads in one call.
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(slice.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>(slice.count() % 1000 * 1000);
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return 0;
        blocking_slice_ = slice;
    }
    auto& s = *batch.slots_;
    for (std::size_t i = 0; i < s.msgs.size(); ++i) {
        s.msgs[i].msg_hdr.msg_name = &s.names[i];
        s.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        s.msgs[i].msg_hdr.msg_flags = 0;
        s.msgs[i].msg_len = 0;
    }
    // MSG_WAITFORONE: block for the first datagram only.
    int n = ::recvmmsg(fd_, s.msgs.data(), static_cast<unsigned>(s.msgs.size()), MSG_WAITFORONE, nullptr);
    if (n <= 0) return 0;
    std::size_t held = 0;
    for (int i = 0; i < n; ++i) {
        auto from = from_sockaddr(s.names[static_cast<std::size_t>(i)]);
        if (!from) continue;
        if (held != static_cast<std::size_t>(i)) {
            // Close the gap of a datagram without an address (none in practice).
            std::memmove(s.bytes.get() + held * s.stride,
                         s.bytes.get() + static_cast<std::size_t>(i) * s.stride,
                         std::min<std::size_t>(s.msgs[static_cast<std::size_t>(i)].msg_len, s.size));
            s.msgs[held].msg_len = s.msgs[static_cast<std::size_t>(i)].msg_len;
        }
        s.from[held++] = *from;
    }
    batch.held_ = held;
    return held;
}

std::size_t UdpSocket::ask_receive_buffer(std::size_t bytes)
{
    if (fd_ < 0) return 0;
    int want = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
    // SO_RCVBUF is cut to net.core.rmem_max (212,992 bytes unless raised);
    // with CAP_NET_ADMIN (root) SO_RCVBUFFORCE is not.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t len = sizeof got;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0 || got <= 0) return 0;
    // Linux reports twice the size asked for: the other half is its own bookkeeping.
    return static_cast<std::size_t>(got) / 2;
}

std::optional<std::uint32_t> UdpSocket::drops() const
{
    if (fd_ < 0) return std::nullopt;
    std::uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof mem;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, mem, &len) != 0 || len <= SK_MEMINFO_DROPS * sizeof mem[0])
        return std::nullopt;
    return mem[SK_MEMINFO_DROPS];
}

std::uint16_t UdpSocket::local_port() const
{
    if (fd_ < 0) return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    auto a = from_sockaddr(ss);
    return a ? a->port : 0;
}

} // namespace platform
