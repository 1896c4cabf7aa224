#include "support/snmpd.h"

#include "platform/process.h"
#include "support/temp_home.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace testnet {

Snmpd::Snmpd(Lan& lan, int peer, int port, const std::string& sys_name, const std::string& community)
    : ip_(lan.peer_ip(peer)), port_(port), community_(community)
{
    dir_ = testsupport::make_temp_folder("ombrix-snmpd").string();
    {
        std::ofstream f(dir_ + "/snmpd.conf");
        f << "agentAddress udp:" << ip_ << ":" << port_ << "\n"
          << "rocommunity " << community << "\n"
          << "sysName " << sys_name << "\n"
          << "sysDescr Test router of " << sys_name << "\n"
          << "sysLocation lab\n"
          << "sysContact nobody\n";
    }
    // -f: stays in front, so the Lan's pid is the agent's; -C: no system config;
    // -I -smux: no SMUX listener on *:199; -Ln: no log.
    pid_ = lan.spawn_in(peer, {"/usr/sbin/snmpd", "-f", "-C", "-c", dir_ + "/snmpd.conf", "-I", "-smux",
                               "-Ln", "-p", dir_ + "/snmpd.pid"});
}

Snmpd::~Snmpd()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool Snmpd::wait_ready()
{
    if (pid_ <= 0) return false;
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(10);
    // By time, not by tries: a refused request fails at once, a lost one after 1 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        auto r = platform::run({"/usr/bin/snmpget", "-v2c", "-c" + community_, "-On", "-r0", "-t1", address(),
                                "1.3.6.1.2.1.1.5.0"},
                               o);
        if (r.exit_code == 0 && r.output.find("STRING") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

} // namespace testnet
