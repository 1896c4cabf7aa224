#include "support/netns.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testnet {

namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kPrefix = "otn";

constexpr std::size_t TOKEN_LENGTH = 6;

std::mutex g_mu;
bool g_private = false;
std::atomic<int> g_seq{0};

bool is_token(std::string_view s)
{
    return s.size() == TOKEN_LENGTH &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The token of a name "otn<token>x...", or empty for any other name (those
// of older test programs carried a pid there, which never reads as letters).
std::string token_of(std::string_view name)
{
    const std::size_t start = std::strlen(kPrefix);
    if (!name.starts_with(kPrefix) || name.size() <= start + TOKEN_LENGTH ||
        name[start + TOKEN_LENGTH] != 'x')
        return {};
    const auto token = name.substr(start, TOKEN_LENGTH);
    return is_token(token) ? std::string(token) : std::string();
}

// This process's owner of its Lans' names: made with the first Lan, its lock
// held until the process ends (never destroyed, so a Lan torn down at exit
// still has it).
const NamespaceOwner& own_owner()
{
    static const NamespaceOwner* owner = new NamespaceOwner;
    return *owner;
}

platform::RunResult run_ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{kIp};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, true);
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// Whether a process of group `pgid` other than a zombie still runs (read from /proc).
bool group_running(pid_t pgid)
{
    DIR* dir = opendir("/proc");
    if (!dir) return false;
    bool found = false;
    while (!found) {
        const dirent* e = readdir(dir);
        if (!e) break;
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        FILE* f = std::fopen(path.c_str(), "re");
        if (!f) continue;
        char buf[512];
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = 0;
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read after its last ')'.
        const char* after = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0, pgrp = 0;
        found = after && std::sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
                state != 'Z';
    }
    closedir(dir);
    return found;
}

void reap(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(1))
{
    // Give a daemon and what it forked `grace` to end after SIGTERM, then SIGKILL; always
    // reap. Its children (exporter plugins, say) may still be writing out after it ended.
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (!reaped) {
            pid_t w = waitpid(pid, &status, WNOHANG);
            reaped = w == pid || (w < 0 && errno == ECHILD);
        }
        if (reaped && !group_running(pid)) return;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    if (reaped) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace

bool enter_private_netns()
{
    std::lock_guard lock(g_mu);
    if (g_private) return true;
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    // Our mounts stay ours; a fresh sysfs shows this network namespace's devices.
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
    auto r = run_ip({"link", "set", "lo", "up"});
    if (!r.started || r.exit_code != 0) return false;
    g_private = true;
    return true;
}

bool use_resolver(const std::string& ip)
{
    return use_resolv_conf("nameserver " + ip + "\noptions timeout:1 attempts:1\n");
}

bool use_resolv_conf(const std::string& text)
{
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    char path[] = "/tmp/otn-resolv-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fchmod(fd, 0644);
    close(fd);
    bool ok = wrote && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    // An earlier call's file, unlinked below, cannot be bound over: take it
    // off first (in this copy of the mount namespace only).
    if (wrote && !ok && umount2("/etc/resolv.conf", MNT_DETACH) == 0)
        ok = mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    // The bind mount keeps the file alive; its name is no longer needed.
    unlink(path);
    return ok;
}

int run_in_netns(const std::string& ns, const std::vector<std::string>& argv)
{
    std::vector<std::string> args{"netns", "exec", ns};
    args.insert(args.end(), argv.begin(), argv.end());
    auto r = run_ip(args);
    if (!r.started || r.timed_out) return -1;
    return r.exit_code;
}

NamespaceOwner::NamespaceOwner()
{
    if (mkdir(OWNER_DIR, 0755) != 0 && errno != EEXIST) return;
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
        unsigned char bytes[TOKEN_LENGTH];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return;
        std::string token;
        for (unsigned char b : bytes) token += static_cast<char>('a' + b % 26);
        // The file is made without a name and locked, then given its name:
        // no sweep ever finds it unlocked while its owner lives. link() takes
        // only a new name; one left by an owner that is gone names its
        // namespaces until a sweep has removed them.
        const int fd = open(OWNER_DIR, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string path = std::string(OWNER_DIR) + "/" + token;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ||
             (errno != EEXIST &&
              linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0))) {
            token_ = token;
            fd_ = fd;
            return;
        }
        const int err = errno;
        close(fd);
        errno = err; // for the caller's message
        if (err != EEXIST) return;
    }
}

