// The inventory's merge, texts and files.
#include "inventory/watch.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using watch::Device;
using watch::Event;
using watch::EventKind;
using watch::Seen;

watch::Ipv4 ip(const char* text)
{
    return *ip_text::parse(text);
}

// 192.168.1.x
watch::Ipv4 lan(unsigned x)
{
    return 0xC0A80100u + x;
}

const char* const A = "AA:AA:AA:AA:AA:01";
const char* const B = "BB:BB:BB:BB:BB:02";
const char* const C = "ip:192.168.1.30";
const char* const D = "DD:DD:DD:DD:DD:04";
const char* const F = "FF:FF:FF:FF:FF:06";

// A online at .5 (ports 22,80), B offline at .10, C without MAC online at .30,
// D known and online at .40 and .41.
watch::Inventory fixture()
{
    watch::Inventory inv;
    auto dev = [](const char* key, bool mac, watch::Ipv4 a, bool online) {
        Device d;
        d.key = key;
        if (mac) d.mac = key;
        d.ip = a;
        d.ips = {a};
        d.online = online;
        d.first_seen = d.last_seen = 100;
        return d;
    };
    auto a = dev(A, true, lan(5), true);
    a.hostname = "alpha";
    a.ports = a.known_ports = "22,80";
    a.vendor = "Alpha Corp";
    inv.devices.push_back(a);
    inv.devices.push_back(dev(B, true, lan(10), false));
    inv.devices.push_back(dev(C, false, lan(30), true));
    auto d = dev(D, true, lan(40), true);
    d.ips = {lan(40), lan(41)};
    d.trusted = true;
    inv.devices.push_back(d);
    return inv;
}

Seen seen(const char* mac, unsigned x, const char* ports = "", const char* host = "")
{
    Seen s;
    if (mac) s.mac = mac;
    s.ip = lan(x);
    s.ports = ports;
    s.hostname = host;
    return s;
}

std::unordered_set<watch::Ipv4> whole_lan()
{
    std::unordered_set<watch::Ipv4> c;
    for (unsigned x = 1; x < 255; ++x) c.insert(lan(x));
    return c;
}

