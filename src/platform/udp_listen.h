// A UDP socket that listens on a port of every local address, for the flow
// collectors: one dual-stack socket on [::] (IPV6_V6ONLY off) takes IPv4 and
// IPv6 senders alike; IPv4 senders then arrive as IPv4-mapped addresses. On a
// system without IPv6 the socket is bound to 0.0.0.0 instead.
//
// Bound on the GUI thread, then moved to one collector thread, which alone
// receives on it. Close-on-exec.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace platform {

class UdpListener {
public:
    // Binds `port` (0: a port the system picks). The error is the system's text
    // ("Address already in use").
    static std::variant<UdpListener, std::string> bind_any(std::uint16_t port);

    UdpListener(UdpListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
    UdpListener& operator=(UdpListener&& o) noexcept;
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;
    ~UdpListener();

    // The sender of a datagram: 16 address bytes (an IPv4 sender of the IPv4
    // fallback socket in the first four, `v6` false) and its port.
    struct From {
        bool v6 = false;
        std::array<std::uint8_t, 16> addr{};
        std::uint16_t port = 0;
    };
    struct Datagram {
        std::size_t size = 0; // bytes written to the buffer
        From from;
    };
    // Waits at most `wait` for one datagram and copies it into `buffer`
    // (a longer one is cut). None on time-out or a receive error.
    std::optional<Datagram> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait);

    // The bound port.
    std::uint16_t port() const { return port_; }

private:
    UdpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace platform