NamespaceOwner::~NamespaceOwner()
{
    release();
}

std::string NamespaceOwner::prefix() const
{
    return std::string(kPrefix) + token_ + "x";
}

void NamespaceOwner::release()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void remove_stale_namespaces()
{
    DIR* owners = opendir(OWNER_DIR);
    if (!owners) return;
    std::vector<std::string> tokens;
    while (dirent* e = readdir(owners))
        if (is_token(e->d_name)) tokens.push_back(e->d_name);
    closedir(owners);
    for (const auto& token : tokens) {
        const std::string path = std::string(OWNER_DIR) + "/" + token;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A free lock: its owner has ended. The file must still be the one
        // at the path: a sweep that held the lock before may have removed
        // it, and a new owner taken the token since.
        struct stat held = {};
        struct stat named = {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            // Its names are read with the lock held: none can be added now.
            std::vector<std::string> names;
            if (DIR* d = opendir("/run/netns")) {
                while (dirent* e = readdir(d))
                    if (token_of(e->d_name) == token) names.push_back(e->d_name);
                closedir(d);
            }
            bool all = true;
            for (const auto& n : names) {
                run_ip({"netns", "delete", n});
                all = all && access(("/run/netns/" + n).c_str(), F_OK) != 0;
            }
            // Kept while a name outlived its delete, so a later sweep tries again.
            if (all) unlink(path.c_str());
        }
        close(fd);
    }
}

Lan::Lan(int peers, int subnet) : peers_(peers), subnet_(subnet)
{
    if (!enter_private_netns()) {
        fail("cannot enter a private network namespace (root needed)");
        return;
    }
    remove_stale_namespaces();
    const NamespaceOwner& owner = own_owner();
    if (!owner.ok()) {
        fail(std::string("cannot take a lock file in ") + OWNER_DIR + ": " + std::strerror(errno));
        return;
    }
    const int k = g_seq.fetch_add(1);
    prefix_ = owner.prefix() + std::to_string(k);
    bridge_ns_ = prefix_ + "br";
    self_if_ = "ot" + std::to_string(getpid()) + "s" + std::to_string(k);
    if (self_if_.size() > 15) self_if_ = "ots" + std::to_string(k);

    if (!ip({"netns", "add", bridge_ns_})) return;
    created_.push_back(bridge_ns_);
    if (!ip({"-n", bridge_ns_, "link", "set", "lo", "up"})) return;
    if (!ip({"-n", bridge_ns_, "link", "add", "br0", "type", "bridge"})) return;
    if (!ip({"-n", bridge_ns_, "link", "set", "br0", "up"})) return;

    // Our own leg: created here, its bridge end moved into the bridge namespace.
    if (!ip({"link", "add", self_if_, "type", "veth", "peer", "name", "bs", "netns", bridge_ns_})) return;
    if (!ip({"-n", bridge_ns_, "link", "set", "bs", "master", "br0", "up"})) return;
    if (!ip({"addr", "add", self_ip() + "/24", "dev", self_if_})) return;
    if (!ip({"link", "set", self_if_, "up"})) return;

    for (int i = 0; i < peers_; ++i) {
        const auto ns = peer_ns(i);
        if (!ip({"netns", "add", ns})) return;
        created_.push_back(ns);
        const auto port = "b" + std::to_string(i);
        if (!ip({"-n", ns, "link", "set", "lo", "up"})) return;
        if (!ip({"-n", bridge_ns_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}))
            return;
        if (!ip({"-n", bridge_ns_, "link", "set", port, "master", "br0", "up"})) return;
        if (!ip({"-n", ns, "addr", "add", peer_ip(i) + "/24", "dev", "eth0"})) return;
        if (!ip({"-n", ns, "link", "set", "eth0", "up"})) return;
    }
}

void Lan::stop(pid_t pid, std::chrono::milliseconds grace)
{
    auto it = std::find(daemons_.begin(), daemons_.end(), pid);
    if (it == daemons_.end()) return;
    daemons_.erase(it);
    reap(pid, grace);
}

Lan::~Lan()
{
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) reap(*it);
    daemons_.clear();
    // Deleting the bridge namespace removes every veth pair with it.
    if (!self_if_.empty()) run_ip({"link", "delete", self_if_});
    for (const auto& ns : created_) run_ip({"netns", "delete", ns});
}