struct Ev {
    EventKind kind;
    std::string key, old, fresh;
    bool operator==(const Ev&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Ev& e)
{
    return os << watch::kind_name(e.kind) << " " << e.key << " [" << e.old << "] [" << e.fresh << "]";
}

std::vector<Ev> strip(const std::vector<Event>& events)
{
    std::vector<Ev> out;
    for (const auto& e : events) out.push_back({e.kind, e.key, e.old, e.new_});
    return out;
}

struct MergeCase {
    const char* name;
    std::vector<Seen> seen;
    std::unordered_set<watch::Ipv4> covered;
    std::vector<Ev> expected;
};

TEST(Apply, EventsOfOneSweepOverTheFixture)
{
    const auto all = whole_lan();
    const std::vector<MergeCase> cases = {
        {"no live rows: every online device in range is gone",
         {},
         all,
         {{EventKind::Gone, A, "", "192.168.1.5"},
          {EventKind::Gone, C, "", "192.168.1.30"},
          {EventKind::Gone, D, "", "192.168.1.40"}}},
        {"a partial sweep leaves the rest alone", {}, {lan(30)}, {{EventKind::Gone, C, "", "192.168.1.30"}}},
        {"a device that moves",
         {seen(A, 6, "22,80", "alpha")},
         {lan(5), lan(6)},
         {{EventKind::Ip, A, "192.168.1.5", "192.168.1.6"}}},
        {"seen only at an address of its previous list: no move", {seen(D, 41)}, {lan(40), lan(41)}, {}},
        {"a failed name lookup keeps the name quietly", {seen(A, 5, "22,80", "")}, {lan(5)}, {}},
        {"a changed name", {seen(A, 5, "22,80", "beta")}, {lan(5)}, {{EventKind::Name, A, "alpha", "beta"}}},
        {"back, and a first name gives no name event",
         {seen(B, 10, "", "bee")},
         {lan(10)},
         {{EventKind::Back, B, "", "192.168.1.10"}}},
        {"newly open ports",
         {seen(A, 5, "80,443", "alpha")},
         {lan(5)},
         {{EventKind::Ports, A, "22,80", "443"}}},
        {"take-over of an address whose holder was not seen",
         {seen(F, 5)},
         all,
         {{EventKind::Takeover, F, A, "192.168.1.5"},
          {EventKind::New, F, "", "192.168.1.5"},
          {EventKind::Gone, A, "", "192.168.1.5"},
          {EventKind::Gone, C, "", "192.168.1.30"},
          {EventKind::Gone, D, "", "192.168.1.40"}}},
        {"no take-over when the holder answered elsewhere",
         {seen(F, 5), seen(A, 55, "22,80")},
         {lan(5), lan(55)},
         {{EventKind::New, F, "", "192.168.1.5"}, {EventKind::Ip, A, "192.168.1.5", "192.168.1.55"}}},
        {"a sighting without MAC never takes over",
         {seen(nullptr, 5)},
         {lan(5)},
         {{EventKind::New, "ip:192.168.1.5", "", "192.168.1.5"}, {EventKind::Gone, A, "", "192.168.1.5"}}},
        {"a holder without MAC cannot be taken over",
         {seen(F, 30)},
         {lan(30)},
         {{EventKind::New, F, "", "192.168.1.30"}, {EventKind::Gone, C, "", "192.168.1.30"}}},
        {"an offline holder cannot be taken over",
         {seen(F, 10)},
         {lan(10)},
         {{EventKind::New, F, "", "192.168.1.10"}}},
        {"a take-over by a known device that moved",
         {seen(D, 5)},
         {lan(5)},
         {{EventKind::Takeover, D, A, "192.168.1.5"},
          {EventKind::Ip, D, "192.168.1.40", "192.168.1.5"},
          {EventKind::Gone, A, "", "192.168.1.5"}}},
        {"groups in address order (9 before 10)",
         {seen("EE:00:00:00:00:10", 10), seen("EE:00:00:00:00:09", 9)},
         {lan(9)},
         {{EventKind::New, "EE:00:00:00:00:09", "", "192.168.1.9"},
          {EventKind::Takeover, "EE:00:00:00:00:10", B, "192.168.1.10"},
          {EventKind::New, "EE:00:00:00:00:10", "", "192.168.1.10"}}},
    };
    // The last case needs B online: it is the holder there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inv = fixture();
        if (std::string(c.name).starts_with("groups")) inv.devices[1].online = true;
        auto events = inv.apply(c.seen, c.covered, 500);
        EXPECT_EQ(strip(events), c.expected);
        for (const auto& e : events) EXPECT_EQ(e.ts, 500u);
    }
}

TEST(Apply, DeviceStateAfterMerges)
{
    auto inv = fixture();
    // One MAC at three addresses, listed high first: the lowest is primary, the
    // ports are the numeric union, the name the first one in address order.
    inv.apply({seen("EE:00:00:00:00:01", 20, "443,http", "twenty"), seen("EE:00:00:00:00:01", 7, "80,22", ""),
               seen("EE:00:00:00:00:01", 9, "", "nine")},
              {}, 200);
    const Device* e = inv.find("EE:00:00:00:00:01");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ip, lan(7));
    EXPECT_EQ(e->ips, (std::vector<watch::Ipv4>{lan(7), lan(9), lan(20)}));
    EXPECT_EQ(e->ports, "22,80,443,http");
    EXPECT_EQ(e->hostname, "nine");
    EXPECT_EQ(e->known_ports, e->ports);
    EXPECT_EQ(e->first_seen, 200u);
    EXPECT_TRUE(e->online);
    EXPECT_FALSE(e->trusted);

    // A new device keeps the scanner's order until its next merge.
    inv.apply({seen("EE:00:00:00:00:02", 8, "443,80")}, {}, 200);
    EXPECT_EQ(inv.find("EE:00:00:00:00:02")->known_ports, "443,80");

    // Ports: 22,80 known; 80,443 seen, then only 22 (no event).
    auto ev = inv.apply({seen(A, 5, "80,443", "alpha")}, {}, 300);
    ASSERT_EQ(ev.size(), 1u);
    const Device* a = inv.find(A);
    EXPECT_EQ(a->known_ports, "22,80,443");
    EXPECT_EQ(a->ports, "80,443");
    EXPECT_TRUE(inv.apply({seen(A, 5, "22", "alpha")}, {}, 400).empty());
    EXPECT_EQ(a->ports, "22");
    EXPECT_EQ(a->last_seen, 400u);
    EXPECT_EQ(a->first_seen, 100u);
    // Pieces that are not numbers sort after every number.
    inv.apply({seen(A, 5, "ssh,8080,22", "alpha")}, {}, 500);
    EXPECT_EQ(a->known_ports, "22,80,443,8080,ssh");

    // An empty vendor never replaces one; a new one does.
    EXPECT_EQ(a->vendor, "Alpha Corp");
    auto s = seen(A, 5);
    s.vendor = "Beta Ltd";
    inv.apply({s}, {}, 600);
    EXPECT_EQ(inv.find(A)->vendor, "Beta Ltd");
}

