#include "app/cli.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>

using cli::Args;
using cli::Mode;

namespace {

Args argv(std::initializer_list<const char*> rest)
{
    Args a{"/usr/bin/q7-ombrix"};
    for (auto* s : rest) a.emplace_back(s);
    return a;
}

std::optional<std::string> no_gateway()
{
    return std::nullopt;
}

} // namespace

TEST(CliArgAfter, FirstOccurrenceAndLiteralValue)
{
    struct Case {
        Args args;
        const char* option;
        std::optional<std::string> want;
    } cases[] = {
        {argv({"--wait", "5"}), "--wait", "5"},
        {argv({"--wait"}), "--wait", std::nullopt},            // last argument
        {argv({}), "--wait", std::nullopt},                    // missing
        {argv({"--wait", "--tab", "x"}), "--wait", "--tab"},   // an option text is taken as the value
        {argv({"--wait", "1", "--wait", "2"}), "--wait", "1"}, // only the first counts
        {argv({"x", "--screenshot"}), "--screenshot", std::nullopt},
        {argv({"--Wait", "1"}), "--wait", std::nullopt}, // whole, exact arguments only
        {argv({"--wait=1"}), "--wait", std::nullopt},
        {Args{"--wait", "1"}, "--wait", std::nullopt}, // index 0 is the program path
    };
    for (auto& c : cases) EXPECT_EQ(cli::arg_after(c.args, c.option), c.want) << c.option;
}

TEST(CliModes, FixedOrderAndAddressRule)
{
    struct Case {
        Args args;
        std::optional<cli::ModeAt> want;
    } cases[] = {
        {argv({}), std::nullopt},
        {argv({"--lookup", "999.1.1.1"}), std::nullopt},
        {argv({"--lookup"}), std::nullopt},
        {argv({"--lookup", "10.0.0.1"}), cli::ModeAt{Mode::Lookup, 1}},
        {argv({"--lookup", "999.1.1.1", "--probe", "10.0.0.1"}), cli::ModeAt{Mode::Probe, 3}},
        {argv({"--capture", "--lookup", "10.0.0.1"}), cli::ModeAt{Mode::Lookup, 2}},
        {argv({"--probe", "10.0.0.1", "--lookup", "10.0.0.2"}), cli::ModeAt{Mode::Lookup, 3}},
        // Only the first --lookup is looked at.
        {argv({"--lookup", "x", "--lookup", "10.0.0.1"}), std::nullopt},
        {argv({"--router"}), cli::ModeAt{Mode::Router, 1}},
        {argv({"--capture", "x", "--topology", "--router"}), cli::ModeAt{Mode::Router, 4}},
        {argv({"--capture", "--topology"}), cli::ModeAt{Mode::Topology, 2}},
        {argv({"--capture"}), cli::ModeAt{Mode::Capture, 1}},
        {argv({"--lang", "en", "--screenshot", "a.png"}), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cli::pick_mode(cases[i].args), cases[i].want) << "case " << i;
    }
}

