// A thread of the test process that lives in a peer's network namespace and
// plays two services there: TCP listeners on given ports (every connection is
// accepted and closed) and, when a name list is given, a NetBIOS name service
// on UDP 137 that answers node-status queries. Between requests it sleeps in
// 500 ms slices: it runs in the process whose CPU the sweep benchmarks count.
#pragma once

#include "scanner/netbios.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace scantest {

class PeerServer {
public:
    PeerServer(std::string netns, std::vector<std::uint16_t> tcp_ports,
               std::vector<netbios::Name> netbios_names = {});
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // True once every socket is bound (waits up to 5 s); false when that failed.
    bool ready();

private:
    void serve();

    std::string netns_;
    std::vector<std::uint16_t> tcp_ports_;
    std::vector<netbios::Name> names_;
    std::atomic<int> state_{0}; // 0 starting, 1 serving, -1 failed
    std::atomic<bool> stop_{false};
    int wake_ = -1; // eventfd: the destructor's stop reaches the thread at once
    std::thread thread_;
};

inline PeerServer::PeerServer(std::string netns, std::vector<std::uint16_t> tcp_ports,
                              std::vector<netbios::Name> names)
    : netns_(std::move(netns)), tcp_ports_(std::move(tcp_ports)), names_(std::move(names))
{
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
}

inline PeerServer::~PeerServer()
{
    stop_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

inline bool PeerServer::ready()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state_ == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return state_ == 1;
}

inline void PeerServer::serve()
{
    // Network namespaces belong to threads: only this one moves.
    int ns = ::open(("/run/netns/" + netns_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
        if (ns >= 0) ::close(ns);
        state_ = -1;
        return;
    }
    ::close(ns);

    std::vector<pollfd> fds;
    auto bind_any = [&](int type, std::uint16_t port) {
        int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            (type == SOCK_STREAM && ::listen(s, 64) != 0))
            return false;
        fds.push_back({s, POLLIN, 0});
        return true;
    };
    bool ok = true;
    for (auto p : tcp_ports_) ok = ok && bind_any(SOCK_STREAM, p);
    const std::size_t udp_index = fds.size();
    if (!names_.empty()) ok = ok && bind_any(SOCK_DGRAM, netbios::PORT);
    const std::size_t wake_index = fds.size();
    ok = ok && wake_ >= 0;
    fds.push_back({wake_, POLLIN, 0});
    state_ = ok ? 1 : -1;

    while (ok && !stop_) {
        if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
        for (std::size_t i = 0; i < wake_index; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            if (i < udp_index) {
                int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c);
                continue;
            }
            std::uint8_t buf[576];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12) continue;
            auto id = static_cast<std::uint16_t>((buf[0] << 8) | buf[1]);
            auto answer = netbios::node_status_answer(id, names_);
            ::sendto(fds[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    fds.pop_back(); // the eventfd is the destructor's to close
    for (auto& p : fds) ::close(p.fd);
}

} // namespace scantest