TEST(Apply, IndexFollowsOutsideEdits)
{
    auto inv = fixture();
    EXPECT_EQ(inv.name(C), "ip:192.168.1.30");
    // The devices tab forgets a device and relabels another between calls.
    inv.devices.erase(inv.devices.begin());
    inv.devices[1].label = "Printer";
    EXPECT_EQ(inv.name(A), A);
    EXPECT_EQ(inv.name(C), "Printer");
    auto ev = inv.apply({seen(A, 5)}, {}, 700);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, EventKind::New);
    EXPECT_EQ(inv.find(A), &inv.devices.back());
    EXPECT_EQ(inv.find(A)->key, A);
}

TEST(Texts, DescribeInBothLanguages)
{
    auto inv = fixture();
    inv.devices[0].label = "Laptop";
    inv.devices[3].hostname = "printer";
    inv.devices[3].label.clear();
    struct Case {
        Event e;
        const char* de;
        const char* en;
    } cases[] = {
        {{1, A, EventKind::New, "", "192.168.1.23"},
         "Neues Gerät: Laptop (192.168.1.23)",
         "New device: Laptop (192.168.1.23)"},
        {{1, A, EventKind::Back, "", "192.168.1.5"},
         "Wieder da: Laptop (192.168.1.5)",
         "Back online: Laptop (192.168.1.5)"},
        {{1, A, EventKind::Gone, "", "192.168.1.5"},
         "Nicht mehr erreichbar: Laptop (192.168.1.5)",
         "No longer reachable: Laptop (192.168.1.5)"},
        {{1, A, EventKind::Ip, "192.168.1.5", "192.168.1.6"},
         "Laptop: IP gewechselt 192.168.1.5 → 192.168.1.6",
         "Laptop: IP changed 192.168.1.5 → 192.168.1.6"},
        {{1, A, EventKind::Name, "a", "b"},
         "Laptop: Name geändert „a“ → „b“",
         "Laptop: name changed „a“ → „b“"},
        {{1, A, EventKind::Ports, "22", "443,8080"},
         "Laptop: neu offene Ports 443,8080",
         "Laptop: newly open ports 443,8080"},
        {{1, A, EventKind::Takeover, D, "192.168.1.5"},
         "⚠ IP 192.168.1.5 wird jetzt von einem anderen Gerät benutzt: Laptop (vorher: printer)",
         "⚠ IP 192.168.1.5 is now used by a different device: Laptop (before: printer)"},
        // A forgotten device is named by its key.
        {{1, "GONE:KEY", EventKind::New, "", "1.2.3.4"},
         "Neues Gerät: GONE:KEY (1.2.3.4)",
         "New device: GONE:KEY (1.2.3.4)"},
    };
    for (const auto& c : cases) {
        i18n::LANG = i18n::Lang::De;
        EXPECT_EQ(inv.describe(c.e), c.de);
        i18n::LANG = i18n::Lang::En;
        EXPECT_EQ(inv.describe(c.e), c.en);
    }
}

TEST(Texts, NameFallsBackFromLabelToHostToVendorToKey)
{
    auto inv = fixture();
    EXPECT_EQ(inv.name(A), "alpha");
    inv.devices[0].hostname.clear();
    EXPECT_EQ(inv.name(A), "Alpha"); // company form dropped
    inv.devices[0].vendor.clear();
    EXPECT_EQ(inv.name(A), A);
    inv.devices[0].label = "Mine";
    EXPECT_EQ(inv.name(A), "Mine");
}

