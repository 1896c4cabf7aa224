// labels: e2e threads
// Every network tool against a real peer, inside network namespaces the test
// makes (root needed): nmap -F and the built-in scan against listeners of the
// test on loopback, traceroute into a namespace two hops away, nslookup
// against dnsmasq in a peer, the test connection against a listener and in
// listen mode, tcpdump on a veth with a filter (lines and a saved file), and
// the firewall view of the namespace's nftables rules.
//
//   this process        peer0 (router)               far
//   10.S.0.1 --veth-- 10.S.0.10 | 10.T.0.1 --veth-- 10.T.0.2
#include "base/i18n.h"
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct English {
    English() { i18n::LANG = i18n::Lang::En; }
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool finished(const tools::Tools& t)
{
    return wait_for([&] { return !t.running->load(); });
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A TCP listener of the test on 127.0.0.1; with a reply, each connection's
// first bytes are kept and the reply sent before it is closed.
class Listener {
public:
    explicit Listener(std::uint16_t port, std::string reply = {}) : reply_(std::move(reply))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 64) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Listener()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }
    std::string received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve()
    {
        while (!stop_ && ok_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            if (!reply_.empty()) {
                char buf[1024];
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) > 0) {
                    const ssize_t n = recv(c, buf, sizeof buf, 0);
                    std::lock_guard lock(mutex_);
                    if (n > 0) received_.append(buf, static_cast<std::size_t>(n));
                }
                send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    std::string reply_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int run(const std::vector<std::string>& argv)
{
    const auto r = testsupport::run(argv);
    return r.started ? r.exit_code : -1;
}

TEST(ToolsPeers, NmapFastAndTheBuiltInScanFindTheTestsListeners)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    Listener web(8080), db(3306);
    ASSERT_TRUE(web.ok() && db.ok());

    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 0;
    t.target = " 127.0.0.1 ";
    t.scan_mode = 1;
    t.act();
    ASSERT_TRUE(finished(t));
    const std::string nmap = t.output->text();
    EXPECT_TRUE(nmap.starts_with("$ nmap -F -- 127.0.0.1\n")) << nmap;
    EXPECT_TRUE(has(nmap, "3306/tcp open")) << nmap;
    EXPECT_TRUE(has(nmap, "8080/tcp open")) << nmap;
    EXPECT_TRUE(nmap.ends_with("\n— done —\n")) << nmap;

    // Built in: duplicates probed twice, ports in list order, closed ones silent.
    t.scan_mode = 0;
    t.ports = "8080,3300-3310,22,8080";
    t.act();
    ASSERT_TRUE(finished(t));
    EXPECT_EQ(t.output->text(), "Port scan of 127.0.0.1 (14 Ports)…\n"
                                "  Port  8080  OPEN    http-alt\n"
                                "  Port  3306  OPEN    mysql\n"
                                "  Port  8080  OPEN    http-alt\n"
                                "\n3 open ports found.\n— done —\n");

    // A name that does not resolve (no route to any resolver here).
    t.target = "no-such-host.invalid";
    t.act();
    ASSERT_TRUE(finished(t));
    EXPECT_EQ(t.output->text(), "Port scan of no-such-host.invalid (14 Ports)…\nHost not found.\n");

    // An empty list was not understood: no scan of 0 ports.
    i18n::LANG = i18n::Lang::De;
    t.target = "127.0.0.1";
    t.ports = "";
    t.act();
    ASSERT_TRUE(finished(t));
    EXPECT_EQ(t.output->text(),
              "Fehler: Port-Liste nicht verstanden: Ports von 1 bis 65535 oder Bereiche a-b, "
              "durch Kommas getrennt.\n");
}

// Stop during a built-in scan whose probes time out (the namespace drops
// every SYN but the one to the listener): the scan ends after its current
// chunk and the summary counts what it found so far. nftables keeps the
// ports a first SYN went to, so what the scan still probed after Stop shows.
TEST(ToolsPeers, StopEndsTheBuiltInScanAfterItsChunk)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    Listener open_port(1000);
    ASSERT_TRUE(open_port.ok());
    ASSERT_EQ(run({"/usr/sbin/nft", "add table inet q7slow; "
                                    "add set inet q7slow reached { type inet_service; flags dynamic; }; "
                                    "add chain inet q7slow out "
                                    "{ type filter hook output priority 0; policy accept; }; "
                                    "add rule inet q7slow out tcp flags & (syn | ack) == syn "
                                    "tcp dport 1-1024 add @reached { tcp dport }; "
                                    "add rule inet q7slow out tcp dport 1-999 drop; "
                                    "add rule inet q7slow out tcp dport 1001-1024 drop"}),
              0);
    // The number of ports probed so far.
    auto reached = [] {
        const std::string out =
            testsupport::run({"/usr/sbin/nft", "list", "set", "inet", "q7slow", "reached"}).output;
        const auto from = out.find("elements = {");
        if (from == std::string::npos) return std::size_t{0};
        std::size_t n = 0;
        bool in_number = false;
        for (std::size_t i = from; i < out.size() && out[i] != '}'; ++i) {
            const bool digit = out[i] >= '0' && out[i] <= '9';
            n += digit && !in_number;
            in_number = digit;
        }
        return n;
    };
    tools::Tools t;
    t.fill_defaults("lo");
    t.target = "127.0.0.1";
    t.ports = "1000,1-1024"; // 17 chunks of 64 ports, each waiting 800 ms for its answers
    t.act();
    ASSERT_TRUE(wait_for([&] { return has(t.output->text(), "Port  1000"); }));
    t.stop();
    const std::size_t at_stop = reached();
    ASSERT_TRUE(wait_for([&] { return t.output->text().ends_with("— done —\n"); })) << t.output->text();
    EXPECT_EQ(t.output->text(), "Port scan of 127.0.0.1 (1025 Ports)…\n"
                                "  Port  1000  OPEN    \n"
                                "\n1 open ports found.\n— done —\n");
    EXPECT_FALSE(t.running->load());
    // At most one whole chunk (64 ports) after Stop: the chunk under way may
    // not have sent a probe yet when Stop comes, and none starts after it;
    // all 17 chunks would reach 1024 ports.
    const std::size_t at_end = reached();
    EXPECT_LE(at_end - at_stop, 64u) << at_stop << " ports probed at Stop, " << at_end << " at the end";
    run({"/usr/sbin/nft", "delete", "table", "inet", "q7slow"});
}

