// labels: unit
// The network tools without threads: the value checks (the injection
// attempts as a table), the argument vectors, the line splitter, the
// output's cap and run numbers, the pane's incremental copy and real_macs.
#include "base/i18n.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace pt = platform::tools;

struct English {
    English() { i18n::LANG = i18n::Lang::En; }
};

// ---- checks ----------------------------------------------------------------

struct TargetCase {
    const char* text;
    bool host; // accepted as a host (no networks)
    bool nmap; // accepted where nmap takes networks too
};

TEST(ToolChecks, TargetsAndInjectionAttempts)
{
    English en;
    const TargetCase cases[] = {
        {"10.0.0.1", true, true},
        {"::1", true, true},
        {"fe80::1", true, true},
        {"router.lan", true, true},
        {"my-host-1", true, true},
        {"10.0.0.0/24", false, true},
        {"fd00::/64", false, true},
        {"10.0.0.0/33", false, false},
        {"--iL=/etc/shadow", false, false},
        {"-oN/tmp/x", false, false},
        {"-iL", false, false},
        {"-", false, false},
        {"--script=evil", false, false},
        {"host name", false, false},
        {"a;rm -rf /", false, false},
        {"$(id)", false, false},
        {"`id`", false, false},
        {"a|b", false, false},
        {"host\n-oN", false, false},
        {"/etc/passwd", false, false},
        {".hidden", false, false},
        {"", false, false},
        // DNS names hold "_" (TXT and SRV names), never a leading "-".
        {"_dmarc.example.com", true, true},
        {"_sip._tcp.example.com", true, true},
        {"-_x.example.com", false, false},
        {"_x;id", false, false},
        // Prefixes past the family's bits, also when the digits overflow.
        {"10.0.0.0/4294967328", false, false},
        {"10.0.0.0/4294967296", false, false},
        {"fd00::/129", false, false},
        {"fd00::/128", false, true},
        {"10.0.0.0/", false, false},
        {"10.0.0.0/+8", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!tools::check_target(c.text, false).has_value(), c.host) << c.text;
        EXPECT_EQ(!tools::check_target(c.text, true).has_value(), c.nmap) << c.text;
    }
    EXPECT_EQ(*tools::check_target("", false), "Enter a target first.");
    EXPECT_NE(tools::check_target("-oN/tmp/x", false)->find("refused"), std::string::npos);
    EXPECT_FALSE(tools::check_target(std::string(253, 'a'), false));
    EXPECT_TRUE(tools::check_target(std::string(254, 'a'), false));
    // A name too long is told its limit, in both languages.
    EXPECT_EQ(*tools::check_target(std::string(300, 'a'), true),
              "Target refused: a host name has at most 253 characters.");
    EXPECT_EQ(*tools::check_server(std::string(300, 'a')),
              "DNS server refused: a host name has at most 253 characters.");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(*tools::check_target(std::string(300, 'a'), false),
              "Ziel abgelehnt: ein Hostname hat höchstens 253 Zeichen.");
    EXPECT_NE(tools::check_target("a b", false)->find("„_“"), std::string::npos);
    i18n::LANG = i18n::Lang::En;
}

TEST(ToolChecks, PortsListsInterfacesAndServers)
{
    English en;
    for (const char* ok : {"1", "80", "65535"}) EXPECT_FALSE(tools::check_port(ok)) << ok;
    for (const char* bad : {"", "0", "65536", "-1", "+80", "80a", "-e/bin/sh", "999999"})
        EXPECT_TRUE(tools::check_port(bad)) << bad;
    for (const char* ok : {"1-1024", "22,80,443", "1-65535", "22,8000-8100"})
        EXPECT_FALSE(tools::check_port_list(ok)) << ok;
    for (const char* bad : {"", "0-10", "10-5", "-oN/tmp/x", "22,,80", "22,", "T:22", "1-", "--script=x"})
        EXPECT_TRUE(tools::check_port_list(bad)) << bad;
    for (const char* ok : {"lo", "eth0", "eth0.100", "veth_a-b", "any", "wlp2s0"})
        EXPECT_FALSE(tools::check_iface(ok)) << ok;
    for (const char* bad : {"", "-i", "--help", "en0 ;", "a/b", "abcdefghijklmnop", "$(id)"})
        EXPECT_TRUE(tools::check_iface(bad)) << bad;
    for (const char* ok : {"10.0.0.53", "::1", "ns1.example.net"})
        EXPECT_FALSE(tools::check_server(ok)) << ok;
    for (const char* bad : {"-port=54", "-debug", "a b"}) EXPECT_TRUE(tools::check_server(bad)) << bad;
    EXPECT_FALSE(tools::check_server("_ns.example.net"));
    // The built-in scan skips bad entries, but a list of nothing is not understood.
    for (const char* ok : {"1-1024", "abc,80", "22"}) EXPECT_FALSE(tools::check_builtin_ports(ok)) << ok;
    for (const char* bad : {"", "abc", "70000", ",", "x-y"})
        EXPECT_EQ(tools::check_builtin_ports(bad),
                  "Port list not understood: ports from 1 to 65535 or ranges a-b, separated by commas.")
            << bad;
}

