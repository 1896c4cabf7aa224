#include "platform/icmp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::int64_t wall_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

void fail(std::string* error, int err)
{
    if (error) *error = std::strerror(err);
}

} // namespace

std::optional<IcmpSocket> IcmpSocket::open(IcmpKind kind, std::string* error)
{
    const int type = kind == IcmpKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) {
        fail(error, errno);
        return std::nullopt;
    }
    IcmpSocket s(fd, kind, 0);
    int one = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    if (kind == IcmpKind::Raw) {
        // A raw ICMP socket sees every ICMP packet of the host; let only echo
        // replies through to us.
        icmp_filter filter{};
        filter.data = ~(1u << ICMP_ECHOREPLY);
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter); // an optimisation only
        return s;
    }
    // Binding a datagram ICMP socket makes the kernel choose its identifier
    // now, so that replies can be matched against it.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        fail(error, errno);
        return std::nullopt;
    }
    s.identifier_ = ntohs(sa.sin_port);
    return s;
}

IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(other.fd_), kind_(other.kind_), identifier_(other.identifier_)
{
    other.fd_ = -1;
}

IcmpSocket& IcmpSocket::operator=(IcmpSocket&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        kind_ = other.kind_;
        identifier_ = other.identifier_;
        other.fd_ = -1;
    }
    return *this;
}

IcmpSocket::~IcmpSocket()
{
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpSocket::only_identifier(std::uint16_t id)
{
    if (kind_ != IcmpKind::Raw) return false;
    // Classic BPF over the IPv4 packet: X = header length, then the ICMP
    // identifier at X+4 and the type at X must be ours and "echo reply".
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 3),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) return false;
    // What came in before the filter (other probes' replies) could fill the
    // receive buffer and push out our own reply: drop it.
    std::uint8_t junk[64];
    while (::recv(fd_, junk, sizeof junk, MSG_DONTWAIT | MSG_TRUNC) >= 0) {}
    return true;
}

std::optional<std::int64_t> IcmpSocket::send(std::uint32_t ip, std::span<const std::uint8_t> message)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    const std::int64_t at = wall_ns();
    ssize_t n;
    do {
        n = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) != message.size()) return std::nullopt;
    return at;
}

std::optional<IcmpSocket::Received> IcmpSocket::receive(std::chrono::steady_clock::time_point until)
{
    using Clock = std::chrono::steady_clock;
    int errors = 0;
    // A poll slice that ends with nothing readable needs no read before the
    // next slice: a silent address costs one call per slice, not two.
    bool read = true;
    for (;;) {
        if (!read) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            read = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 500))) != 0;
            continue;
        }
        std::uint8_t buf[1536];
        alignas(cmsghdr) std::uint8_t control[256];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n >= 0) {
            Received r;
            r.from = ntohl(from.sin_addr.s_addr);
            // A datagram longer than the buffer is cut (MSG_TRUNC): the
            // parser sees only what is here and checks every length.
            r.bytes.assign(buf, buf + std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf));
            r.received_ns = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                    c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int ttl = 0;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    r.ttl = ttl;
                } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS &&
                           c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    r.received_ns = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                }
            }
            if (r.received_ns == 0) r.received_ns = wall_ns();
            return r;
        }
        if (errno == EINTR) continue;
        // EAGAIN: nothing queued. Another error (an ICMP error reported on
        // the socket) is consumed by the read and the wait goes on; one that
        // keeps coming ends the wait.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (++errors > 16) return std::nullopt;
            continue;
        }
        read = false;
    }
}

} // namespace platform
