#include "platform/tool_programs.h"

#include "platform/lsof.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::tools {

namespace {

bool executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A file that may stand for a program: a regular file with an execute bit
// (what a root shell would run), following links.
bool program_file(const std::string& path, struct stat& st)
{
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Why a program file may not run with rights: none when root owns it and
// only its owner may write it. Anyone else who may change it could put
// their own code in the place of a program the administrator runs.
std::optional<Refusal> system_file(const struct stat& st)
{
    if (st.st_uid != 0) return Refusal::NotOwnedByRoot;
    if ((st.st_mode & S_IWOTH) != 0) return Refusal::WritableByAll;
    if ((st.st_mode & S_IWGRP) != 0) return Refusal::WritableByGroup;
    return std::nullopt;
}

// The look-up's result for one program file.
AdminProgram judged(std::string path, const struct stat& st)
{
    if (const auto why = system_file(st)) return {AdminProgram::Status::Refused, std::move(path), *why};
    return {AdminProgram::Status::Found, std::move(path)};
}

constexpr std::string_view SYSTEM_DIRS[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

Command cmd(std::string name, std::vector<std::string> args, bool admin = false)
{
    return Command{std::move(name), std::move(args), admin, false};
}

} // namespace

std::optional<std::string> find_program(std::string_view name)
{
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::string p(name);
        if (executable_file(p)) return p;
        return std::nullopt;
    }
    std::string dirs;
    if (const char* path = std::getenv("PATH")) dirs = path;
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Only absolute directories: an empty or relative entry of PATH would
        // run a program from whatever folder we were started in.
        if (!dir.empty() && dir[0] == '/') {
            std::string p = dir + "/" + std::string(name);
            if (executable_file(p)) return p;
        }
        start = end + 1;
    }
    return std::nullopt;
}

AdminProgram find_admin_program(std::string_view name)
{
    if (name.empty()) return {};
    struct stat st {};
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        std::string p(name);
        const bool in_system_dir = std::find(std::begin(SYSTEM_DIRS), std::end(SYSTEM_DIRS),
                                             name.substr(0, slash)) != std::end(SYSTEM_DIRS);
        if (!program_file(p, st)) return {};
        if (!in_system_dir)
            return {AdminProgram::Status::Refused, std::move(p), Refusal::OutsideSystemFolders};
        return judged(std::move(p), st);
    }
    for (const std::string_view dir : SYSTEM_DIRS) {
        std::string p = std::string(dir) + "/" + std::string(name);
        if (program_file(p, st)) return judged(std::move(p), st);
    }
    return {};
}

bool is_root()
{
    return ::geteuid() == 0;
}

std::string user_name()
{
    const passwd* pw = ::getpwuid(::getuid());
    if (pw == nullptr || pw->pw_name == nullptr || *pw->pw_name == '\0') return "nobody";
    return pw->pw_name;
}

std::optional<std::vector<std::string>> argv_of(const Command& c, bool as_root, Blocked* blocked)
{
    std::string path;
    // As root the program runs with rights even when the command does not
    // ask for them: the same rule for all, so nmap -F never runs a file that
    // nmap -O refuses, nor one that comes first in PATH.
    if (c.admin || as_root) {
        AdminProgram found = find_admin_program(c.name);
        if (!found.found()) {
            if (blocked) *blocked = {c.name, std::move(found)};
            return std::nullopt;
        }
        path = std::move(found.path);
    } else if (auto at = find_program(c.name)) {
        path = std::move(*at);
    } else {
        if (blocked) *blocked = {c.name, {}};
        return std::nullopt;
    }
    std::vector<std::string> argv;
    if (c.admin && !c.check && !as_root) {
        AdminProgram pkexec = find_admin_program(PKEXEC);
        if (!pkexec.found()) {
            if (blocked) *blocked = {"pkexec", std::move(pkexec)};
            return std::nullopt;
        }
        argv.push_back(std::move(pkexec.path));
    }
    argv.push_back(std::move(path));
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return argv;
}

std::optional<std::vector<std::string>> argv_of(const Command& c, Blocked* blocked)
{
    return argv_of(c, is_root(), blocked);
}

Command nmap_fast(const std::string& target)
{
    return cmd("nmap", {"-F", "--", target});
}

Command nmap_services(const std::string& ports, const std::string& target)
{
    return cmd("nmap", {"-sV", "-p", ports, "--", target});
}

