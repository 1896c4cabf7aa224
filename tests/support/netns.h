// A small LAN of network namespaces for end-to-end tests.
//
// Layout of one Lan (subnet S, default 77):
//
//   this process's netns            bridge netns "otn<T>x<k>br"           peer netns "otn<T>x<k>p<i>"
//   ot<pid>s<k> 10.S.0.1/24 <-veth-> bs --[br0]-- b<i> <-----veth------> eth0 10.S.0.(10+i)/24
//
// Namespace names are global to the machine (/run/netns), while pids repeat
// across pid namespaces: every name carries the token T of the process that
// made it, six random letters taken once per process, so tests may run in
// parallel (ctest -j) in whatever pid namespace. The process holds a lock
// on OWNER_DIR/T for as long as it lives; at construction, namespaces whose
// token's lock nobody holds any more are removed. The destructor kills and
// reaps the daemons it started and deletes every namespace, also when a test
// failed.
//
// Call enter_private_netns() from main() or a fixture before any thread starts:
// namespaces belong to the calling thread, and everything the code under test
// sends must stay inside the namespaces the test made. Lan calls it itself.
#pragma once

#include "platform/process.h"
#include "support/run.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testnet {

// Moves the calling process into a fresh network namespace with `lo` up and a
// private mount namespace whose /sys shows that network namespace (so
// /sys/class/net lists our own interfaces). Idempotent; false on failure.
bool enter_private_netns();

// Makes `dig` and the resolver of this process and its children ask `ip`:
// a private mount namespace with a resolv.conf naming only that server bound
// over /etc/resolv.conf.
bool use_resolver(const std::string& ip);
// The same with the whole text of resolv.conf (several servers, options).
// Affects the calling thread and the threads it starts afterwards.
bool use_resolv_conf(const std::string& text);

// Runs a program (absolute path or a name found in PATH by `ip netns exec`)
// to completion in the network namespace `ns`; gives its exit code, or -1.
int run_in_netns(const std::string& ns, const std::vector<std::string>& argv);

// Where the owners' lock files lie, one per token.
inline constexpr const char* OWNER_DIR = "/run/otn-owners";

// A token for namespace names and the lock that says its owner lives: a new
// lock file OWNER_DIR/<token>, held (flock) until release() or destruction.
// Each process has one for its Lans; a test may make more to play another run.
class NamespaceOwner {
public:
    NamespaceOwner();
    ~NamespaceOwner();
    NamespaceOwner(const NamespaceOwner&) = delete;
    NamespaceOwner& operator=(const NamespaceOwner&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& token() const { return token_; }
    // "otn<token>x": names that start so are this owner's.
    std::string prefix() const;
    // Lets go of the lock and leaves the lock file, as an owner that ends
    // does (the destructor too): the next sweep removes the file with
    // whatever namespaces still carry the token.
    void release();

private:
    std::string token_;
    int fd_ = -1;
};

class Lan {
public:
    explicit Lan(int peers, int subnet = 77);
    ~Lan();
    Lan(const Lan&) = delete;
    Lan& operator=(const Lan&) = delete;

    // 10.S.0.1, on this process's own network namespace.
    std::string self_ip() const;
    // The name of this process's veth into the bridge.
    std::string self_if() const { return self_if_; }
    // 10.S.0.(10+i).
    std::string peer_ip(int i) const;
    // The peer's interface is always called eth0.
    std::string peer_ns(int i) const;
    // The peer's eth0 hardware address, upper case ("0A:1B:...").
    std::string peer_mac(int i) const;
    int peers() const { return peers_; }

    // Adds another address (with or without "/prefix"; /24 when missing) to peer i's eth0.
    bool add_address(int i, const std::string& ip);
    // Runs argv to completion inside peer i's namespace; gives the exit code (-1: not run / timed out).
    int run_in(int i, std::vector<std::string> argv);
    // Like run_in, with the whole result (output, timeout); the default deadline fits a loaded machine.
    platform::RunResult exec_in(int i, std::vector<std::string> argv,
                                std::chrono::milliseconds deadline = testsupport::CHILD_LIMIT);
    // Starts a background daemon in peer i's namespace; killed and reaped at teardown. -1 on failure.
    pid_t spawn_in(int i, std::vector<std::string> argv);
    // Stops a daemon of spawn_in now (SIGTERM to its group, SIGKILL to the group when it or
    // a process it forked still runs after `grace`) and reaps it. A daemon that writes out
    // what it holds as it ends (an exporter flushing its flow cache, a collector writing its
    // file) gets a grace as long as a loaded machine needs.
    void stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(1));
    // The peer keeps answering ARP but no longer answers ping.
    void set_silent(int i);
    // Takes peer i's eth0 down (ARP and everything else stop).
    void set_down(int i);

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }

    // Every namespace this Lan made (bridge first).
    std::vector<std::string> namespaces() const;
    // A name for a namespace the test makes itself beside this Lan's:
    // unique to this Lan, and removed like the Lan's own once this process
    // is gone. `suffix` is short letters and digits ("far").
    std::string ns_name(const std::string& suffix) const { return prefix_ + suffix; }

private:
    bool ip(const std::vector<std::string>& args);
    void fail(const std::string& what);

    int peers_ = 0;
    int subnet_ = 77;
    std::string prefix_;
    std::string bridge_ns_;
    std::string self_if_;
    std::vector<std::string> created_;
    std::vector<pid_t> daemons_;
    std::string error_;
};

// Removes what owners that are gone left behind: for each lock file in
// OWNER_DIR that no one holds, the namespaces "otn<token>x..." of its token
// and then the file. A name without a lock file is left alone: nobody can
// tell its owner from another run's that picked the same token since.
void remove_stale_namespaces();

// Sends `count` broadcast Ethernet frames of `size` bytes (header included)
// out of `iface` through a packet socket: no address, route or neighbour
// is needed, so every frame reaches the interface and every capture on it.
// They carry the local experimental EtherType FLOOD_TYPE; false when the
// socket cannot be made or a send fails. With `per_second` the frames leave
// at that steady rate (frame i at i / per_second after the first; a sender
// that fell behind catches up), so they are count / per_second seconds of
// traffic; without, as fast as the socket takes them.
inline constexpr std::uint16_t FLOOD_TYPE = 0x88B5;
bool flood_frames(const std::string& iface, std::size_t count, std::size_t size = 1400,
                  std::size_t per_second = 0);

} // namespace testnet
