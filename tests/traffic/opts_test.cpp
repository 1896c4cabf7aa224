// labels: unit
#include "platform/paths.h"
#include "support/temp_home.h"
#include "traffic/opts.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using traffic::Opts;

Opts base()
{
    return Opts::defaults(0x0A4D0017u, std::string("10.77.0.1"), "eth0");
}

TEST(TrafficOpts, DefaultsFromAddressGatewayAndInterface)
{
    const auto o = base();
    EXPECT_EQ(o.mirror_iface, "eth0");
    EXPECT_EQ(o.local_net, "10.77.0.0/24");
    EXPECT_EQ(o.router_host, "10.77.0.1");
    EXPECT_EQ(o.flow_port, 2055);
    EXPECT_EQ(o.sflow_port, 6343);
    EXPECT_EQ(o.snmp_port, 161);
    EXPECT_EQ(Opts::defaults(0xC0A80105u, std::nullopt, "en0").router_host, "");
}

TEST(TrafficOpts, FileLinesOverTheDefaults)
{
    struct Case {
        const char* file;
        void (*check)(const Opts&);
    };
    const Case cases[] = {
        {"flow_port=abc\n", [](const Opts& o) { EXPECT_EQ(o.flow_port, 2055); }},
        {"flow_port=9\nflow_port=70000\n", [](const Opts& o) { EXPECT_EQ(o.flow_port, 2055); }},
        {"flow_port=+2056\n", [](const Opts& o) { EXPECT_EQ(o.flow_port, 2056); }},
        {"flow_port=0\nsflow_port=-1\nsnmp_port=1610",
         [](const Opts& o) {
             EXPECT_EQ(o.flow_port, 0);
             EXPECT_EQ(o.sflow_port, 6343);
             EXPECT_EQ(o.snmp_port, 1610); // last line without a line feed
         }},
        {"router_flows=true\n", [](const Opts& o) { EXPECT_FALSE(o.router_flows); }},
        {"router_flows= 1 \r\n", [](const Opts& o) { EXPECT_TRUE(o.router_flows); }},
        {"local_net=\nexporters=\nrouter_host=  \n",
         [](const Opts& o) {
             EXPECT_EQ(o.local_net, "10.77.0.0/24");
             EXPECT_EQ(o.exporters, "");
             EXPECT_EQ(o.router_host, "10.77.0.1");
         }},
        {"exporters=a\nexporters=\n", [](const Opts& o) { EXPECT_EQ(o.exporters, ""); }},
        {"flow_port = 2056\nFlow_port=2057\nnoequals\n", [](const Opts& o) { EXPECT_EQ(o.flow_port, 2055); }},
        {"main_iface=4294967295\n", [](const Opts& o) { EXPECT_EQ(o.main_iface, 4294967295u); }},
        {"main_iface=4294967296\n", [](const Opts& o) { EXPECT_EQ(o.main_iface, 0u); }},
        {"mirror_iface=eth1\r\nswitches=10.0.0.2 = x\r\n",
         [](const Opts& o) {
             EXPECT_EQ(o.mirror_iface, "eth1");
             EXPECT_EQ(o.switches, "10.0.0.2 = x");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto o = base();
        o.apply(c.file);
        c.check(o);
    }
}

TEST(TrafficOpts, AddressLists)
{
    auto o = base();
    o.switches = "10.0.0.2, 10.0.0.3;;10.0.0.4";
    EXPECT_EQ(o.switch_ips()->size(), 3u);
    o.switches = "10.0.0.2,switch";
    EXPECT_FALSE(o.switch_ips());
    o.switches = "";
    EXPECT_TRUE(o.switch_ips()->empty());

    o.exporters = "";
    o.router_host = "192.168.1.1";
    ASSERT_EQ(o.exporter_ips()->size(), 1u);
    EXPECT_EQ(o.exporter_ips()->front().text(), "192.168.1.1");
    o.exporters = ",;";
    EXPECT_TRUE(o.exporter_ips()->empty());
    o.exporters = "10.0.0.1 fe80::1;10.0.0.1";
    EXPECT_EQ(o.exporter_ips()->size(), 2u);
    o.exporters = "10.0.0.1,router";
    EXPECT_FALSE(o.exporter_ips());
}

TEST(TrafficOpts, SaveAndLoadRoundTripAtomicallyWithPrivateModes)
{
    testsupport::TempHome home;
    auto o = base();
    o.mirror_iface = "eth9";
    o.router_host = "10.0.0.1\nflow_port=1";
    o.router_flows = true;
    o.main_iface = 7;
    o.switches = "10.0.0.2;10.0.0.3";
    ASSERT_EQ(o.save(), std::nullopt);

    const auto path = *traffic::opts_path();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "mirror_iface=eth9\nlocal_net=10.77.0.0/24\nflow_port=2055\nsflow_port=6343\nexporters=\n"
                    "router_host=10.0.0.1flow_port=1\nsnmp_port=161\nrouter_flows=1\nmain_iface=7\n"
                    "switches=10.0.0.2;10.0.0.3\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto back = traffic::load_opts(Opts::defaults(0xC0A80105u, std::nullopt, "en0"));
    EXPECT_FALSE(back.file_unreadable);
    EXPECT_EQ(back.mirror_iface, "eth9");
    EXPECT_EQ(back.local_net, "10.77.0.0/24");
    EXPECT_EQ(back.router_host, "10.0.0.1flow_port=1");
    EXPECT_TRUE(back.router_flows);
    EXPECT_EQ(back.main_iface, 7u);
    EXPECT_EQ(back.switches, "10.0.0.2;10.0.0.3");
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}),
              2); // + lock
}

TEST(TrafficOpts, DamagedOrUnreadableFileIsNeverOverwrittenWithDefaults)
{
    testsupport::TempHome home;
    const auto dir = *platform::ensure_settings_dir();
    const auto path = dir / "traffic.conf";
    {
        // Invalid UTF-8: the defaults are in force and the file stays as it is.
        std::ofstream(path) << "mirror_iface=eth\xff\nflow_port=9\n";
        auto o = traffic::load_opts(base());
        EXPECT_TRUE(o.file_unreadable);
        EXPECT_EQ(o.flow_port, 2055);
        EXPECT_NE(o.save(), std::nullopt);
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "mirror_iface=eth\xff\nflow_port=9\n");
    }
    fs::remove(path);
    {
        // A file that cannot be read at all (here a folder in its place).
        fs::create_directory(path);
        auto o = traffic::load_opts(base());
        EXPECT_TRUE(o.file_unreadable);
        EXPECT_NE(o.save(), std::nullopt);
        EXPECT_TRUE(fs::is_directory(path));
    }
}

TEST(TrafficOpts, SaveFailureIsReported)
{
    testsupport::TempHome home;
    // The settings folder cannot be made: a plain file stands where it belongs.
    const auto dir = *platform::settings_dir();
    fs::create_directories(dir.parent_path());
    std::ofstream(dir) << "x";
    auto err = base().save();
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("traffic.conf"), std::string::npos) << *err;

    testsupport::TempHome no_home(false);
    EXPECT_NE(base().save(), std::nullopt);
    EXPECT_EQ(traffic::load_opts(base()).flow_port, 2055);
}

} // namespace