Command nmap_os(const std::string& target)
{
    return cmd("nmap", {"-O", "--", target}, true);
}

Command connections(std::size_t mode)
{
    switch (mode) {
    // lsof names the program of every socket; -b keeps it from kernel
    // calls that can block, -w from the warnings that -b brings.
    case 0:
        return cmd(LSOF, {"-nP", "-iTCP", "-sTCP:^LISTEN", "-b", "-w"});
    case 1:
        return cmd(LSOF, {"-nP", "-iTCP", "-sTCP:LISTEN", "-b", "-w"});
    case 2:
        return cmd("netstat", {"-rn"});
    default:
        return cmd("netstat", {"-in"});
    }
}

Command traceroute(const std::string& target)
{
    return cmd("traceroute", {"-w", "2", "-q", "1", "-m", "30", "--", target});
}

Command nslookup(std::string_view type, const std::string& target, const std::string& server)
{
    Command c = cmd("nslookup", {"-type=" + std::string(type), target});
    if (!server.empty()) c.args.push_back(server);
    return c;
}

Command tcpdump_lines(const std::string& user, const std::string& iface, std::uint32_t packets,
                      const std::string& filter)
{
    Command c = cmd("tcpdump", {"-Z", user, "-n", "-l", "-i", iface, "-c", std::to_string(packets)}, true);
    if (!filter.empty()) c.args.insert(c.args.end(), {"--", filter});
    return c;
}

Command tcpdump_file(const std::string& user, const std::string& iface, std::uint32_t packets,
                     const std::string& path, const std::string& filter)
{
    Command c = cmd("tcpdump", {"-Z", user, "-i", iface, "-c", std::to_string(packets), "-w", path}, true);
    if (!filter.empty()) c.args.insert(c.args.end(), {"--", filter});
    return c;
}

namespace {

// The link type tcpdump opens `iface` with, by the interface's hardware type
// (/sys/class/net/IFACE/type: ARPHRD_*): Ethernet for Ethernet, loopback and
// Wi-Fi out of monitor mode, raw IP for tunnels without a link layer, the
// cooked header v2 for "any".
std::optional<std::string> link_type(const std::string& iface)
{
    if (iface == "any") return "LINUX_SLL2";
    if (iface.empty() || iface.find('/') != std::string::npos || iface == "." || iface == "..")
        return std::nullopt;
    std::ifstream in("/sys/class/net/" + iface + "/type");
    unsigned type = 0;
    if (!(in >> type)) return std::nullopt;
    switch (type) {
    case 1:   // ARPHRD_ETHER
    case 772: // ARPHRD_LOOPBACK
    case 801: // ARPHRD_IEEE80211 (managed mode)
        return "EN10MB";
    case 65534: // ARPHRD_NONE (tun, wireguard)
        return "RAW";
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<Command> tcpdump_check(const std::string& iface, const std::string& filter)
{
    if (filter.empty()) return std::nullopt;
    const auto type = link_type(iface);
    if (!type) return std::nullopt;
    Command c = cmd("tcpdump", {"-d", "-y", *type, "--", filter}, true);
    c.check = true;
    return c;
}

bool has_wireshark()
{
    if (is_root()) return find_admin_program("wireshark").status != AdminProgram::Status::Missing;
    return find_program("wireshark").has_value();
}

std::optional<std::vector<std::string>> wireshark_argv(const std::optional<std::string>& file,
                                                       Blocked* blocked)
{
    Command c = cmd("wireshark", {});
    // -r reads the file; a path is absolute, so it never reads as an option.
    if (file) c.args = {"-r", *file};
    return argv_of(c, blocked);
}

std::vector<Command> firewall()
{
    // Run with rights, so looked for where they will be taken from.
    std::vector<Command> out;
    // A refused nft is run as nft, so the run names the file and why: iptables
    // in its place would show only the rules made through iptables, as if
    // they were the whole firewall, and hide that a system program may have
    // been tampered with.
    using Status = AdminProgram::Status;
    if (find_admin_program("nft").status != Status::Missing)
        out.push_back(cmd("nft", {"list", "ruleset"}, true));
    else
        out.push_back(cmd("iptables", {"-S"}, true));
    if (find_admin_program("ufw").status != Status::Missing)
        out.push_back(cmd("ufw", {"status", "verbose"}, true));
    return out;
}

Command nc_listen(const std::string& port)
{
    return cmd("nc", {"-l", "--", port});
}

} // namespace platform::tools