void Lan::fail(const std::string& what)
{
    if (error_.empty()) error_ = what;
}

bool Lan::ip(const std::vector<std::string>& args)
{
    auto r = run_ip(args);
    if (r.started && !r.timed_out && r.exit_code == 0) return true;
    std::string cmd = "ip";
    for (const auto& a : args) cmd += " " + a;
    fail(cmd + ": " + (r.started ? trim(r.output) : r.error) + (r.timed_out ? " (timed out)" : ""));
    return false;
}

std::string Lan::self_ip() const
{
    return "10." + std::to_string(subnet_) + ".0.1";
}

std::string Lan::peer_ip(int i) const
{
    return "10." + std::to_string(subnet_) + ".0." + std::to_string(10 + i);
}

std::string Lan::peer_ns(int i) const
{
    return prefix_ + "p" + std::to_string(i);
}

std::string Lan::peer_mac(int i) const
{
    auto r = run_ip({"-n", peer_ns(i), "-o", "link", "show", "eth0"});
    auto pos = r.output.find("link/ether ");
    if (pos == std::string::npos) return {};
    auto mac = r.output.substr(pos + 11, 17);
    for (auto& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return mac;
}

std::vector<std::string> Lan::namespaces() const
{
    return created_;
}

bool Lan::add_address(int i, const std::string& addr)
{
    auto a = addr.find('/') == std::string::npos ? addr + "/24" : addr;
    return ip({"-n", peer_ns(i), "addr", "add", a, "dev", "eth0"});
}

int Lan::run_in(int i, std::vector<std::string> argv)
{
    auto r = exec_in(i, std::move(argv));
    if (!r.started || r.timed_out) return -1;
    return r.exit_code;
}

platform::RunResult Lan::exec_in(int i, std::vector<std::string> argv, std::chrono::milliseconds deadline)
{
    std::vector<std::string> full{kIp, "netns", "exec", peer_ns(i)};
    full.insert(full.end(), argv.begin(), argv.end());
    platform::RunOptions o;
    o.deadline = deadline;
    o.capture_stderr = true;
    return platform::run(full, o);
}

pid_t Lan::spawn_in(int i, std::vector<std::string> argv)
{
    std::vector<std::string> full{kIp, "netns", "exec", peer_ns(i)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> cargs;
    for (auto& s : full) cargs.push_back(s.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own process group, so teardown reaches whatever the daemon forks.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // The test's own environment, locale included (not platform::start_process,
    // which sets LC_ALL=C): dnsmasq turns a UTF-8 host name into its IDN form
    // only under a UTF-8 locale.
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kIp, &fa, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        fail(std::string("spawn ") + argv.front() + ": " + std::strerror(rc));
        return -1;
    }
    daemons_.push_back(pid);
    return pid;
}

void Lan::set_silent(int i)
{
    // Per network namespace: the peer still answers ARP, but not ping.
    if (exec_in(i, {"/usr/sbin/sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"}).exit_code != 0)
        fail("sysctl icmp_echo_ignore_all in " + peer_ns(i));
}

void Lan::set_down(int i)
{
    ip({"-n", peer_ns(i), "link", "set", "eth0", "down"});
}

bool flood_frames(const std::string& iface, std::size_t count, std::size_t size, std::size_t per_second)
{
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
    to.sll_halen = 6;
    std::fill(std::begin(to.sll_addr), std::begin(to.sll_addr) + 6, 0xFF);
    std::vector<unsigned char> frame(std::max<std::size_t>(size, 60), 0);
    std::fill(frame.begin(), frame.begin() + 6, 0xFF);                  // to everyone
    const unsigned char from[6] = {0x02, 0x00, 0x5E, 0x00, 0x88, 0xB5}; // locally administered
    std::copy(std::begin(from), std::end(from), frame.begin() + 6);
    frame[12] = FLOOD_TYPE >> 8;
    frame[13] = FLOOD_TYPE & 0xFF;
    bool ok = to.sll_ifindex != 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; ok && i < count; ++i) {
        if (per_second > 0)
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(static_cast<std::int64_t>(i * 1000000 / per_second)));
        ok = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(frame.size());
    }
    close(fd);
    return ok;
}

} // namespace testnet
