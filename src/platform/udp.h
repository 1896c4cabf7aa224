// IP socket addresses (IPv4 or IPv6) and a UDP socket with bounded waits, for
// the protocol clients that run on background threads (SSDP, SNMP).
// Every descriptor is close-on-exec; every send uses MSG_NOSIGNAL.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// An IPv4 or IPv6 address in network byte order (an IPv4 address in the
// first four bytes, the rest zero).
struct IpAddr {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    static IpAddr v4(std::uint32_t host_order);
    // Numeric text only ("10.0.0.1", "fe80::1"); no names, no brackets, no blanks.
    static std::optional<IpAddr> parse(std::string_view text);
    // The IPv4 address in host order; none for IPv6.
    std::optional<std::uint32_t> ipv4() const;
    // Dotted decimal or the compressed IPv6 form.
    std::string text() const;
    bool operator==(const IpAddr&) const = default;
};

struct SockAddr {
    IpAddr ip;
    std::uint16_t port = 0;
    // "10.0.0.1:80", "[fe80::1]:80".
    std::string text() const;
    bool operator==(const SockAddr&) const = default;
};

// Receive buffers for UdpSocket::receive_batch, allocated once: `count`
// datagrams of at most `size` bytes each (a longer one is cut). Memory is
// only touched where datagrams land.
class DatagramBatch {
public:
    DatagramBatch(std::size_t count, std::size_t size);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // The datagrams of the last receive_batch.
    std::size_t size() const { return held_; }
    std::span<const std::uint8_t> data(std::size_t i) const;
    const SockAddr& from(std::size_t i) const;

private:
    friend class UdpSocket;
    struct Slots;
    std::unique_ptr<Slots> slots_;
    std::size_t held_ = 0;
};

class UdpSocket {
public:
    // A socket bound to the wildcard address of the family (port 0: ephemeral).
    // Gives the system's error text on failure.
    static std::variant<UdpSocket, std::string> open(bool v6, std::uint16_t port = 0);
    // A listener on every local address: [::] with IPV6_V6ONLY off, so IPv4
    // and IPv6 senders arrive on one socket (IPv4 ones as IPv4 addresses);
    // on a system without IPv6, 0.0.0.0. Gives the system's error text.
    static std::variant<UdpSocket, std::string> open_dual(std::uint16_t port);

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // One datagram; none on success, else the system's error text.
    std::optional<std::string> send_to(const SockAddr& to, std::span<const std::uint8_t> data);

    struct Datagram {
        SockAddr from;
        std::vector<std::uint8_t> data;
    };
    // The next datagram of at most `max` bytes (longer ones are cut), waiting
    // at most until `until`. None when the time ran out or on an error.
    std::optional<Datagram> receive(std::chrono::steady_clock::time_point until, std::size_t max);
    // The same into the caller's buffer (a longer datagram is cut): its
    // sender and the bytes written. For receive loops that allocate nothing.
    std::optional<std::pair<SockAddr, std::size_t>> receive_into(std::span<std::uint8_t> buffer,
                                                                 std::chrono::steady_clock::time_point until);

    // Connects the socket: sends go to `to`, the kernel drops datagrams from
    // anyone else, and an ICMP refusal comes back as an error of try_receive.
    // None on success, else the system's error text.
    std::optional<std::string> connect(const SockAddr& to);
    // One datagram on a connected socket; none on success, else the error text.
    std::optional<std::string> send(std::span<const std::uint8_t> data);
    // For datagrams to an IPv4 multicast group: leave from the interface
    // that holds the local address `local_ip` (host order) with the given
    // hop limit. False when the system refuses.
    bool set_multicast_v4(std::uint32_t local_ip, int ttl);

    // A datagram waiting now, without blocking: its sender and size (a longer
    // one is cut to the buffer).
    struct Received {
        SockAddr from;
        std::size_t size = 0;
    };
    // Nothing waiting (std::monostate), a datagram, or the system's error
    // text (a connected socket's ICMP refusal, a closed socket).
    std::variant<std::monostate, Received, std::string> try_receive(std::span<std::uint8_t> buffer);

    // For a receive loop on its own thread: waits up to `slice` for a first
    // datagram, then takes every datagram already waiting, up to the batch's
    // count, in one system call. Gives how many (0: the slice ran out, or an
    // error). From the first call on, the socket's receives block (up to
    // `slice`) instead of returning at once.
    std::size_t receive_batch(DatagramBatch& batch, std::chrono::milliseconds slice);

    // Asks for a receive buffer of `bytes` (as a busy collector needs) and
    // gives what the system granted, which its limit (net.core.rmem_max)
    // may make less for a process without CAP_NET_ADMIN; 0 when it cannot
    // tell.
    std::size_t ask_receive_buffer(std::size_t bytes);

    // Datagrams the system dropped for this socket since it was opened, for
    // any cause: its receive buffer being full (the usual one), a bad
    // checksum, a socket filter, memory pressure. None when the system
    // cannot tell.
    std::optional<std::uint32_t> drops() const;

    // The local port the socket is bound to; 0 when unknown.
    std::uint16_t local_port() const;
    bool is_open() const { return fd_ >= 0; }

private:
    friend std::vector<bool> wait_readable(std::span<UdpSocket* const> sockets,
                                           std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    std::chrono::milliseconds blocking_slice_{
        0}; // receive_batch's wait as set on the socket; 0: not blocking
};

// Waits until one of the sockets has a datagram or an error waiting, or
// until `until`, in one poll of at most 500 ms: which sockets are ready (all
// false when the slice or the time ran out). Null entries and closed sockets
// are never ready.
std::vector<bool> wait_readable(std::span<UdpSocket* const> sockets,
                                std::chrono::steady_clock::time_point until);

} // namespace platform
