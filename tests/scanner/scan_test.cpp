#include "scanner/scan.h"

#include "base/ip_text.h"
#include "platform/paths.h"
#include "platform/probe_programs.h"
#include "scanner/netbios.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Ports = std::vector<std::uint16_t>;

TEST(ParsePorts, Syntax)
{
    struct Case {
        const char* text;
        Ports want;
    } cases[] = {
        {"80, 443", {80, 443}},
        {"20-22", {20, 21, 22}},
        {"22-20", {}},
        {"+80", {80}},
        {"80,80", {80, 80}},
        {"1-3,2", {1, 2, 3, 2}},
        {"abc,70000,5-,-5", {}},
        {"abc 70000 5- -5", {}},
        {"0", {0}},
        {"80\t443", {}},
        {" 21 - 22 ", {21, 22}}, // blanks split: "21", "-", "22"; "-" alone is skipped
        {"21\t-\t22", {21, 22}}, // halves are trimmed of white space
        {"65535,65536", {65535}},
        {"+", {}},
        {"1-+2", {1, 2}},
        {"1--3", {}},
        {",,, ,", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan::parse_ports(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParsePorts, ListIsCutAt65536Entries)
{
    auto ports = scan::parse_ports("0-65535,0-65535,7");
    ASSERT_EQ(ports.size(), scan::MAX_PORTS);
    EXPECT_EQ(ports.front(), 0);
    EXPECT_EQ(ports.back(), 65535);

    std::string many;
    for (int i = 0; i < 70000; ++i) many += "5,";
    EXPECT_EQ(scan::parse_ports(many).size(), scan::MAX_PORTS);
}

TEST(Address, TextAndParse)
{
    EXPECT_EQ(ip_text::dotted(0xC0A8010A), "192.168.1.10");
    EXPECT_EQ(ip_text::dotted(0), "0.0.0.0");
    EXPECT_EQ(ip_text::parse("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(ip_text::parse("10.0.0.1"), 0x0A000001u);
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
                            "+1.2.3.4", "1.2.3.0004", "a.b.c.d", "1.2.3.4/24"})
        EXPECT_EQ(ip_text::parse(bad), std::nullopt) << bad;
}

TEST(WorkList, RangeRules)
{
    const auto a = *ip_text::parse("192.168.1.1"), b = *ip_text::parse("192.168.1.254");
    auto up = scan::work_list(a, b, true);
    EXPECT_EQ(up, scan::work_list(b, a, true));
    ASSERT_EQ(up.size(), 254u);
    EXPECT_EQ(up.front(), a);

    const auto n0 = *ip_text::parse("192.168.1.0"), n255 = *ip_text::parse("192.168.1.255");
    EXPECT_EQ(scan::work_list(n0, n255, true).size(), 254u);
    EXPECT_EQ(scan::work_list(n0, n255, false).size(), 256u);
    EXPECT_TRUE(scan::work_list(n0, n0, true).empty());

    auto big = scan::work_list(*ip_text::parse("10.0.0.0"), *ip_text::parse("10.255.255.255"), false);
    ASSERT_EQ(big.size(), 65536u);
    EXPECT_EQ(ip_text::dotted(big.back()), "10.0.255.255");
    EXPECT_EQ(scan::work_list(0, 0xFFFFFFFF, true).size(), 65536u - 2 * 256);
    EXPECT_EQ(scan::work_list(0xFFFFFFFF, 0xFFFFFFFF, false).size(), 1u);
}

// Outputs of ping tries, in order; each call hands out the next.
struct Tries {
    std::vector<scan::PingTry> outs;
    std::size_t used = 0;
    std::function<scan::PingTry()> fn()
    {
        return [this] { return used < outs.size() ? outs[used++] : scan::PingTry{true, ""}; };
    }
};

scan::PingTry reply(const std::string& time, const std::string& ttl = "64")
{
    return {true,
            "64 bytes from 10.0.0.2: icmp_seq=1 ttl=" + ttl + " time=" + time +
                " ms\n\n--- 10.0.0.2 ping statistics ---\n1 packets transmitted, 1 received, 0% packet loss, "
                "time 0ms\n"};
}
const scan::PingTry LOST{
    true, "\n--- ping statistics ---\n1 packets transmitted, 0 received, 100% packet loss, time 0ms\n"};

TEST(Ping, TriesAndFolding)
{
    { // a count of 0 makes one try
        Tries t{{reply("1.5"), reply("1.5")}};
        auto r = scan::fold_ping(t.fn(), 0);
        EXPECT_EQ(t.used, 1u);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->mean_ms, 2u);
        EXPECT_EQ(r->max_ms, 2u);
        EXPECT_EQ(r->ttl, "64");
    }
    { // no answer to the first of three: one try, none
        Tries t{{LOST, reply("1"), reply("1")}};
        EXPECT_EQ(scan::fold_ping(t.fn(), 3), std::nullopt);
        EXPECT_EQ(t.used, 1u);
    }
    { // first answered, the others lost: all tries, the one reply counts
        Tries t{{reply("7.2", "63"), LOST, LOST}};
        auto r = scan::fold_ping(t.fn(), 3);
        EXPECT_EQ(t.used, 3u);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->mean_ms, 7u);
        EXPECT_EQ(r->max_ms, 8u);
        EXPECT_EQ(r->ttl, "63");
    }
    { // 0.045 and 0.6: mean 0.3225 rounds to 0, slowest rounds up to 1
        Tries t{{reply("0.045"), reply("0.6", "128")}};
        auto r = scan::fold_ping(t.fn(), 2);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->mean_ms, 0u);
        EXPECT_EQ(r->max_ms, 1u);
        EXPECT_EQ(r->ttl, "128"); // the last answered try's
    }
    { // halves round away from zero: (2 + 3) / 2 = 2.5 -> 3
        Tries t{{reply("2"), reply("3")}};
        EXPECT_EQ(scan::fold_ping(t.fn(), 2)->mean_ms, 3u);
    }
    { // no "ttl=" gives an empty TTL text
        Tries t{{{true, "reply from 10.0.0.2: time=3 ms\n"}}};
        auto r = scan::fold_ping(t.fn(), 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->ttl, "");
    }
    { // the program cannot run: none, even after an answered try
        Tries t{{reply("1"), {false, ""}, reply("1")}};
        EXPECT_EQ(scan::fold_ping(t.fn(), 3), std::nullopt);
        EXPECT_EQ(t.used, 2u);
    }
    { // "time=" without a readable number is no sample, but its TTL still counts
        Tries t{{reply("1", "50"), {true, "ttl=9 time=1.2.3 ms"}}};
        auto r = scan::fold_ping(t.fn(), 2);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->mean_ms, 1u);
        EXPECT_EQ(r->ttl, "9");
    }
    { // absurd reply times saturate instead of wrapping
        Tries t{{reply(std::string(30, '9'))}};
        auto r = scan::fold_ping(t.fn(), 1);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->max_ms, std::numeric_limits<std::uint64_t>::max());
    }
}

