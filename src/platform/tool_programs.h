// The programs of the network tools and how their argument vectors are
// written on Debian: lsof, net-tools (netstat), traceroute, bind9-dnsutils
// (nslookup), netcat-openbsd (nc), tcpdump, nmap, nftables or iptables (and
// ufw when installed) for the firewall view, wireshark for saved captures,
// and pkexec for what needs administrator rights.
//
// The callers hand over values they have already checked (tools_check.cpp);
// still, "--" stands before the operands of every program that reads it, so a
// value can never become an option. nslookup has no "--": its operands are
// only ever checked names and addresses that do not start with "-".
//
//   [SECTION] the tools' commands
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tools {

// One program run: the bare name shown in the output's header line, and its
// arguments. `admin`: needs administrator rights (run through pkexec unless
// we are root already; the program only from the system's folders).
// `check`: a test run without pkexec before the commands after it (as the
// user, or as root when we are root): silent when it exits with status 0,
// else its output is shown and nothing after it runs. A check with `admin`
// runs the program of a command with rights, looked up and refused by the
// same rule (never by PATH): as root, a refused file would otherwise run
// with rights all the same.
//
// As root every command runs with rights, whether it asks for them or not,
// so each program is then looked up and refused by that rule (never by
// PATH): a file refused for one command is never run as root by another.
struct Command {
    std::string name;
    std::vector<std::string> args;
    bool admin = false;
    bool check = false;
    bool operator==(const Command&) const = default;
};

inline constexpr const char* WHICH = "/usr/bin/which";
inline constexpr const char* PKEXEC = "/usr/bin/pkexec";

// The absolute path of a program run as the user (not as root: see
// Command), named without a slash:
// the directories of PATH in order, then /usr/local/sbin, /usr/sbin and /sbin
// (not in every user's PATH, but where nft and iptables live); the first
// executable regular file wins. A name with a slash is taken as it is. None
// when not found.
std::optional<std::string> find_program(std::string_view name);

// Why a program is not run with administrator rights although its file is there.
enum class Refusal {
    NotOwnedByRoot,
    WritableByGroup,
    WritableByAll,
    OutsideSystemFolders, // named by a path outside the system's folders
};

// What the look-up of a program run with administrator rights found.
struct AdminProgram {
    enum class Status { Found, Refused, Missing };
    Status status = Status::Missing;
    std::string path; // Found and Refused: the file's full path
    Refusal why{};    // Refused only
    bool found() const { return status == Status::Found; }
    bool operator==(const AdminProgram&) const = default;
};

// A program run with administrator rights: only from the system's own
// folders (/usr/sbin, /usr/bin, /sbin, /bin, in that order), never from PATH,
// where a folder of the user's may come first. The first executable regular
// file of that name decides, as it would for a root shell: found when root
// owns it and no one else may write it, else refused with the reason (a
// later folder's file of the same name is not taken in its place). A name
// with a slash must name such a file in one of these folders.
AdminProgram find_admin_program(std::string_view name);

// What keeps a command from running: the program asked for by `name` (the
// command's own, or "pkexec") and what its look-up found (missing, or
// refused with its path and reason).
struct Blocked {
    std::string name;
    AdminProgram program;
};

// The argument vector that runs `cmd`: its absolute path first (for `admin`,
// and for every command `as_root`, from find_admin_program; else from
// find_program); with `admin` (but not for a check) and not `as_root`, pkexec
// by its absolute path (held to the same rule) before it. None when the
// program (or pkexec) is not installed or is refused; `blocked` says which
// and why.
std::optional<std::vector<std::string>> argv_of(const Command& cmd, bool as_root, Blocked* blocked = nullptr);
// The same for this process (is_root()).
std::optional<std::vector<std::string>> argv_of(const Command& cmd, Blocked* blocked = nullptr);

bool is_root();
// The account we run as (getpwuid(getuid())), for tcpdump -Z; "nobody" when
// it has no name.
std::string user_name();

// [SECTION] the tools' commands

// Port scan by nmap: fast (-F), services and versions (-sV -p PORTS), the
// operating system (-O, administrator).
Command nmap_fast(const std::string& target);
Command nmap_services(const std::string& ports, const std::string& target);
Command nmap_os(const std::string& target);

// Connections: 0 open TCP connections and 1 listening TCP ports, each with
// its program (lsof), 2 routing table, 3 interface statistics (netstat).
Command connections(std::size_t mode);
inline constexpr std::size_t CONNECTION_VIEWS = 4;

// Trace route: at most 2 s per probe, one probe per hop, at most 30 hops.
Command traceroute(const std::string& target);

// Name lookup of one record type, asking `server` when given.
Command nslookup(std::string_view type, const std::string& target, const std::string& server);

// Packet capture: tcpdump opens the interface with administrator rights and
// drops to `user` at once (-Z), before reading a packet or opening the file.
// The filter is one argument after "--" (tcpdump joins its operands into the
// expression); an empty filter adds nothing.
Command tcpdump_lines(const std::string& user, const std::string& iface, std::uint32_t packets,
                      const std::string& filter);
Command tcpdump_file(const std::string& user, const std::string& iface, std::uint32_t packets,
                     const std::string& path, const std::string& filter);

// The capture filter compiled without pkexec (tcpdump -d), for the link
// type of `iface` as the kernel reports it; none when the filter is empty or
// the link type is not one tcpdump is known to use there. The tcpdump is the
// one the capture runs (an `admin` check).
std::optional<Command> tcpdump_check(const std::string& iface, const std::string& filter);

// Wireshark with a file (or none), for a detached start. As root it is
// looked for by the rule of programs with rights (see Command): a refused
// file counts as installed, and wireshark_argv gives none for it, with
// `blocked` saying why, as argv_of does.
bool has_wireshark();
std::optional<std::vector<std::string>> wireshark_argv(const std::optional<std::string>& file,
                                                       Blocked* blocked = nullptr);

// The firewall view: `nft list ruleset` when nft is installed, else
// `iptables -S`; then `ufw status verbose` when ufw is installed. All
// administrator commands. A refused nft or ufw counts as installed, so the
// run reports the refusal instead of showing another tool's view.
std::vector<Command> firewall();

// Test connection, listening on a port (netcat-openbsd takes the port as an
// operand after -l).
Command nc_listen(const std::string& port);

} // namespace platform::tools