TEST(ToolsPeers, TestConnectionSendsTheConvertedTextAndShowsTheReply)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    Listener echo(7007, "HELLO\r\nworld");
    ASSERT_TRUE(echo.ok());
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 5;
    t.target = "127.0.0.1";
    t.nc_port = "7007";
    t.nc_send = "PING\\r\\nx\\n";
    t.act();
    ASSERT_TRUE(finished(t));
    EXPECT_EQ(t.output->text(),
              "Connecting to 127.0.0.1:7007…\nConnected.\n--- Reply ---\nHELLO\nworld\n\n— done —\n");
    EXPECT_EQ(echo.received(), "PING\r\nx\n");

    t.nc_port = "7008"; // nothing listens
    t.act();
    ASSERT_TRUE(finished(t));
    EXPECT_EQ(t.output->text(), "Connecting to 127.0.0.1:7008…\nError: Connection refused\n");
}

TEST(ToolsPeers, ListenModeShowsWhatAClientSendsUntilStop)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 5;
    t.listen = true;
    t.target = "-n"; // the hidden Host field: refused when connecting, not looked at when listening
    t.nc_port = "7010";
    t.act();
    ASSERT_TRUE(t.running->load());
    EXPECT_TRUE(t.output->text().starts_with("$ nc -l -- 7010\n"));
    // Connect once nc listens.
    int c = -1;
    ASSERT_TRUE(wait_for([&] {
        c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7010);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        close(c);
        return false;
    }));
    const std::string lines = "line one\nline \x1b[2Jtwo\n";
    send(c, lines.data(), lines.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(wait_for([&] { return has(t.output->text(), "line one\nline [2Jtwo\n"); }))
        << t.output->text();
    // Stop ends nc while the client still holds the connection open (a
    // client that closes it ends nc by itself): the job ends, and the
    // client reads the end of the stream.
    t.stop();
    EXPECT_TRUE(wait_for([&] { return t.output->text().ends_with("\n— done —\n"); })) << t.output->text();
    EXPECT_FALSE(t.running->load());
    char byte = 0;
    ssize_t got = -1;
    EXPECT_TRUE(wait_for([&] {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) return false;
        got = recv(c, &byte, 1, 0);
        return true;
    }));
    EXPECT_EQ(got, 0) << "nc still holds the connection";
    close(c);
}

