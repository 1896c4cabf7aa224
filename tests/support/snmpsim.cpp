#include "support/snmpsim.h"

#include "platform/process.h"
#include "support/temp_home.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testnet {

namespace {

std::vector<unsigned long> components(const std::string& oid)
{
    std::vector<unsigned long> out;
    std::stringstream in(oid);
    for (std::string part; std::getline(in, part, '.');)
        if (!part.empty()) out.push_back(std::stoul(part));
    return out;
}

} // namespace

std::string SnmpSim::snmprec(std::vector<SnmpRow> rows)
{
    std::sort(rows.begin(), rows.end(),
              [](const SnmpRow& a, const SnmpRow& b) { return components(a.oid) < components(b.oid); });
    std::string out;
    for (const auto& r : rows) out += r.oid + "|" + r.type + "|" + r.value + "\n";
    return out;
}

SnmpSim::SnmpSim(const std::string& ip, int port, std::vector<SnmpRow> rows, const std::string& ns,
                 bool keep_order)
    : ip_(ip), port_(port), ns_(ns)
{
    dir_ = testsupport::make_temp_folder("ombrix-snmpsim").string(); // 0755: the simulator reads it as nobody
    if (!rows.empty()) first_oid_ = rows.front().oid;
    {
        std::ofstream f(dir_ + "/public.snmprec");
        if (keep_order)
            for (const auto& r : rows) f << r.oid << "|" << r.type << "|" << r.value << "\n";
        else
            f << snmprec(std::move(rows));
    }
    ::chmod((dir_ + "/public.snmprec").c_str(), 0644);

    std::vector<std::string> argv;
    if (!ns_.empty()) argv = {"/usr/sbin/ip", "netns", "exec", ns_};
    // A test that is killed (a ctest time-out) runs no destructor; the
    // simulator then ends by itself after a generous limit rather than stay.
    for (const std::string& a :
         {std::string("/usr/bin/timeout"), std::string("-s"), std::string("KILL"), std::string("900")})
        argv.push_back(a);
    for (const std::string& a :
         {std::string("/usr/bin/snmpsimd"), "--data-dir=" + dir_,
          "--agent-udpv4-endpoint=" + ip_ + ":" + std::to_string(port_), std::string("--process-user=nobody"),
          std::string("--process-group=nogroup")})
        argv.push_back(a);
    std::vector<char*> cargs;
    for (auto& s : argv) cargs.push_back(s.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, cargs.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
}

SnmpSim::~SnmpSim()
{
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool SnmpSim::wait_ready()
{
    if (pid_ <= 0) return false;
    std::vector<std::string> argv;
    if (!ns_.empty()) argv = {"/usr/sbin/ip", "netns", "exec", ns_};
    for (auto a : {std::string("/usr/bin/snmpgetnext"), std::string("-v2c"), std::string("-cpublic"),
                   std::string("-On"), std::string("-r0"), std::string("-t1"),
                   ip_ + ":" + std::to_string(port_), std::string("1.3")})
        argv.push_back(a);
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(10);
    // By time, not by tries: a refused request fails at once, a lost one after
    // 1 s, and the simulator (Python) may take many seconds to start when the
    // machine is busy.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        auto r = platform::run(argv, o);
        if (r.exit_code == 0 && r.output.find('=') != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string mac_oid(const std::string& mac)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < mac.size() + 1; i += 3) {
        if (!out.empty()) out += ".";
        out += std::to_string(std::stoul(mac.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string mac_hex(const std::string& mac)
{
    std::string out;
    for (char c : mac)
        if (c != ':') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string hex_bytes(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
    return out;
}

} // namespace testnet