TEST(Ping, WaitIsWrittenInSeconds)
{
    struct Case {
        std::uint64_t ms;
        const char* text;
    } cases[] = {{2000, "2.000"}, {100, "0.100"}, {1, "0.001"}, {12345, "12.345"}, {0, "0.000"}};
    for (const auto& c : cases) {
        auto argv = platform::ping_argv(c.ms, "10.1.2.3");
        EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/ping", "-c", "1", "-W", c.text, "10.1.2.3"}));
    }
}

TEST(PortTimeout, AdaptsToPingTimes)
{
    scan::Config cfg;
    auto slowest = [](std::uint64_t ms) {
        return std::optional<scan::PingResult>(scan::PingResult{ms, ms, "64"});
    };
    EXPECT_EQ(scan::port_timeout(slowest(4), cfg), 100u);
    EXPECT_EQ(scan::port_timeout(slowest(33), cfg), 100u);
    EXPECT_EQ(scan::port_timeout(slowest(34), cfg), 102u);
    EXPECT_EQ(scan::port_timeout(slowest(900), cfg), 2000u);
    EXPECT_EQ(scan::port_timeout(slowest(UINT64_MAX), cfg), 2000u);
    EXPECT_EQ(scan::port_timeout(std::nullopt, cfg), 2000u); // ARP only
    cfg.adapt_timeout = false;
    EXPECT_EQ(scan::port_timeout(slowest(4), cfg), 2000u);
    cfg.adapt_timeout = true;
    cfg.min_port_timeout_ms = 3000;
    EXPECT_EQ(scan::port_timeout(slowest(4), cfg), 2000u);
}

// A private settings folder for one test, restored afterwards.
class PortsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testsupport::make_temp_folder("scan_test");
        for (const char* v : {"XDG_DATA_HOME", "HOME"}) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& text)
    {
        std::filesystem::create_directories(scan::ports_file()->parent_path());
        std::ofstream(*scan::ports_file(), std::ios::binary) << text;
    }
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PortsFile, ScannerStartsFromSavedList)
{
    ASSERT_EQ(scan::ports_file(), dir_ / "Q7 Ombrix" / "scan_ports");
    EXPECT_EQ(scan::Scanner().cfg.ports, "80,443,8080"); // no file yet
    write("  22,80 \n");
    EXPECT_EQ(scan::Scanner().cfg.ports, "22,80");
    write("letters only");
    EXPECT_EQ(scan::Scanner().cfg.ports, "80,443,8080");
    write("");
    EXPECT_EQ(scan::Scanner().cfg.ports, "80,443,8080");
}

TEST_F(PortsFile, SaveDropsLineBreaksOnly)
{
    scan::save_ports("80,\r\n443");
    EXPECT_EQ(platform::read_file(*scan::ports_file()), std::optional<std::string>("80,443"));
    scan::save_ports(" 22,\n\t80 \r");
    EXPECT_EQ(platform::read_file(*scan::ports_file()), std::optional<std::string>(" 22,\t80 "));
}

TEST_F(PortsFile, WithoutHomeNothingIsStored)
{
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(scan::ports_file(), std::nullopt);
    scan::save_ports("22");
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    scan::Scanner s;
    EXPECT_EQ(s.cfg.ports, "80,443,8080");
}

TEST(Scanner, InitialState)
{
    scan::Scanner s;
    auto net = scan::local_ip() & 0xFFFFFF00u;
    EXPECT_EQ(s.from, ip_text::dotted(net | 1));
    EXPECT_EQ(s.to, ip_text::dotted(net | 254));
    EXPECT_FALSE(s.running->load());
    EXPECT_EQ(s.done->load(), 0u);
    EXPECT_TRUE(s.results().empty());
    EXPECT_EQ(s.sort_col, 1u);
    EXPECT_TRUE(s.ascending);
    EXPECT_EQ(s.generation, 0u);
    EXPECT_TRUE(s.settled());
    const scan::Config& c = s.cfg;
    EXPECT_EQ(c.max_threads, 100u);
    EXPECT_EQ(c.delay_ms, 20u);
    EXPECT_EQ(c.ping_timeout_ms, 2000u);
    EXPECT_EQ(c.port_timeout_ms, 2000u);
    EXPECT_EQ(c.min_port_timeout_ms, 100u);
    EXPECT_EQ(c.ping_count, 3u);
    EXPECT_FALSE(c.scan_silent);
    EXPECT_TRUE(c.skip_broadcast);
    EXPECT_TRUE(c.adapt_timeout);
}

} // namespace
