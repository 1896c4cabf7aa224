// labels: ui e2e
// The program started with "--tab router" against a router made of real
// peers: net-snmp's snmpd answers as the router and, with flow export on,
// pmacctd's nfprobe exports the router interface's flows (NetFlow v9) to the
// program's collector, as a router with flow export does. The test makes UDP
// traffic through that interface and checks
//   - what the program counted: the per-device bytes it hands to the daily
//     store when its window closes, against tshark's reading of the very
//     datagrams the exporter sent to it (tcpdump records them on the way);
//   - what it shows: screenshots in both languages of the router content
//     (tiles, rate chart, per-interface charts, tables) and, with flows, of
//     the flow heading and the capture content below it (map, Sankey).
//
//   this process and the program (10.S.0.1, collector on UDP 2055)
//      `-- peer 0 (10.S.0.10): snmpd on 161, pmacctd nfprobe, tcpdump, traffic
#include "platform/process.h"
#include "support/netns.h"
#include "support/proc.h"
#include "support/run.h"
#include "support/snmpd.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Received and sent bytes per device address.
using PerAddress = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

template <typename F> bool wait_for(F done, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

std::string dump(const PerAddress& m)
{
    std::string s;
    for (const auto& [ip, v] : m)
        s += ip + " rx " + std::to_string(v.first) + " tx " + std::to_string(v.second) + "\n";
    return s;
}

// The program's collector socket in this namespace: whether it is bound, and
// the bytes waiting in its receive queue (-1: not bound).
long collector_queue()
{
    const auto r = testsupport::run({"/usr/bin/ss", "-Huln", "sport = :2055"});
    std::istringstream in(r.output);
    std::string state, queued;
    if (!(in >> state >> queued)) return -1;
    return std::atol(queued.c_str());
}

// Packets in a pcap file (record headers walked; a record tcpdump is still
// writing is not counted).
std::uint64_t pcap_packets(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    std::uint64_t n = 0;
    std::size_t at = 24;
    while (at + 16 <= b.size()) {
        std::uint32_t incl = 0;
        std::memcpy(&incl, b.data() + at + 8, 4);
        if (incl > b.size() - at - 16) break;
        at += 16 + incl;
        ++n;
    }
    return n;
}

// The packets of an nftables counter as `nft list counter` shows it.
std::uint64_t counted(const std::string& listing)
{
    const auto at = listing.find("packets ");
    return at == std::string::npos ? 0 : std::strtoull(listing.c_str() + at + 8, nullptr, 10);
}

// tshark's reading of the NetFlow datagrams of a pcap: per record the source
// sent and the destination received its octets. `udp_packets` sums the
// packets of records towards UDP port 5000 (the test's traffic).
struct Export {
    PerAddress bytes;
    std::uint64_t udp_packets = 0;
    std::uint64_t records = 0;
};

Export read_export(const fs::path& pcap)
{
    const auto r = platform::run({"/usr/bin/tshark",
                                  "-r",
                                  pcap.string(),
                                  "-n",
                                  "-d",
                                  "udp.port==2055,cflow",
                                  "-Y",
                                  "cflow",
                                  "-T",
                                  "fields",
                                  "-E",
                                  "occurrence=a",
                                  "-E",
                                  "aggregator=,",
                                  "-e",
                                  "cflow.srcaddr",
                                  "-e",
                                  "cflow.dstaddr",
                                  "-e",
                                  "cflow.octets",
                                  "-e",
                                  "cflow.packets",
                                  "-e",
                                  "cflow.dstport"},
                                 {std::chrono::milliseconds(60000)});
    Export out;
    for (const auto& line : split(r.output, '\n')) {
        const auto f = split(line, '\t');
        if (f.size() < 5) continue;
        const auto src = split(f[0], ','), dst = split(f[1], ','), octets = split(f[2], ','),
                   packets = split(f[3], ','), dport = split(f[4], ',');
        for (std::size_t i = 0; i < src.size() && i < dst.size() && i < octets.size(); ++i) {
            const std::uint64_t n = std::stoull(octets[i]);
            out.bytes[src[i]].second += n;
            out.bytes[dst[i]].first += n;
            ++out.records;
            if (i < packets.size() && i < dport.size() && dport[i] == "5000")
                out.udp_packets += std::stoull(packets[i]);
        }
    }
    return out;
}

// The daily store's rows of the router source, summed per device.
PerAddress daily_router_rows(const fs::path& settings)
{
    std::ifstream in(settings / "daily.tsv");
    PerAddress out;
    for (std::string line; std::getline(in, line);) {
        const auto f = split(line, '\t');
        if (f.size() != 5 || !f[1].starts_with("Router ")) continue;
        out[f[2]].first += std::stoull(f[3]);
        out[f[2]].second += std::stoull(f[4]);
    }
    return out;
}

// Keeps a screenshot for a person to look at when OMBRIX_KEEP_SHOTS names a folder.
void keep(const xvfb::Image& image, const std::string& name)
{
    if (const char* dir = std::getenv("OMBRIX_KEEP_SHOTS")) xvfb::save_png(image, fs::path(dir) / name);
}

// Rows of the image that hold a run of more than `min_run` pixels of one colour.
int rows_with_run(const xvfb::Image& im, int r, int g, int b, int min_run)
{
    int rows = 0;
    for (int y = 0; y < im.height; ++y) {
        int run = 0, best = 0;
        for (int x = 0; x < im.width; ++x) {
            const auto p = im.pixel(x, y);
            run = (p[0] == r && p[1] == g && p[2] == b) ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best > min_run) ++rows;
    }
    return rows;
}

class RouterTab : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan.ok()) << lan.error();
        ASSERT_TRUE(agent.ok());
        ASSERT_TRUE(agent.wait_ready());
        dir = testsupport::make_temp_folder("ombrix-router-tab");
        // A listener for the traffic, so no ICMP errors answer it.
        sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5000);
        ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override
    {
        if (sink >= 0) ::close(sink);
        fs::remove_all(dir);
    }

    // The traffic settings of a user who watches this router, with flow export or without.
    std::function<void(const fs::path&)> settings(bool flows) const
    {
        return [this, flows](const fs::path& folder) {
            const std::string net = lan.self_ip().substr(0, lan.self_ip().rfind('.')) + ".0/24";
            std::ofstream(folder / "traffic.conf") << "router_host=" << lan.peer_ip(0) << "\n"
                                                   << "snmp_port=161\n"
                                                   << "router_flows=" << (flows ? 1 : 0) << "\n"
                                                   << "local_net=" << net << "\n"
                                                   << "flow_port=2055\nsflow_port=6343\n";
        };
    }

    // Twelve UDP datagrams of several sizes from the router's side to us.
    void traffic()
    {
        const std::string py = "import socket\n"
                               "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                               "for i in range(12): s.sendto(b'x'*(50+37*i), ('" +
                               lan.self_ip() + "', 5000))\n";
        EXPECT_EQ(lan.exec_in(0, {"python3", "-c", py}).exit_code, 0);
    }

    // pmacctd exporting the flows of the peer's eth0 to the program's collector.
    pid_t start_exporter()
    {
        const fs::path conf = dir / "nfprobe.conf";
        std::ofstream(conf) << "daemonize: false\n"
                               "pcap_interface: eth0\n"
                               "pcap_filter: udp and port 5000\n"
                               "plugins: nfprobe\n"
                               "nfprobe_receiver: "
                            << lan.self_ip()
                            << ":2055\n"
                               "nfprobe_version: 9\n"
                               "nfprobe_timeouts: udp=2:general=2:maxlife=2:expint=1\n";
        return lan.spawn_in(0, {"/usr/sbin/pmacctd", "-f", conf.string()});
    }

    testnet::Lan lan{1, 180 + ::getpid() % 40};
    testnet::Snmpd agent{lan, 0, 161, "edge-router"};
    fs::path dir;
    int sink = -1;
};

TEST_F(RouterTab, CollectsARealExportersFlows)
{
    const fs::path pcap = dir / "export.pcap";
    xvfb::Options o;
    // The normal exit, where Mesa's own 112 bytes would trip the leak checker.
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    o.args = {"--lang", "en", "--tab", "router"};
    o.screenshot = false;
    o.deadline = 240s;
    o.prepare = settings(true);
    Export exported;
    o.running = [&](const xvfb::Running& r) {
        ASSERT_TRUE(wait_for([] { return collector_queue() >= 0; }, 90s)) << "the collector does not listen";
        // Every datagram the exporter sends to us, recorded on its side.
        const pid_t recorder = lan.spawn_in(0, {"/usr/bin/tcpdump", "-i", "eth0", "-U", "-n", "-w",
                                                pcap.string(), "udp", "and", "dst", "port", "2055"});
        ASSERT_TRUE(wait_for([&] { return fs::exists(pcap); }, 30s));
        // The datagrams to the collector, counted as they leave the router
        // (its output) and as they reach this namespace (its input).
        auto counter_at = [](const std::string& hook) {
            return "add table inet q7rt; add counter inet q7rt exports; add chain inet q7rt seen { type "
                   "filter hook " +
                   hook + " priority 0; }; add rule inet q7rt seen udp dport 2055 counter name exports";
        };
        auto nft = lan.exec_in(0, {"/usr/sbin/nft", counter_at("output")});
        ASSERT_EQ(nft.exit_code, 0) << nft.output;
        // Ours after the one an earlier run in this process may have left.
        testsupport::run({"/usr/sbin/nft", "delete table inet q7rt"});
        nft = testsupport::run({"/usr/sbin/nft", counter_at("input")});
        ASSERT_EQ(nft.exit_code, 0) << nft.output;
        const std::vector<std::string> list{"/usr/sbin/nft", "list", "counter", "inet", "q7rt", "exports"};
        auto sent = [&] { return counted(lan.exec_in(0, list).output); };
        auto arrived = [&] { return counted(testsupport::run(list).output); };
        const pid_t exporter = start_exporter();
        ASSERT_GT(exporter, 0);
        // Traffic until three rounds' worth of it has been exported.
        ASSERT_TRUE(wait_for(
            [&] {
                traffic();
                return read_export(pcap).udp_packets >= 36;
            },
            120s));
        // The exporter ends (sending what its cache still holds as it does),
        // so what it sent is final: wait until the recording holds all of it
        // and the program has read all of it.
        lan.stop(exporter, testsupport::CHILD_LIMIT);
        const std::uint64_t datagrams = sent();
        EXPECT_TRUE(wait_for([&] { return pcap_packets(pcap) >= datagrams && arrived() >= datagrams; }, 60s))
            << "sent " << datagrams << ", recorded " << pcap_packets(pcap) << ", arrived " << arrived();
        EXPECT_TRUE(wait_for([] { return collector_queue() == 0; }, 30s));
        testsupport::run({"/usr/sbin/nft", "delete table inet q7rt"});
        lan.stop(recorder);
        exported = read_export(pcap);
        keep(xvfb::grab_screen(r.display), "traffic_router_flows_stats.png");
        EXPECT_TRUE(xvfb::close_windows(r.display));
        for (int i = 0; i < 600 && proc::alive(r.pid); ++i) std::this_thread::sleep_for(50ms);
    };
    const auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    EXPECT_EQ(shot.exit_code, 0) << shot.stderr_text;
    ASSERT_GE(exported.udp_packets, 36u);
    // Both ends of every exported flow are devices of the local network: the
    // router's side sent what we received, byte for byte.
    EXPECT_EQ(dump(daily_router_rows(shot.settings)), dump(exported.bytes));
}

// Colours the views specify: the chart's received and sent lines, the
// Sankey's node bars, the panel behind the cards.
constexpr int ACCENT_BLUE[3] = {42, 120, 214};
constexpr int HOT_ORANGE[3] = {235, 104, 52};
constexpr int NODE_GREY[3] = {107, 106, 101};
constexpr int PANEL_FILL[3] = {246, 246, 248};

std::size_t count(const xvfb::Image& im, const int (&c)[3])
{
    return im.count(c[0], c[1], c[2]);
}

// Longest run of one colour in row y.
int longest_run(const xvfb::Image& im, int y, const int (&c)[3])
{
    int run = 0, best = 0;
    for (int x = 0; x < im.width; ++x) {
        const auto p = im.pixel(x, y);
        run = (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// The legends of drawn rate charts: rows with a received and a sent swatch
// (18 points long, so 20 pixels at the program's zoom of 1.12; the map's
// legend lines are 22 points), counted once per band of rows. A chart shows
// its legend only once it has two samples to draw.
int chart_legends(const xvfb::Image& im, float zoom = 1.12f)
{
    const int least = static_cast<int>(18 * zoom) - 2, most = static_cast<int>(18 * zoom + 0.5f) + 1;
    auto swatch = [&](int run) { return run >= least && run <= most; };
    int legends = 0, last = -100;
    for (int y = 0; y < im.height; ++y) {
        if (!swatch(longest_run(im, y, ACCENT_BLUE)) || !swatch(longest_run(im, y, HOT_ORANGE))) continue;
        if (y - last > 5) ++legends;
        last = y;
    }
    return legends;
}

// Rows holding a run of more than 100 pixels of PANEL_FILL with white within
// 4 pixels before and after it: panel grey inside a card.
int enclosed_panel_rows(const xvfb::Image& im)
{
    auto is = [&](int x, int y, const int(&c)[3]) {
        const auto p = im.pixel(x, y);
        return p[0] == c[0] && p[1] == c[1] && p[2] == c[2];
    };
    constexpr int WHITE[3] = {255, 255, 255};
    int rows = 0;
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width;) {
            if (!is(x, y, PANEL_FILL)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < im.width && is(end, y, PANEL_FILL)) ++end;
            bool before = false, after = false;
            for (int k = 1; k <= 4; ++k) {
                before |= is(x - k, y, WHITE);
                after |= is(end - 1 + k, y, WHITE);
            }
            if (end - x > 100 && before && after) {
                ++rows;
                break;
            }
            x = end;
        }
    }
    return rows;
}

struct ShotCase {
    const char* lang;
    bool flows;
};

void PrintTo(const ShotCase& c, std::ostream* os)
{
    *os << c.lang << (c.flows ? " with flows" : "");
}

class RouterShot : public RouterTab, public ::testing::WithParamInterface<ShotCase> {};

// The window, looked at until what it should show is drawn (the charts need
// two polls five seconds apart, the Sankey the first exported flows), while
// the test keeps traffic going through the router.
TEST_P(RouterShot, RouterContentOnScreen)
{
    const ShotCase c = GetParam();
    xvfb::Options o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    o.args = {"--lang", c.lang, "--tab", "router"};
    o.width = 1280;
    o.height = c.flows ? 3100 : 1900;
    o.screenshot = false;
    o.deadline = 240s;
    o.prepare = settings(c.flows);
    xvfb::Image seen;
    o.running = [&](const xvfb::Running& r) {
        if (c.flows) {
            ASSERT_TRUE(wait_for([] { return collector_queue() >= 0; }, 90s));
            ASSERT_GT(start_exporter(), 0);
        }
        wait_for(
            [&] {
                traffic();
                seen = xvfb::grab_screen(r.display);
                // The router's chart, and with flows the capture content's chart and Sankey.
                return chart_legends(seen) >= (c.flows ? 2 : 1) && (!c.flows || count(seen, NODE_GREY) > 300);
            },
            150s);
        EXPECT_TRUE(xvfb::close_windows(r.display));
        for (int i = 0; i < 600 && proc::alive(r.pid); ++i) std::this_thread::sleep_for(50ms);
    };
    const auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    keep(seen, std::string("traffic_router_") + (c.flows ? "flows_" : "") + c.lang + ".png");
    ASSERT_GT(seen.width, 0);
    // The white cards stand on the panel fill.
    EXPECT_GT(count(seen, PANEL_FILL), 10000u);
    EXPECT_GT(rows_with_run(seen, 255, 255, 255, 200), 100);
    // Received in blue and sent in orange, in the charts and their legends.
    EXPECT_EQ(chart_legends(seen), c.flows ? 2 : 1);
    EXPECT_GT(count(seen, ACCENT_BLUE), 200u);
    EXPECT_GT(count(seen, HOT_ORANGE), 200u);
    // The Sankey's node bars and its base ribbons (premultiplied (45, 45, 43, 85)
    // over the white card) only once flows arrived.
    if (c.flows) {
        EXPECT_GT(count(seen, NODE_GREY), 300u);
        EXPECT_GT(seen.count(215, 215, 213), 5000u);
    } else {
        EXPECT_EQ(count(seen, NODE_GREY), 0u);
    }
    // The per-interface tiles have no fill of their own: no wide stretch of
    // the panel's grey lies between white on both sides (the gaps between
    // cards are 12 points).
    EXPECT_EQ(enclosed_panel_rows(seen), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, RouterShot,
                         ::testing::Values(ShotCase{"en", false}, ShotCase{"de", false}, ShotCase{"en", true},
                                           ShotCase{"de", true}),
                         [](const auto& p) {
                             return std::string(p.param.lang) + (p.param.flows ? "_flows" : "");
                         });

// A router as a plain snmpd shows it (lo, wan0, lan0 beside the peer's own
// link), at the window sizes and text sizes people use, in both languages:
// scrolled down to the tables, every card of the router content ends inside
// the window, left of the scroll bar, where the panel's grey shows again.
struct Size {
    int width, height;
    const char* zoom;
    const char* lang;
};
void PrintTo(const Size& z, std::ostream* os)
{
    *os << z.width << "x" << z.height << " text " << z.zoom << " " << z.lang;
}

bool is(const std::array<std::uint8_t, 4>& p, const int (&c)[3])
{
    return p[0] == c[0] && p[1] == c[1] && p[2] == c[2];
}

// Rows in which a card's white, from its left edge on, ends right on the
// panel's grey without the card's right stroke: the card is cut off at the
// panel's edge, past the window or under the scroll bar. (White that ends
// at content or at the stroke is a card in view.)
int rows_cut_at_right(const xvfb::Image& im)
{
    constexpr int WHITE[3] = {255, 255, 255};
    auto panel_near = [&](int from, int y) {
        for (int x = std::max(from - 3, 0); x <= from; ++x)
            if (is(im.pixel(x, y), PANEL_FILL)) return true;
        return false;
    };
    int cut = 0;
    for (int y = 0; y < im.height; ++y) {
        bool bad = false;
        for (int x = 0; x < im.width;) {
            if (!is(im.pixel(x, y), WHITE)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < im.width && is(im.pixel(end, y), WHITE)) ++end;
            const bool open_end = end == im.width || is(im.pixel(end, y), PANEL_FILL);
            if (end - x >= 200 && x > 0 && panel_near(x - 1, y) && open_end) bad = true;
            x = end;
        }
        cut += bad;
    }
    return cut;
}

// The screen below its middle: what changes while the panel scrolls (the
// top bar's spinner turns all the time).
std::vector<std::uint8_t> lower_half(const xvfb::Image& im)
{
    const auto from = static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height / 2) * 4;
    return {im.rgba.begin() + static_cast<std::ptrdiff_t>(from), im.rgba.end()};
}

// The rows above the router's panel (its grey in column `x`): the top bar and
// the controls row, where the spinner turns at every frame while the router
// is watched, and which the panel's scrolling does not move. The whole screen
// while no panel shows.
std::vector<std::uint8_t> above_panel(const xvfb::Image& im, int x)
{
    int top = 0;
    while (top < im.height && !is(im.pixel(x, top), PANEL_FILL)) ++top;
    const auto end = static_cast<std::size_t>(im.width) * static_cast<std::size_t>(top) * 4;
    return {im.rgba.begin(), im.rgba.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Waits until the program has drawn two frames since input was sent to the
// display: the first may be one it was drawing as the input came, the second
// began after that one was shown and so read the input. Frames are seen by
// the spinner above the panel (column `x` on the panel). False when the
// program draws none within a loaded machine's time.
bool frames_after_input(const std::string& display, int x)
{
    auto seen = above_panel(xvfb::grab_screen(display), x);
    for (int frames = 0; frames < 2; ++frames) {
        const bool drawn = wait_for(
            [&] {
                auto now = above_panel(xvfb::grab_screen(display), x);
                if (now == seen) return false;
                seen = std::move(now);
                return true;
            },
            60s);
        if (!drawn) return false;
    }
    return true;
}

class RouterSizes : public RouterTab, public ::testing::WithParamInterface<Size> {};

TEST_P(RouterSizes, CardsEndInsideTheWindow)
{
    const Size z = GetParam();
    const float zoom = static_cast<float>(std::atof(z.zoom));
    // Two more links on the router, veth pairs (this kernel has no dummy
    // links) whose other ends are in the LAN's bridge namespace, with a
    // little traffic out of them: a router of lo, eth0, wan0 and lan0.
    // Their networks lie outside the ones the LAN takes (10.180 to 10.219):
    // the router holding this process's own address would answer itself.
    const std::string bridge = lan.namespaces().front();
    int net = 230;
    for (const std::string name : {"wan0", "lan0"}) {
        const std::string other = name + "p";
        ASSERT_EQ(lan.run_in(0, {"ip", "link", "add", name, "type", "veth", "peer", "name", other}), 0);
        ASSERT_EQ(lan.run_in(0, {"ip", "link", "set", other, "netns", bridge}), 0);
        ASSERT_EQ(testnet::run_in_netns(bridge, {"ip", "link", "set", other, "up"}), 0);
        ASSERT_EQ(lan.run_in(0, {"ip", "link", "set", name, "up"}), 0);
        ASSERT_EQ(
            lan.run_in(0, {"ip", "addr", "add", "10." + std::to_string(net++) + ".0.1/24", "dev", name}), 0);
    }
    xvfb::Options o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    o.args = {"--lang", z.lang, "--tab", "router", "--zoom", z.zoom};
    o.width = z.width;
    o.height = z.height;
    o.screenshot = false;
    o.deadline = 240s;
    o.prepare = settings(false);
    std::vector<xvfb::Image> pages;
    bool charted = false, leafed = false;
    o.running = [&](const xvfb::Running& r) {
        // The pointer on the panel's margin left of the cards, where it
        // raises no hover text (the window stands 32 pixels into the screen).
        const int mx = 32 + 16, my = z.height / 2 + 32;
        // From the top down, a page at a time, until the last page (the
        // lower half of the screen no longer moves once the program has drawn
        // the wheel's turn). False when it did not get there: the program
        // drew no frames after a turn, or the panel did not end in 40 pages.
        auto leaf = [&] {
            pages.clear();
            xvfb::wheel(r.display, mx, my, -60);
            if (!frames_after_input(r.display, mx)) return false;
            for (int i = 0; i < 40; ++i) {
                pages.push_back(xvfb::grab_screen(r.display));
                xvfb::wheel(r.display, mx, my, 2);
                if (!frames_after_input(r.display, mx)) return false;
                if (lower_half(xvfb::grab_screen(r.display)) == lower_half(pages.back())) return true;
            }
            return false;
        };
        // Until the chart of the main interface has two polls to draw; a
        // leafing that did not reach the last page ends the wait, as the
        // pages below the ones it took would go unchecked.
        wait_for(
            [&] {
                traffic();
                for (const char* peer : {"10.230.0.9", "10.231.0.9"})
                    lan.run_in(0, {"ping", "-c", "1", "-W", "1", peer});
                leafed = leaf();
                if (!leafed) return true;
                for (const auto& p : pages)
                    if (chart_legends(p, zoom) >= 1) charted = true;
                return charted;
            },
            150s);
        EXPECT_TRUE(xvfb::close_windows(r.display));
        for (int i = 0; i < 600 && proc::alive(r.pid); ++i) std::this_thread::sleep_for(50ms);
    };
    const auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    EXPECT_TRUE(leafed) << "the panel was not leafed through to its last page";
    EXPECT_TRUE(charted) << "the router's chart is not drawn";
    ASSERT_GE(pages.size(), 2u) << "the panel does not scroll";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        keep(pages[i], std::string("traffic_router_") + std::to_string(z.width) + "_" + z.zoom + "_" +
                           z.lang + "_" + std::to_string(i) + ".png");
        EXPECT_EQ(rows_cut_at_right(pages[i]), 0) << "a card runs past the window on page " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RouterSizes,
                         ::testing::Values(Size{1000, 650, "1", "de"}, Size{1000, 650, "1", "en"},
                                           Size{1232, 784, "1.25", "de"}, Size{1232, 784, "1.25", "en"},
                                           Size{1300, 900, "1.6", "de"}, Size{1300, 900, "1.6", "en"},
                                           Size{1600, 1000, "1.25", "de"}, Size{1600, 1000, "1.25", "en"},
                                           Size{1000, 650, "1.6", "de"}, Size{1000, 650, "1.6", "en"}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             std::string zoom = i.param.zoom;
                             std::replace(zoom.begin(), zoom.end(), '.', '_');
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                    "_" + zoom + "_" + i.param.lang;
                         });

} // namespace