TEST(Texts, AlarmRule)
{
    auto inv = fixture(); // D is known
    struct Case {
        EventKind kind;
        const char* key;
        bool alarm;
    } cases[] = {
        {EventKind::New, A, true},     {EventKind::New, D, false},    {EventKind::Ports, A, true},
        {EventKind::Ports, D, false},  {EventKind::Ports, "X", true}, {EventKind::Takeover, D, true},
        {EventKind::Gone, A, false},   {EventKind::Back, A, false},   {EventKind::Ip, A, false},
        {EventKind::Name, "X", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inv.alarm(Event{1, c.key, c.kind, "", ""}), c.alarm)
            << watch::kind_name(c.kind) << " " << c.key;
}

TEST(Texts, FmtTimeInLocalTime)
{
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(watch::fmt_time(0), "1970-01-01 01:00");
    EXPECT_EQ(watch::fmt_time(1719835200), "2024-07-01 14:00"); // summer time
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(watch::fmt_time(0), "01.01.1970 01:00");
    EXPECT_EQ(watch::fmt_time(1704067199), "01.01.2024 00:59");
    // Too large for the system's conversion: the plain number.
    EXPECT_EQ(watch::fmt_time(18446744073709551615u), "18446744073709551615");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Texts, PortSetAndOrder)
{
    EXPECT_EQ(watch::port_set(" 80, ,443,80,"), (std::set<std::string>{"443", "80"}));
    EXPECT_EQ(watch::join_ports({"8080", "443", "x", "+22", "4294967296"}), "+22,443,8080,4294967296,x");
}

// ---- files ------------------------------------------------------------------

namespace fs = std::filesystem;

// A private HOME for each test.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = testsupport::make_temp_folder(
            std::string("watch_test_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        folder_ = home_ / ".local" / "share" / "Q7 Ombrix";
        i18n::LANG = i18n::Lang::En;
    }
    void TearDown() override { fs::remove_all(home_); }
    void put(const char* name, const std::string& text)
    {
        fs::create_directories(folder_);
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::string get(const char* name)
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path home_, folder_;
};

TEST_F(Files, RoundTripCleansSeparatorsAndKeepsText)
{
    auto w = watch::Watcher::load();
    auto inv = fixture();
    inv.devices[0].label = "Küche\tTV\r\nneu";
    inv.devices[0].ips = {lan(5), lan(6)};
    inv.devices[3].trusted = true;
    w.inventory = inv;
    w.inventory.events = {{7, A, EventKind::Name, "a\tb", "c\nd"},
                          {8, F, EventKind::Takeover, A, "192.168.1.5"}};
    w.history = {{1, 2, 3, 4, 5, 6}, {18446744073709551615u, 0, 0, 0, 0, 0}};
    w.auto_minutes = 15;
    w.notify = false;
    w.mqtt = {"broker\n.lan", "user", "home/x", 8883, true};
    w.save();
    EXPECT_EQ(w.save_error, std::nullopt);

    auto r = watch::Watcher::load();
    ASSERT_EQ(r.inventory.devices.size(), 4u);
    EXPECT_EQ(r.inventory.devices[0].label, "Küche TV  neu");
    inv.devices[0].label = r.inventory.devices[0].label;
    EXPECT_EQ(r.inventory.devices, inv.devices);
    ASSERT_EQ(r.inventory.events.size(), 2u);
    EXPECT_EQ(r.inventory.events[0], (Event{7, A, EventKind::Name, "a b", "c d"}));
    EXPECT_EQ(r.history, w.history);
    EXPECT_EQ(r.auto_minutes, 15u);
    EXPECT_FALSE(r.notify);
    EXPECT_EQ(r.mqtt.host, "broker.lan");
    EXPECT_EQ(r.mqtt.port, 8883);
    EXPECT_EQ(r.mqtt.base, "home/x");
    EXPECT_TRUE(r.mqtt.enabled);
    EXPECT_EQ(r.save_error, std::nullopt);
}

TEST_F(Files, FreshSaveWritesHeadersAndSettings)
{
    auto w = watch::Watcher::load();
    w.save();
    EXPECT_EQ(w.save_error, std::nullopt);
    EXPECT_EQ(get("devices.tsv"), "# "
                                  "key\tmac\tvendor\tlabel\tip\thostname\tports\tfirst_seen\tlast_"
                                  "seen\ttrusted\tonline\tips\tknown_ports\n");
    EXPECT_EQ(get("events.tsv"), "# ts\tkey\tkind\told\tnew\n");
    EXPECT_EQ(get("history.tsv"), "# ts\tscanned\talive\topen_ports\tunknown\tnew\n");
    EXPECT_EQ(get("watch.conf"), "auto_minutes=0\nnotify=1\nmqtt_enabled=0\nmqtt_host=\nmqtt_port=1883\n"
                                 "mqtt_user=\nmqtt_base=Q7/v1/ombrix\n");
}

TEST_F(Files, OldAndDamagedLines)
{
    put("devices.tsv",
        "# header\r\n"
        "aa:bb:cc:00:00:01\taa:bb:cc:00:00:01\tV\tL\t10.0.0.1\th\t80,22\t+5\tx\t1\t1\r\n" // 11 fields, lower
                                                                                          // case
        "ip:10.0.0.2\t\t\t\t10.0.0.2\t\t443\t1\t2\t0\t0\tbad,10.0.0.9\n"                  // 12 fields
        "ip:10.0.0.3\t\t\t\t10.0.0.3\t\t\t1\t2\t0\t0\tnone\t\n"                           // no address in ips
        "AA:BB:CC:00:00:01\t\t\t\t10.0.0.4\t\t\t1\t2\t0\t0\t\t\n"                         // duplicate key
        "ip:x\t\t\t\t10.0.0.256\t\t\t1\t2\t0\t0\t\t\n"                                    // bad address
        "short\t1\t2\n"                                                                   // too few fields
        "ip:10.0.0.5\t\t\xff\xfe\t\t10.0.0.5\t\t\t1\t2\t0\t0\t\t\n"                       // invalid UTF-8
        "ip:10.0.0.6\t\t\t\t10.0.0.6\t\t\t1\t2\t0\t0\t10.0.0.6\t\textra\n");
    put("events.tsv",
        "# h\n1\tk\tnew\t\t1.2.3.4\textra\n2\tk\tbogus\t\t\n3\tk\tgone\t\n+4\tk\tports\t22\t80\n");
    put("history.tsv", "# h\n1\t2\t3\t4\t5\t6\n1\t2\tx\t4\t5\t6\n1\t2\t3\t4\t5\t6\tnote\n");
    put("watch.conf", "auto_minutes=abc\nnotify=no\nmqtt_port=70000\nmqtt_base=\nmqtt_enabled = 1\n"
                      "mqtt_host= broker \nmqtt_host=second\n# comment\nnoequals\n");
    auto w = watch::Watcher::load();
    const auto& d = w.inventory.devices;
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].key, "AA:BB:CC:00:00:01");
    EXPECT_EQ(d[0].mac, "AA:BB:CC:00:00:01");
    EXPECT_EQ(d[0].ips, std::vector<watch::Ipv4>{ip("10.0.0.1")});
    EXPECT_EQ(d[0].known_ports, "80,22");
    EXPECT_EQ(d[0].first_seen, 5u);
    EXPECT_EQ(d[0].last_seen, 0u);
    EXPECT_TRUE(d[0].trusted);
    EXPECT_EQ(d[1].ips, std::vector<watch::Ipv4>{ip("10.0.0.9")});
    EXPECT_EQ(d[1].known_ports, "443");
    EXPECT_EQ(d[2].ips, std::vector<watch::Ipv4>{ip("10.0.0.3")});
    EXPECT_EQ(d[3].key, "ip:10.0.0.6");
    ASSERT_EQ(w.inventory.events.size(), 2u);
    EXPECT_EQ(w.inventory.events[1], (Event{4, "K", EventKind::Ports, "22", "80"}));
    EXPECT_EQ(w.history.size(), 2u);
    EXPECT_EQ(w.auto_minutes, 0u);
    EXPECT_TRUE(w.notify);
    EXPECT_EQ(w.mqtt.port, 1883);
    EXPECT_EQ(w.mqtt.base, "Q7/v1/ombrix");
    EXPECT_FALSE(w.mqtt.enabled);
    EXPECT_EQ(w.mqtt.host, "second");
}