// A refused value never reaches a program: the action writes the reason and
// starts nothing.
TEST(ToolChecks, ActionsWithRefusedValuesStartNothing)
{
    English en;
    struct Case {
        std::uint8_t tool;
        std::size_t mode;
        const char* target;
    };
    for (const Case& c : {Case{0, 1, "--iL=/etc/shadow"}, Case{0, 2, "-oN/tmp/x"}, Case{2, 0, "-n"},
                          Case{3, 0, "-port=54"}, Case{5, 0, ""}}) {
        tools::Tools t;
        t.fill_defaults("lo");
        t.tool = c.tool;
        t.scan_mode = c.mode;
        t.target = c.target;
        t.act();
        EXPECT_FALSE(t.running->load()) << c.target;
        EXPECT_TRUE(t.output->text().starts_with("Error: ")) << t.output->text();
    }
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 0;
    t.scan_mode = 2;
    t.target = "10.0.0.1";
    t.ports = "-oN/tmp/x";
    t.act();
    EXPECT_NE(t.output->text().find("Port list refused"), std::string::npos);
    // The built-in scan of a list that reads as nothing: refused, not "(0 Ports)".
    t.scan_mode = 0;
    t.ports = "abc";
    t.act();
    EXPECT_FALSE(t.running->load());
    EXPECT_EQ(t.output->text(),
              "Error: Port list not understood: ports from 1 to 65535 or ranges a-b, separated by commas.\n");
    t.port_scan_builtin();
    EXPECT_FALSE(t.running->load());
    EXPECT_EQ(t.output->text().find("(0 Ports)"), std::string::npos);
    t.tool = 4;
    t.iface = "--help";
    t.act();
    EXPECT_NE(t.output->text().find("Interface refused"), std::string::npos);
}

// ---- argument vectors ------------------------------------------------------