// A router namespace and a far one behind it.
class TwoHops : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan.ok()) << lan.error();
        far = lan.ns_name("far");
        const std::string router = lan.peer_ns(0);
        const std::string t = "10." + std::to_string(subnet + 1) + ".0.";
        far_ip = t + "2";
        for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
                 {"/usr/sbin/ip", "netns", "add", far},
                 {"/usr/sbin/ip", "-n", router, "link", "add", "tr0", "type", "veth", "peer", "name", "eth0",
                  "netns", far},
                 {"/usr/sbin/ip", "-n", router, "addr", "add", t + "1/24", "dev", "tr0"},
                 {"/usr/sbin/ip", "-n", router, "link", "set", "tr0", "up"},
                 {"/usr/sbin/ip", "-n", far, "addr", "add", far_ip + "/24", "dev", "eth0"},
                 {"/usr/sbin/ip", "-n", far, "link", "set", "eth0", "up"},
                 {"/usr/sbin/ip", "-n", far, "link", "set", "lo", "up"},
                 {"/usr/sbin/ip", "-n", far, "route", "add", "default", "via", t + "1"},
                 {"/usr/sbin/ip", "netns", "exec", router, "/usr/sbin/sysctl", "-qw",
                  "net.ipv4.ip_forward=1"},
                 {"/usr/sbin/ip", "route", "add", t + "0/24", "via", lan.peer_ip(0)},
             })
            ASSERT_EQ(run(a), 0) << a[1] << " " << a[2] << " " << a[3] << " " << a[4];
    }
    void TearDown() override
    {
        if (!far.empty()) run({"/usr/sbin/ip", "netns", "del", far});
    }
    int subnet = 120 + getpid() % 40;
    testnet::Lan lan{2, subnet};
    std::string far;
    std::string far_ip;
};

TEST_F(TwoHops, TraceRouteShowsTheRouterThenTheFarHost)
{
    English en;
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 2;
    t.target = far_ip;
    t.act();
    ASSERT_TRUE(finished(t));
    const std::string out = t.output->text();
    EXPECT_TRUE(out.starts_with("$ traceroute -w 2 -q 1 -m 30 -- " + far_ip + "\n")) << out;
    EXPECT_TRUE(has(out, "\n 1  " + lan.peer_ip(0) + " ")) << out;
    EXPECT_TRUE(has(out, "\n 2  " + far_ip + " ")) << out;
    EXPECT_TRUE(out.ends_with("\n— done —\n")) << out;
}

TEST_F(TwoHops, NslookupAsksDnsmasqInAPeer)
{
    English en;
    const fs::path hosts = testsupport::make_temp_folder("q7-tools-hosts") / "hosts";
    std::ofstream(hosts) << far_ip << " alpha.test\n";
    fs::permissions(hosts, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                               fs::perms::group_read);
    ASSERT_GT(lan.spawn_in(1, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                               "--bind-interfaces", "--listen-address=" + lan.peer_ip(1),
                               "--addn-hosts=" + hosts.string(), "--user=root", "--pid-file="}),
              0);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 3;
    t.target = "alpha.test";
    t.dns_server = " " + lan.peer_ip(1) + " ";
    // dnsmasq may still be starting: ask again until it answers.
    std::string out;
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
        t.act();
        ASSERT_TRUE(finished(t));
        out = t.output->text();
        if (has(out, "Address: " + far_ip)) break;
        std::this_thread::sleep_for(100ms);
    }
    fs::remove_all(hosts.parent_path());
    EXPECT_TRUE(out.starts_with("$ nslookup -type=A alpha.test " + lan.peer_ip(1) + "\n")) << out;
    EXPECT_TRUE(has(out, "Name:\talpha.test") || has(out, "Name:   alpha.test")) << out;
    EXPECT_TRUE(has(out, "Address: " + far_ip)) << out;
}