TEST(Reading, FileOfLineFeedsReadsAsEmpty)
{
    // 100 MB of line feeds: a record reserved per line would ask for tens of gigabytes.
    const std::string feeds(100u << 20, '\n');
    EXPECT_TRUE(watch::read_devices(feeds).empty());
    EXPECT_TRUE(watch::read_events(feeds).empty());
    EXPECT_TRUE(watch::read_history(feeds).empty());
}

TEST(Reading, DamagedHistoryFieldSkipsTheLine)
{
    const auto h = watch::read_history("1700000000\tbroken\t254\t12\t3\t1\t0\n"
                                       "1700000001\t254\t12\t3\t1\t0\n"
                                       "1700000002\t254\t12\t3\t1\t\n"
                                       "1700000003\t254\t12\t3\t1\n");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].ts, 1700000001u);
    EXPECT_EQ(h[0].new_, 0u);
}

TEST_F(Files, BrokerPortZeroMeansTheDefault)
{
    put("watch.conf", "mqtt_port=0\n");
    EXPECT_EQ(watch::Watcher::load().mqtt.port, 1883);
    put("watch.conf", "mqtt_port=8883\n");
    EXPECT_EQ(watch::Watcher::load().mqtt.port, 8883);
}

TEST_F(Files, NoHome)
{
    unsetenv("HOME");
    auto w = watch::Watcher::load();
    EXPECT_TRUE(w.inventory.devices.empty());
    EXPECT_TRUE(w.notify);
    w.save();
    EXPECT_EQ(w.save_error, "entity not found");
}

