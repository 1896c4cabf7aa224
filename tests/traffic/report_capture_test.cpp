// labels: unit
// The --capture summary over statistics filled by hand.
#include "traffic/report.h"

#include <gtest/gtest.h>

namespace {

using traffic::Ip;
using traffic::stats::FlowKey;
using traffic::stats::Stats;

Ip v4(std::uint32_t a)
{
    return Ip::v4(a);
}

TEST(CaptureSummary, EmptyCaptureWithoutALocalNetwork)
{
    Stats s;
    EXPECT_EQ(traffic::capture_summary("eth0", false, 1, 0, s),
              "interface eth0, link type 1, frames 0, decoded packets 0\n"
              "received 0 B sent 0 B, connections 0\n"
              "dns lookups (0): []\n"
              "names learned: 0\n");
}

// Frames the kernel dropped get a line of their own right after the first,
// with their share of all frames that reached the capture; none without.
TEST(CaptureSummary, FramesTheKernelDroppedOnlyWhenThereAreAny)
{
    Stats s;
    s.dropped = 11370;
    const auto text = traffic::capture_summary("veth1", false, 1, 260070, s);
    EXPECT_EQ(
        text.substr(0, text.find("received")),
        "interface veth1, link type 1, frames 260070, decoded packets 0\n"
        "frames dropped by the kernel (capture buffer full): 11370 (4.19 %), counted in no other figure\n")
        << text;
    s.dropped = 1;
    EXPECT_NE(traffic::capture_summary("veth1", false, 1, 0, s).find(": 1 (100.00 %),"), std::string::npos);
}

// Names come from the network: a bidi override or an invalid byte must not
// reach the terminal as it is.
TEST(CaptureSummary, LookupNamesCannotReorderTheReport)
{
    Stats s;
    s.lookups["a\u202Eb.test"] = 2;
    s.lookups["c\xFF.test"] = 1;
    const auto out = traffic::capture_summary("eth0", false, 1, 0, s);
    EXPECT_NE(out.find("dns lookups (2): [\"a\\u{202e}b.test\u00d72\", \"c\uFFFD.test\u00d71\"]"),
              std::string::npos)
        << out;
}

TEST(CaptureSummary, LookupsFlowsAndNames)
{
    auto s = Stats::for_lan(*traffic::stats::Lan::from_cidr("10.0.0.0/24"));
    // Ten names: only the eight most frequent are listed, the count is all ten.
    for (int i = 0; i < 10; ++i)
        s.lookups["n" + std::to_string(i) + ".test"] = static_cast<std::uint64_t>(i + 1);
    s.lookups["n9.test"] = 100;
    s.lookups.erase("n8.test");
    s.lookups["q\"\\\x01.test"] = 50;
    // Seven flows from two inside devices; the six largest are listed, largest first.
    for (std::uint32_t i = 0; i < 7; ++i) {
        FlowKey k{
            traffic::parse::Proto(i == 6 ? traffic::parse::Proto::Other : traffic::parse::Proto::Tcp, 1),
            40000, static_cast<std::uint16_t>(443 + i), v4(0x0A000002u + (i % 2)), v4(0x5DB8D800u + i)};
        auto& f = s.flow(k, 1.0);
        f.bytes = {1000u * (i + 1), 10};
    }
    // Names learned per client and address do not count in network mode.
    s.pair_names[{v4(0x0A000002u), v4(0x5DB8D806u)}] = "far.test";
    s.packets = 9;
    s.bytes_in = 2500000;
    s.bytes_out = 1200;

    const auto text = traffic::capture_summary("veth1", true, 1, 12, s);
    EXPECT_EQ(
        text.substr(0, text.find("  ")),
        "interface veth1 (promiscuous), link type 1, frames 12, decoded packets 9\n"
        "devices seen: 2\n"
        "received 2.5 MB sent 1 KB, connections 7\n"
        "dns lookups (10): [\"n9.test\u00d7100\", \"q\\\"\\\\\\u{1}.test\u00d750\", \"n7.test\u00d78\", "
        "\"n6.test\u00d77\", \"n5.test\u00d76\", \"n4.test\u00d75\", \"n3.test\u00d74\", "
        "\"n2.test\u00d73\"]\n"
        "names learned: 0\n");
    EXPECT_NE(text.find("\n  Other(1) 93.184.216.6:449 (far.test) in 7 KB out 10 B\n"
                        "  Tcp 93.184.216.5:448 (-) in 6 KB out 10 B\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(":443 "), std::string::npos) << "the smallest flow is the seventh";
}

} // namespace
