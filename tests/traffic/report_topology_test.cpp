// The lines of the topology report: switch lines with optional parent and
// uplink, the first line of the description, the device lines in switch and
// port-name order with the address column padded to 15, a switch read in
// part marked.
#include "base/i18n.h"
#include "support/snmp_print.h"
#include "traffic/report.h"
#include "traffic/topology.h"

#include <gtest/gtest.h>

using namespace traffic;

TEST(TopologyReportLines, SwitchesAndDevices)
{
    i18n::LANG = i18n::Lang::En;
    topology::Topology t;
    t.status = "2 switch(es) \u00B7 3 devices placed";
    topology::SwitchInfo s0;
    s0.name = "core";
    s0.descr = "Model X\r\nfirmware 1";
    s0.ports = 24;
    s0.devices = 2;
    s0.ip = 0xC0A80109; // 192.168.1.9
    topology::SwitchInfo s1;
    s1.parent = 0;
    s1.name = "192.168.1.10";
    s1.uplink = "gi1/0/\"24\"";
    s1.ports = 8;
    s1.devices = 1;
    s1.ip = 0xC0A8010A;
    s1.cut = true;
    s1.why = {snmp::End::AgentError, 5};
    t.switches = {s0, s1};
    t.placed = {
        {"02:00:00:00:00:01", {1, "Port 3"}},
        {"02:00:00:00:00:02", {0, "Port 2"}},
        {"02:00:00:00:00:03", {0, "Port 10"}},
    };
    std::vector<std::pair<std::uint32_t, std::string>> arp = {
        {0xC0A80164, "02:00:00:00:00:02"}, // 192.168.1.100
        {0xC0A80165, "02:00:00:00:00:02"}, // a later entry for the same MAC wins
        {0xC0A80105, "02:00:00:00:00:01"},
    };
    EXPECT_EQ(
        topology_lines(t, arp),
        "status: 2 switch(es) \u00B7 3 devices placed\n"
        "switch 0: 192.168.1.9 core (Model X) parent None uplink None ports 24 devices 2\n"
        "switch 1: 192.168.1.10 192.168.1.10 () parent Some(0) uplink Some(\"gi1/0/\\\"24\\\"\") ports 8 "
        "devices 1 read in part (switch answered SNMP error 5)\n"
        "  02:00:00:00:00:03                 \u2192 switch 0 port Port 10\n"
        "  02:00:00:00:00:02 192.168.1.101   \u2192 switch 0 port Port 2\n"
        "  02:00:00:00:00:01 192.168.1.5     \u2192 switch 1 port Port 3\n");
    EXPECT_EQ(topology_lines(topology::Topology{}, {}), "status: \n");
}