TEST(ToolCommands, OperandsStandAfterDoubleDashAndTheFilterIsOneArgument)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(pt::nmap_fast("10.0.0.1").args, (V{"-F", "--", "10.0.0.1"}));
    EXPECT_EQ(pt::nmap_services("22,80", "h").args, (V{"-sV", "-p", "22,80", "--", "h"}));
    EXPECT_TRUE(pt::nmap_os("h").admin);
    EXPECT_EQ(pt::traceroute("h").args, (V{"-w", "2", "-q", "1", "-m", "30", "--", "h"}));
    // nslookup has no "--": exactly two operands without a server, three with.
    EXPECT_EQ(pt::nslookup("MX", "h", "").args, (V{"-type=MX", "h"}));
    EXPECT_EQ(pt::nslookup("A", "h", "10.0.0.53").args, (V{"-type=A", "h", "10.0.0.53"}));
    const pt::Command live = pt::tcpdump_lines("alice", "eth0", 100, "port 443 and host 1.2.3.4");
    EXPECT_TRUE(live.admin);
    EXPECT_EQ(live.args,
              (V{"-Z", "alice", "-n", "-l", "-i", "eth0", "-c", "100", "--", "port 443 and host 1.2.3.4"}));
    // A filter with shell characters stays whole: no shell ever sees it.
    EXPECT_EQ(pt::tcpdump_lines("u", "lo", 1, "host 'a' ; `b` | $c").args.back(), "host 'a' ; `b` | $c");
    EXPECT_EQ(pt::tcpdump_lines("u", "lo", 5, "").args.back(), "5");
    EXPECT_EQ(pt::tcpdump_file("u", "lo", 5, "/home/u/Desktop/capture.pcap", "udp").args,
              (V{"-Z", "u", "-i", "lo", "-c", "5", "-w", "/home/u/Desktop/capture.pcap", "--", "udp"}));
    EXPECT_EQ(pt::nc_listen("8080").args, (V{"-l", "--", "8080"}));
    // Connections and listening ports with their programs come from lsof;
    // routes and interfaces stay with netstat.
    EXPECT_EQ(pt::connections(0),
              (pt::Command{"/usr/bin/lsof", {"-nP", "-iTCP", "-sTCP:^LISTEN", "-b", "-w"}}));
    EXPECT_EQ(pt::connections(1),
              (pt::Command{"/usr/bin/lsof", {"-nP", "-iTCP", "-sTCP:LISTEN", "-b", "-w"}}));
    EXPECT_EQ(pt::connections(2), (pt::Command{"netstat", {"-rn"}}));
    EXPECT_EQ(pt::connections(3), (pt::Command{"netstat", {"-in"}}));
    // The capture filter is compiled without pkexec for the interface's link
    // type, by the tcpdump the capture runs with rights.
    const auto check = pt::tcpdump_check("lo", "port 44x3");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->check);
    EXPECT_TRUE(check->admin);
    EXPECT_EQ(check->args, (V{"-d", "-y", "EN10MB", "--", "port 44x3"}));
    EXPECT_EQ(pt::tcpdump_check("any", "udp")->args, (V{"-d", "-y", "LINUX_SLL2", "--", "udp"}));
    EXPECT_FALSE(pt::tcpdump_check("lo", ""));
    EXPECT_FALSE(pt::tcpdump_check("no-such-if0", "udp"));
    EXPECT_FALSE(pt::tcpdump_check("../lo", "udp"));
    for (const auto& c : pt::firewall()) EXPECT_TRUE(c.admin) << c.name;
}

TEST(ToolCommands, SendTextEscapes)
{
    EXPECT_EQ(tools::unescape_send("HEAD / HTTP/1.0\\r\\n\\r\\n"), "HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(tools::unescape_send("a\\nb\\r\\nc"), "a\nb\r\nc");
    EXPECT_EQ(tools::unescape_send("x\\ty\\r"), "x\\ty\\r");
    EXPECT_EQ(tools::unescape_send(""), "");
}

// ---- lines -----------------------------------------------------------------

std::vector<std::string> split(const std::vector<std::string>& pieces)
{
    std::vector<std::string> out;
    tools::LineSplitter s;
    auto take = [&](std::string l) { out.push_back(std::move(l)); };
    for (const auto& p : pieces) s.feed(p, take);
    s.flush(take);
    return out;
}

TEST(ToolLines, SplitsCleansAndCuts)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(split({"a\nb", "c\r\n", "\n", "tail"}), (V{"a", "bc", "", "tail"}));
    // Invalid UTF-8 is replaced, escape sequences and bidi overrides removed,
    // tabs expanded to the next multiple of 8.
    EXPECT_EQ(split({"x\xff"
                     "y\n"}),
              (V{"x\xEF\xBF\xBDy"}));
    EXPECT_EQ(split({"\x1b[31mred\x1b[0m\n"}), (V{"[31mred[0m"}));
    EXPECT_EQ(split({"a\xE2\x80\xAE"
                     "b\n"}),
              (V{"ab"}));
    EXPECT_EQ(split({"ab\tc\n"}), (V{"ab      c"}));
    // A line of 10 MB is cut to LINE_CAP bytes and marked; the next line is whole.
    const std::string big(10u << 20, 'x');
    const V lines = split({big.substr(0, 5000), big, "\nnext\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(tools::LINE_CAP, 'x') + "…");
    EXPECT_EQ(lines[1], "next");
    // A cut never splits a character.
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i) s += "ä";
        return s;
    }();
    const V cut = split({umlauts + "\n"});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(cut[0].ends_with("ä…"));
    EXPECT_LE(cut[0].size(), tools::LINE_CAP + 3);
}

// ---- output ----------------------------------------------------------------