TEST(CliModes, RouterTopologyCaptureValues)
{
    auto gw = [] { return std::optional<std::string>("10.1.1.1"); };
    auto k = [](const Args& a, const char* o) { return *cli::position(a, o); };

    Args a = argv({"--router"});
    EXPECT_EQ(cli::router_args(a, k(a, "--router"), no_gateway), (cli::RouterArgs{"", 161, 3}));
    EXPECT_EQ(cli::router_args(a, k(a, "--router"), gw), (cli::RouterArgs{"10.1.1.1", 161, 3}));
    a = argv({"--router", "10.0.0.1", "abc", "0"});
    EXPECT_EQ(cli::router_args(a, 1, gw), (cli::RouterArgs{"10.0.0.1", 161, 0}));
    a = argv({"--router", "r", "+162", "4294967295"});
    EXPECT_EQ(cli::router_args(a, 1, gw), (cli::RouterArgs{"r", 162, 4294967295u}));
    a = argv({"--router", "r", "65536", "4294967296"});
    EXPECT_EQ(cli::router_args(a, 1, gw), (cli::RouterArgs{"r", 161, 3}));

    a = argv({"--topology", "10.0.0.1", "10.0.0.2", "10.0.0.3"});
    EXPECT_EQ(cli::topology_args(a, 1, gw), (cli::TopologyArgs{"10.0.0.1", {"10.0.0.2", "10.0.0.3"}}));
    a = argv({"--topology"});
    EXPECT_EQ(cli::topology_args(a, 1, gw), (cli::TopologyArgs{"10.1.1.1", {}}));

    auto iface = [] { return std::string("eth0"); };
    a = argv({"--capture", "en1", "x"});
    EXPECT_EQ(cli::capture_args(a, 1, iface), (cli::CaptureArgs{"en1", 10, std::nullopt}));
    a = argv({"--capture"});
    EXPECT_EQ(cli::capture_args(a, 1, iface), (cli::CaptureArgs{"eth0", 10, std::nullopt}));
    a = argv({"--capture", "lo", "18446744073709551615", "10.0.0.0/24"});
    EXPECT_EQ(cli::capture_args(a, 1, iface), (cli::CaptureArgs{"lo", UINT64_MAX, "10.0.0.0/24"}));
}

TEST(CliWindow, SizeScreenshotAndDefaults)
{
    testsupport::TempHome home;
    struct Case {
        const char* size;
        float w, h;
    } cases[] = {
        {"1200x800", 1200, 800},
        {"1e3x700", 1000, 700},
        {"+640x480.5", 640, 480.5f},
        {"1200X800", 1232, 784},
        {"1200x", 1232, 784},
        {"x800", 1232, 784},
        {" 1200x800", 1232, 784},
        {"1200x800x1", 1232, 784},
        // Not finite or below one point: the default size.
        {"0x700", 1232, 784},
        {"-5x700", 1232, 784},
        {"infx700", 1232, 784},
        {"nanx700", 1232, 784},
        {"1e39x700", 1232, 784},
        {"0.5x700", 1232, 784},
    };
    for (auto& c : cases) {
        auto d = cli::window_desc(argv({"--size", c.size}), 1.12f);
        EXPECT_FLOAT_EQ(d.width, c.w) << c.size;
        EXPECT_FLOAT_EQ(d.height, c.h) << c.size;
    }
    auto d = cli::window_desc(argv({"--screenshot"}), 1.0f);
    EXPECT_FALSE(d.screenshot);
    EXPECT_FLOAT_EQ(d.width, 1100);
    EXPECT_FLOAT_EQ(d.height, 700);
    d = cli::window_desc(argv({"--tab", "devices", "--screenshot", "/tmp/a.png"}), 1.0f);
    EXPECT_EQ(d.screenshot, "/tmp/a.png");
    EXPECT_EQ(d.title, "Q7 Ombrix");
    EXPECT_EQ(d.args.size(), 5u);
}

TEST(CliNotation, Pieces)
{
    namespace note = cli::note;
    EXPECT_EQ(note::quoted(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(note::opt_text(std::string("AA:BB:CC:DD:EE:FF")), R"(Some("AA:BB:CC:DD:EE:FF"))");
    EXPECT_EQ(note::opt_text(std::nullopt), "None");
    EXPECT_EQ(note::list({note::ip(0x0A000001), note::ip(0xC0A80001)}), "[10.0.0.1, 192.168.0.1]");
    EXPECT_EQ(note::list({}), "[]");
    EXPECT_EQ(note::some(note::pair(note::ip(0x0A000002), note::quoted("AA:BB:CC:DD:EE:FF"))),
              R"(Some((10.0.0.2, "AA:BB:CC:DD:EE:FF")))");
    EXPECT_EQ(note::ok(note::quoted("connected")), R"(Ok("connected"))");
    EXPECT_EQ(note::err(note::quoted("connection timed out")), R"(Err("connection timed out"))");
}
