// ICMP echo sockets for the scanner's ping: the unprivileged ICMP datagram
// socket (socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP), allowed when
// net.ipv4.ping_group_range covers one of our groups) or a raw ICMP socket
// (needs CAP_NET_RAW). Addresses are host-order IPv4 numbers.
//
// A socket belongs to one thread at a time; any number of threads may each
// open their own. Descriptors are close-on-exec, sends use MSG_NOSIGNAL.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class IcmpKind {
    Datagram, // the kernel fills in the identifier and checksum; gives ICMP only
    Raw,      // we build the whole ICMP message; gives the IP header too
};

class IcmpSocket {
public:
    // Opens and prepares a socket of the kind (TTL and receive time stamps
    // asked for; a datagram socket bound so that its identifier is known).
    // None with the strerror text in `error` when the system refuses.
    static std::optional<IcmpSocket> open(IcmpKind kind, std::string* error = nullptr);

    IcmpSocket(IcmpSocket&& other) noexcept;
    IcmpSocket& operator=(IcmpSocket&& other) noexcept;
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;
    ~IcmpSocket();

    IcmpKind kind() const { return kind_; }
    // The echo identifier the kernel puts into our requests on a datagram
    // socket (its local "port"); 0 for a raw socket, whose caller chooses.
    std::uint16_t kernel_identifier() const { return identifier_; }

    // Raw sockets only: lets only echo replies with this identifier reach
    // the socket (a socket filter), so that a probe does not wade through,
    // or lose its reply behind, the replies of every other probe of the
    // host. Replies are still checked in full by the caller. False when the
    // filter could not be attached.
    bool only_identifier(std::uint16_t id);

    // Sends one ICMP message to ip. Gives the wall-clock send time in
    // nanoseconds since the epoch (the clock of the receive time stamps), or
    // none when the send failed.
    std::optional<std::int64_t> send(std::uint32_t ip, std::span<const std::uint8_t> message);

    struct Received {
        std::uint32_t from = 0;
        std::vector<std::uint8_t> bytes; // ICMP message (datagram) or IP packet (raw)
        std::optional<int> ttl;          // IP_RECVTTL
        std::int64_t received_ns = 0;    // kernel time stamp, else the time it was read
    };
    // Waits for the next datagram until `until`, in poll() slices of at most
    // 500 ms; after `until` it still hands out what is already queued. None
    // when nothing more came.
    std::optional<Received> receive(std::chrono::steady_clock::time_point until);

private:
    IcmpSocket(int fd, IcmpKind kind, std::uint16_t identifier)
        : fd_(fd), kind_(kind), identifier_(identifier)
    {
    }
    int fd_ = -1;
    IcmpKind kind_ = IcmpKind::Datagram;
    std::uint16_t identifier_ = 0;
};

// The wall clock in nanoseconds, as the send and receive times above.
std::int64_t wall_ns();

} // namespace platform
