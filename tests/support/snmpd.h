// net-snmp's agent (snmpd) as a router inside a peer namespace of a Lan: its
// own configuration (no system config, no SMUX listener), one UDP address,
// a read community and a system name. The Lan kills and reaps it at teardown.
#pragma once

#include "support/netns.h"

#include <string>

namespace testnet {

class Snmpd {
public:
    // Starts snmpd in peer i's namespace on the peer's address and `port`.
    Snmpd(Lan& lan, int peer, int port, const std::string& sys_name, const std::string& community = "public");
    ~Snmpd();
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;

    // Polls with snmpget from this namespace until the agent answers; false after 90 s.
    bool wait_ready();
    bool ok() const { return pid_ > 0; }
    std::string address() const { return ip_ + ":" + std::to_string(port_); }

private:
    std::string ip_;
    int port_ = 161;
    std::string community_;
    std::string dir_;
    int pid_ = -1;
};

} // namespace testnet