TEST_F(TwoHops, TcpdumpOnTheVethKeepsToItsFilter)
{
    English en;
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 4;
    t.iface = lan.self_if();
    t.filter = "icmp and host " + lan.peer_ip(1);
    t.packets = 4;
    t.act();
    ASSERT_TRUE(t.running->load()) << t.output->text();
    // Pings to both peers until tcpdump has its packets; only peer 1's count.
    ASSERT_TRUE(wait_for([&] {
        run({"/usr/bin/ping", "-c", "1", "-W", "1", lan.peer_ip(0)});
        run({"/usr/bin/ping", "-c", "1", "-W", "1", lan.peer_ip(1)});
        return !t.running->load();
    }));
    const std::string out = t.output->text();
    // Run with rights: the system's tcpdump, by its full path.
    const std::string tcpdump = platform::tools::find_admin_program("tcpdump").path;
    EXPECT_TRUE(out.starts_with("$ " + tcpdump + " -Z root -n -l -i " + lan.self_if() +
                                " -c 4 -- icmp and host " + lan.peer_ip(1) + "\n"))
        << out;
    EXPECT_TRUE(
        has(out, "IP 10." + std::to_string(subnet) + ".0.1 > " + lan.peer_ip(1) + ": ICMP echo request"))
        << out;
    EXPECT_FALSE(has(out, "> " + lan.peer_ip(0) + ":")) << out;
    EXPECT_TRUE(has(out, "4 packets captured")) << out;
    EXPECT_TRUE(out.ends_with("\n— done —\n")) << out;
}

// The capture file goes where the scanner's CSV export goes: the desktop
// folder, else the home folder with a note; with neither, nothing runs.
TEST_F(TwoHops, TcpdumpSavesToTheDesktopElseTheHomeFolder)
{
    English en;
    // Made and removed again inside a folder of this run's own.
    const fs::path run_dir = testsupport::make_temp_folder("q7-tools");
    const fs::path home = run_dir / "home";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    struct Case {
        bool desktop; // the folder exists
        fs::path file;
        std::string said;
    };
    const fs::path desktop = home / "Desktop";
    for (const Case& c :
         {Case{true, desktop / "capture.pcap", "\nSaved: " + (desktop / "capture.pcap").string() + "\n"},
          Case{false, home / "capture.pcap",
               "\nSaved: " + (home / "capture.pcap").string() + " \u2013 there is no desktop folder " +
                   desktop.string() + ", so the file went to the home folder\n"}}) {
        SCOPED_TRACE(c.file);
        fs::remove_all(home);
        fs::create_directories(c.desktop ? desktop : home);
        tools::Tools t;
        t.fill_defaults("lo");
        t.tool = 4;
        t.iface = lan.self_if();
        t.filter = "icmp";
        t.packets = 2;
        t.save_pcap = true;
        t.act();
        ASSERT_TRUE(wait_for([&] {
            run({"/usr/bin/ping", "-c", "1", "-W", "1", lan.peer_ip(0)});
            return !t.running->load();
        }));
        const std::string out = t.output->text();
        EXPECT_TRUE(has(out, c.said)) << out;
        if (!platform::tools::has_wireshark()) {
            EXPECT_TRUE(has(out, "\nWireshark not installed\n")) << out;
        }
        EXPECT_TRUE(out.ends_with("\n— done —\n")) << out;
        EXPECT_EQ(fs::exists(desktop), c.desktop); // never created
        // A pcap file: its magic number first.
        std::ifstream f(c.file, std::ios::binary);
        char magic[4] = {};
        f.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), std::string("\xd4\xc3\xb2\xa1", 4));
    }

    // No home folder either: refused with the folder named, tcpdump not run.
    fs::remove_all(home);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 4;
    t.iface = lan.self_if();
    t.save_pcap = true;
    t.act();
    EXPECT_FALSE(t.running->load());
    EXPECT_EQ(t.output->text(),
              "Error: No folder for the capture file: " + desktop.string() + " does not exist.\n");
    fs::remove_all(run_dir);
}

