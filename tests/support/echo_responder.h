// An ICMP echo responder of our own, run by a thread of the test process
// inside a peer's network namespace whose kernel no longer answers ping
// (Lan::set_silent). It stands in for what the kernel cannot be made to do
// here: answer late (no netem qdisc on these machines) or send forged replies
// (a wrong identifier, sequence or source) before, or instead of, the real one.
// Between requests it sleeps in 500 ms slices: it runs in the process whose
// CPU the sweep benchmarks count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace testnet {

class EchoResponder {
public:
    enum class Mode {
        Delayed,         // the true reply after `delay`
        Decoys,          // replies with a wrong identifier, sequence and source only
        DecoysThenReply, // those, then the true reply with TTL `ttl`
    };
    // `netns`: the peer's namespace; `decoy_source`: a second address of the
    // peer that forged replies come from.
    EchoResponder(std::string netns, std::string decoy_source);
    ~EchoResponder();
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    // True once the sockets are open (waits as long as a loaded machine may need).
    bool ready();

    std::atomic<Mode> mode{Mode::Delayed};
    std::atomic<int> delay_ms{20};
    std::atomic<int> ttl{77};
    std::atomic<int> requests{0}; // echo requests seen

private:
    void serve();

    std::string netns_, decoy_source_;
    std::atomic<int> state_{0}; // 0 starting, 1 serving, -1 failed
    std::atomic<bool> stop_{false};
    int wake_ = -1; // eventfd: the destructor's stop reaches the thread at once
    std::thread thread_;
};

} // namespace testnet