TEST_F(Files, FailedWriteKeepsTheOldFile)
{
    auto w = watch::Watcher::load();
    w.inventory = fixture();
    w.save();
    ASSERT_EQ(w.save_error, std::nullopt);
    const auto before = get("devices.tsv");
    // Writes fail part-way: a file size limit of 0 bytes (SIGXFSZ ignored).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    w.inventory.devices.clear();
    w.save();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(w.save_error.has_value());
    EXPECT_NE(w.save_error->find("devices.tsv"), std::string::npos);
    EXPECT_EQ(get("devices.tsv"), before);
    w.save();
    EXPECT_EQ(w.save_error, std::nullopt);
}

TEST_F(Files, UnreadableFileIsNeverOverwritten)
{
    put("events.tsv", "");
    fs::remove(folder_ / "events.tsv");
    fs::create_directory(folder_ / "events.tsv"); // exists, cannot be read as a file
    auto w = watch::Watcher::load();
    ASSERT_TRUE(w.save_error.has_value());
    EXPECT_NE(w.save_error->find("events.tsv"), std::string::npos);
    w.inventory = fixture();
    w.save();
    EXPECT_TRUE(fs::is_directory(folder_ / "events.tsv"));
    EXPECT_NE(get("devices.tsv").find(A), std::string::npos); // the others are written
    ASSERT_TRUE(w.save_error.has_value());
    EXPECT_NE(w.save_error->find("events.tsv"), std::string::npos);
}

TEST_F(Files, SecondCopyWritesNothing)
{
    fs::create_directories(folder_);
    int fd = open((folder_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0); // another open file: as another process
    auto w = watch::Watcher::load();
    ASSERT_TRUE(w.save_error.has_value());
    EXPECT_NE(w.save_error->find("Another running copy"), std::string::npos);
    w.save();
    EXPECT_FALSE(fs::exists(folder_ / "devices.tsv"));
    EXPECT_NE(w.save_error->find("Another running copy"), std::string::npos);

    // The statistics stores in the same folder keep out too.
    hourly::reset_for_tests();
    daily::reset_for_tests();
    hourly::record("10.0.0.0/24", "devices", 3, 0);
    hourly::flush();
    const daily::Delta delta{daily::Ip::v4(ip("10.0.0.2")), 1, 2};
    daily::record("10.0.0.0/24", std::span<const daily::Delta>(&delta, 1), true);
    daily::flush();
    EXPECT_FALSE(fs::exists(folder_ / "hourly.tsv"));
    EXPECT_FALSE(fs::exists(folder_ / "daily.tsv"));
    EXPECT_NE(hourly::save_error().find("another running copy"), std::string::npos);
    EXPECT_NE(daily::save_error().find("another running copy"), std::string::npos);
    hourly::reset_for_tests();
    daily::reset_for_tests();
    close(fd);
}

} // namespace