// The connections views come from lsof: the test's own connection with its
// program and state, then its listening socket.
TEST(ToolsPeers, ConnectionsShowTheTestsSocketsThroughLsof)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    // A listener, and one connection to it held open from both ends.
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1001);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(s, 0);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 1;
    t.conn_mode = 0;
    t.act();
    ASSERT_TRUE(finished(t));
    std::string out = t.output->text();
    EXPECT_TRUE(out.starts_with("$ /usr/bin/lsof -nP -iTCP -sTCP:^LISTEN -b -w\nCOMMAND ")) << out;
    EXPECT_TRUE(has(out, "->127.0.0.1:1001 (ESTABLISHED)")) << out;
    EXPECT_FALSE(has(out, "(LISTEN)")) << out;
    t.conn_mode = 1;
    t.act();
    ASSERT_TRUE(finished(t));
    out = t.output->text();
    EXPECT_TRUE(has(out, "TCP 127.0.0.1:1001 (LISTEN)")) << out;
    EXPECT_FALSE(has(out, "(ESTABLISHED)")) << out;
    EXPECT_TRUE(out.ends_with("\n— done —\n")) << out;
    for (int fd : {s, c, l}) close(fd);
}

// A filter that tcpdump cannot read is found before anything runs with
// rights: tcpdump's own words, then why the capture did not start.
TEST(ToolsPeers, CaptureFilterTypoStopsBeforeTheCapture)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 4;
    t.iface = "lo";
    t.packets = 1;
    t.filter = "port 44x3";
    t.act();
    ASSERT_TRUE(finished(t));
    std::string out = t.output->text();
    const std::string tcpdump = platform::tools::find_admin_program("tcpdump").path;
    EXPECT_EQ(out, "$ " + tcpdump +
                       " -Z root -n -l -i lo -c 1 -- port 44x3\n"
                       "tcpdump: unknown port '44x3'\n"
                       "Error: Filter not understood – the capture was not started (no password asked).\n");
    // A good filter passes the check unseen and the capture runs.
    t.filter = "udp port 9";
    t.act();
    ASSERT_TRUE(t.running->load()) << t.output->text();
    ASSERT_TRUE(wait_for([&] {
        run({"/usr/bin/bash", "-c", "echo x > /dev/udp/127.0.0.1/9"});
        return !t.running->load();
    }));
    out = t.output->text();
    EXPECT_TRUE(out.starts_with("$ " + tcpdump + " -Z root -n -l -i lo -c 1 -- udp port 9\n")) << out;
    EXPECT_TRUE(has(out, "1 packet captured")) << out;
}

TEST(ToolsPeers, FirewallViewListsTheNamespacesRules)
{
    English en;
    ASSERT_TRUE(testnet::enter_private_netns());
    ASSERT_EQ(run({"/usr/sbin/nft", "add", "table", "inet", "q7probe"}), 0);
    ASSERT_EQ(run({"/usr/sbin/nft", "add", "chain", "inet", "q7probe", "input",
                   "{ type filter hook input priority 0 ; policy accept ; }"}),
              0);
    ASSERT_EQ(
        run({"/usr/sbin/nft", "add", "rule", "inet", "q7probe", "input", "tcp", "dport", "2222", "drop"}), 0);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 6;
    t.act();
    ASSERT_TRUE(finished(t));
    const std::string out = t.output->text();
    EXPECT_TRUE(out.starts_with("$ " + platform::tools::find_admin_program("nft").path + " list ruleset\n"))
        << out;
    EXPECT_TRUE(has(out, "table inet q7probe {")) << out;
    EXPECT_TRUE(has(out, "tcp dport 2222 drop")) << out;
    EXPECT_TRUE(out.ends_with("\n— done —\n")) << out;
}

} // namespace