TEST(ToolOutput, RunNumbersKeepLateLinesOut)
{
    tools::Output out;
    std::atomic<bool> running{false};
    const auto first = out.start("$ one\n", &running);
    EXPECT_TRUE(running.load());
    EXPECT_TRUE(out.append(first, "a\n"));
    running = false; // Stop
    const auto second = out.start("$ two\n", &running);
    EXPECT_FALSE(out.append(first, "late\n"));
    out.finish(first, running); // the stopped job ends: the new one keeps its flag
    EXPECT_TRUE(running.load());
    EXPECT_EQ(out.text(), "$ two\n");
    out.clear();
    EXPECT_TRUE(out.append(second, "after clear\n"));
    EXPECT_EQ(out.text(), "after clear\n");
    out.finish(second, running);
    EXPECT_FALSE(running.load());
}

TEST(ToolOutput, CapDropsOldestLinesWithANote)
{
    English en;
    tools::Output out;
    const auto run = out.start("header\n");
    const std::string line(99, 'x');
    std::size_t appended = 0;
    for (int i = 0; i < 200000; ++i) {
        out.append(run, line + "\n");
        ++appended;
    }
    const std::string text = out.text();
    EXPECT_LE(text.size() + 4 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              tools::OUTPUT_CAP);
    EXPECT_GE(text.size(), tools::OUTPUT_CAP / 2);
    EXPECT_EQ(text.front(), 'x'); // cut at a line start
    const std::string copy = out.copy();
    EXPECT_TRUE(copy.starts_with("[… ")) << copy.substr(0, 60);
    const std::size_t kept = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::string note = tools::dropped_note(appended + 1 - kept);
    EXPECT_TRUE(copy.starts_with(note + "\n")) << copy.substr(0, 60) << " vs " << note;
}

// The pane's copy of the visible lines equals those lines of the whole text
// after any mix of appends, drops, clears and new runs.
TEST(ToolOutput, ViewCopyFollowsEveryChange)
{
    tools::Output out;
    tools::OutputView view;
    std::minstd_rand rng(7);
    std::uint64_t run = out.start("h\n");
    for (int step = 0; step < 3000; ++step) {
        const auto what = rng() % 100;
        if (what == 0) {
            out.clear();
        } else if (what == 1) {
            run = out.start("new\n");
        } else {
            std::string piece;
            const auto lines = 1 + rng() % 400;
            for (std::uint_fast32_t l = 0; l < lines; ++l)
                piece += std::string(rng() % 300, static_cast<char>('a' + l % 26)) + "\n";
            if (rng() % 5 == 0) piece += "partial"; // a piece may end without a line end
            out.append(run, piece);
        }
        if (rng() % 3 != 0) continue; // the GUI does not see every change
        std::optional<std::size_t> from;
        if (rng() % 2 == 0) from = rng() % 40000;
        const std::size_t count = 1 + rng() % 60;
        view.sync(out, from, count);
        std::vector<std::string> all;
        const std::string text = out.text();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t nl = text.find('\n', at);
            all.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        ASSERT_EQ(view.lines, all.size()) << step;
        const std::size_t first =
            from ? std::min(*from, all.size()) : all.size() - std::min(all.size(), count);
        ASSERT_EQ(view.first, first) << step;
        const std::vector<std::string> want(
            all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first + count)));
        ASSERT_EQ(view.rows, want) << step;
        ASSERT_LE(text.size() + 4 * all.size(), tools::OUTPUT_CAP);
        std::size_t widest = 0;
        for (const auto& l : all) widest = std::max(widest, l.size());
        ASSERT_GE(view.widest, widest) << step;
        // Nothing new and the same range: nothing copied.
        ASSERT_FALSE(view.sync(out, from, count));
    }
}

// ---- real_macs -------------------------------------------------------------

TEST(ToolRealMacs, PutsTheInterfacesMacInPlaceOfThePlaceholder)
{
    const auto rewrite = tools::real_macs({{"en0", "0a:1b:2c:3d:4e:5f"}, {"en1", "00:11:22:33:44:55"}});
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"en0*  1500  <Link#4>    02:00:00:00:00:00  12", "en0*  1500  <Link#4>    0a:1b:2c:3d:4e:5f  12"},
        {"  en1 1500 02:00:00:00:00:00 02:00:00:00:00:00", "  en1 1500 00:11:22:33:44:55 02:00:00:00:00:00"},
        {"en2 1500 02:00:00:00:00:00", "en2 1500 02:00:00:00:00:00"},
        {"en0 1500 <Link#4> 0a:1b:2c:3d:4e:5f", "en0 1500 <Link#4> 0a:1b:2c:3d:4e:5f"},
        {"Name Mtu Network", "Name Mtu Network"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

} // namespace
