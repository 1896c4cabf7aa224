// A blocking TCP client connection with deadlines, for protocol clients that
// run on their own background thread (the MQTT sender).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/udp.h"

namespace platform {

class TcpClient {
public:
    using Clock = std::chrono::steady_clock;

    TcpClient() = default;
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept;
    TcpClient& operator=(TcpClient&& other) noexcept;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Resolves `host` (an address literal needs no lookup) and connects to each
    // resolved address in turn, each attempt bounded by `timeout` and by
    // `deadline`. Errors: "{host}: {resolver text}", "{host}: not found", or
    // "{address}: {strerror}" of the first address that failed (IPv6 in brackets).
    std::optional<std::string> connect(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout, Clock::time_point deadline);

    // Connects to one numeric address, bounded by `timeout` and `deadline`.
    // Gives the system's error text alone ("Connection refused"; a time-out
    // gives the text of ETIMEDOUT).
    std::optional<std::string> connect_to(const SockAddr& to, std::chrono::milliseconds timeout,
                                          Clock::time_point deadline);

    // Writes all bytes; each wait for the socket is bounded by `timeout` and
    // `deadline`. Gives the error text ("timed out", strerror).
    std::optional<std::string> write_all(std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout, Clock::time_point deadline);
    // Fills `out` completely; "connection closed" at end of stream.
    std::optional<std::string> read_exact(std::span<std::uint8_t> out, std::chrono::milliseconds timeout,
                                          Clock::time_point deadline);

    // Reads what is there, at most out.size() bytes, waiting at most `timeout`
    // and until `deadline`: the number of bytes read (0 at end of stream), or
    // the error text ("timed out" when the time ran out).
    std::variant<std::size_t, std::string>
    read_some(std::span<std::uint8_t> out, std::chrono::milliseconds timeout, Clock::time_point deadline);

    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace platform
