// Packet capture for the traffic monitor and the --capture report: frames of
// one interface, handed to a callback in arrival order.
//
// On Linux the packet filter is an AF_PACKET socket with a TPACKET_V3 ring
// (platform/packet.h). A Bpf is used by one thread at a time; the monitor's
// capture thread takes it over. Dropping it closes the socket, which also
// ends promiscuous mode.
#pragma once

#include "platform/admin.h"
#include "platform/packet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace traffic::bpf {

using FrameFn = platform::packet::FrameFn;

class Bpf {
public:
    // Binds a capture to the interface; promiscuous when asked. Gives the open
    // capture or an error text such as
    // "packet socket: Operation not permitted (os error 1)" or
    // "eth9: No such device (os error 19)".
    static std::variant<Bpf, std::string> open_with(const std::string& iface, bool promiscuous);

    // One read: waits at most about 0.5 s, then calls `fn` for every frame
    // captured since the last read (views valid during the call only). Gives
    // the bare OS error text when the capture failed, e.g. the interface went away.
    std::optional<std::string> read(const FrameFn& fn);

    // Frames the kernel lost since the capture was opened because its ring
    // was full (the reader fell behind): never handed to a read. The kernel
    // restarts its own count at every look, so the sum is kept here.
    std::uint64_t dropped();

    // The link type handed to the parser with every frame: 1 Ethernet (and
    // loopback), 12 raw IP; others parse nothing.
    std::uint32_t dlt = 0;

private:
    std::unique_ptr<platform::packet::Capture> cap_;
    std::uint64_t dropped_ = 0;
};

// Whether this process may capture at all (a packet socket can be made).
bool have_access();

// "<what>: <system text of errno> (os error <n>)"; call it right after the
// failing system call.
std::string err(const std::string& what);

// [SECTION] Capture rights setup
//
// Linux keeps packet sockets to processes with CAP_NET_RAW. The setup gives
// our own executable that capability as a file capability; the kernel grants
// it at the next start of the program. The undo removes it again.

// The command that sets (or, for the undo, removes) the capability of `exe`,
// a name of the held file (platform::admin::HeldFile::proc_path).
std::vector<std::string> setup_command(const std::string& exe, bool undo);

// The command run with administrator rights: as it is when we are root,
// else through pkexec (absolute paths, an argument vector, no shell).
std::vector<std::string> admin_argv(const std::vector<std::string>& command, bool as_root,
                                    const std::string& pkexec = platform::admin::PKEXEC);

// Runs an administrator command and waits (pkexec may wait for a password).
// Gives the error text on failure: why it could not start, else its trimmed
// error output, else its exit status.
std::optional<std::string> run_admin(const std::vector<std::string>& argv);

} // namespace traffic::bpf
