// The watcher's per-frame tick with a fake scanner, clock, notifier and
// hourly store.
#include "inventory/watch.h"

#include "base/i18n.h"
#include "scanner/scan.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using watch::EventKind;

class FakeScanner : public watch::ScanPort {
public:
    bool is_running = false;
    bool settled = true;
    std::uint64_t gen = 0;
    std::string first = "192.168.1.1";
    std::vector<scan::Row> rows;
    int starts = 0;
    bool refuses = false; // a range that does not parse
    std::set<std::string> unknown;

    bool running() const override { return is_running; }
    bool idle() const override { return !is_running && settled; }
    std::uint64_t generation() const override { return gen; }
    std::string from() const override { return first; }
    std::vector<scan::Row> results() const override { return rows; }
    void start_scan() override
    {
        ++starts;
        if (refuses) return;
        ++gen;
        is_running = true;
        rows.clear();
    }
    void set_unknown(std::set<std::string> keys) override { unknown = std::move(keys); }
    // The sweep ends with these rows.
    void finish(std::vector<scan::Row> r)
    {
        rows = std::move(r);
        is_running = false;
    }
};

scan::Row row(std::uint32_t ip, const char* mac, const char* ports = "[n/a]", bool alive = true)
{
    scan::Row r;
    r.ip = ip;
    r.mac = mac;
    r.ports = ports;
    r.hostname = "[n/a]";
    r.vendor = "[n/a]";
    r.alive = alive;
    return r;
}

std::uint32_t lan(unsigned x)
{
    return 0xC0A80100u + x;
}

struct Recorded {
    std::string net, metric;
    double value;
};

class Tick : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::LANG = i18n::Lang::En;
        w = watch::Watcher::load();
        w.hooks.mono = [this] { return std::chrono::steady_clock::time_point(now); };
        w.hooks.unix_now = [] { return std::uint64_t{1000}; };
        w.hooks.notify = [this](const std::string& sub, const std::string& b) { notes.emplace_back(sub, b); };
        w.hooks.record = [this](const std::string& n, const std::string& m, double v, double) {
            records.push_back({n, m, v});
        };
        w.hooks.local_ip = [] { return 0x0A090807u; }; // 10.9.8.7
    }
    testsupport::TempHome home;
    watch::Watcher w;
    FakeScanner s;
    std::chrono::steady_clock::duration now = 1h;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<Recorded> records;
};

TEST_F(Tick, AutomaticScansRunOnTheirInterval)
{
    w.auto_minutes = 5;
    EXPECT_TRUE(w.tick(s)); // first frame: a sweep starts
    EXPECT_EQ(s.starts, 1);
    now += 10min;
    EXPECT_FALSE(w.tick(s)); // still running: nothing else starts
    EXPECT_EQ(s.starts, 1);
    s.finish({row(lan(5), "AA:00:00:00:00:01")});
    EXPECT_TRUE(w.tick(s)); // taken
    EXPECT_EQ(w.inventory.devices.size(), 1u);
    EXPECT_EQ(w.last_scan, std::chrono::steady_clock::time_point(now));
    now += 299s + 999ms;
    EXPECT_FALSE(w.tick(s));
    EXPECT_EQ(s.starts, 1);
    now += 1ms;
    EXPECT_TRUE(w.tick(s));
    EXPECT_EQ(s.starts, 2);

    // Stopped, workers still finishing: neither taken nor replaced by a new
    // sweep until they are done; then taken, and the timer starts again.
    s.is_running = false;
    s.settled = false;
    s.rows = {row(lan(6), "AA:00:00:00:00:02")};
    now += 1h;
    EXPECT_FALSE(w.tick(s));
    EXPECT_EQ(s.starts, 2);
    s.settled = true;
    EXPECT_TRUE(w.tick(s));
    EXPECT_EQ(s.starts, 2);
    EXPECT_EQ(w.inventory.devices.size(), 2u);
}

TEST_F(Tick, EachGenerationIsMergedOnce)
{
    EXPECT_FALSE(w.tick(s)); // generation 0 is never taken
    s.rows = {row(lan(5), "AA:00:00:00:00:01")};
    EXPECT_FALSE(w.tick(s));
    EXPECT_TRUE(w.history.empty());

    s.gen = 1;
    s.settled = false; // stopped, workers still finishing
    EXPECT_FALSE(w.tick(s));
    s.settled = true;
    EXPECT_TRUE(w.tick(s));
    EXPECT_FALSE(w.tick(s));
    EXPECT_EQ(w.history.size(), 1u);
    EXPECT_EQ(w.inventory.events.size(), 1u);
    EXPECT_EQ(s.unknown, (std::set<std::string>{"AA:00:00:00:00:01"}));
    // Saved after the merge.
    auto reread = watch::Watcher::load();
    EXPECT_EQ(reread.inventory.devices.size(), 1u);
    EXPECT_EQ(reread.history.size(), 1u);
}

TEST_F(Tick, AStoppedSweepWithoutRowsOnlyResetsTheTimer)
{
    s.gen = 3;
    EXPECT_FALSE(w.tick(s));
    EXPECT_EQ(w.scans_seen, 3u);
    EXPECT_TRUE(w.history.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(w.last_scan, std::chrono::steady_clock::time_point(now));
    EXPECT_FALSE(std::filesystem::exists(home.dir() / ".local/share/Q7 Ombrix/devices.tsv"));
}

TEST_F(Tick, AnInvalidRangeDoesNotRetryEveryFrame)
{
    w.auto_minutes = 5;
    s.refuses = true;
    EXPECT_TRUE(w.tick(s));
    for (int i = 0; i < 10; ++i) {
        now += 1s;
        EXPECT_FALSE(w.tick(s));
    }
    EXPECT_EQ(s.starts, 1);
    now += 5min;
    EXPECT_TRUE(w.tick(s));
    EXPECT_EQ(s.starts, 2);
}

TEST_F(Tick, LongIntervalsDoNotWrap)
{
    w.auto_minutes = 0xFFFFFFFFu; // × 60 overflows 32 bits
    w.last_scan = std::chrono::steady_clock::time_point(now);
    now += 24h * 365;
    EXPECT_FALSE(w.tick(s));
    EXPECT_EQ(s.starts, 0);
}

TEST_F(Tick, HistoryAndHourlyRecord)
{
    w.inventory.devices.push_back({});
    auto& known = w.inventory.devices.back();
    known.key = "AA:00:00:00:00:02";
    known.mac = known.key;
    known.trusted = true;
    known.ip = lan(6);
    s.gen = 1;
    s.first = " 192.168.1.1 ";
    s.rows = {row(lan(5), "AA:00:00:00:00:01", "22,80"), row(lan(6), "AA:00:00:00:00:02", "443"),
              row(lan(7), "[n/a]", "[n/a]", false), row(lan(7), "[n/a]", "[n/a]", false),
              row(0xC0A80205u, "AA:00:00:00:00:03")}; // outside the /24 of the range
    w.tick(s);
    ASSERT_EQ(w.history.size(), 1u);
    EXPECT_EQ(w.history[0], (watch::ScanStat{1000, 4, 3, 3, 2, 2}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].net, "192.168.1.0/24");
    EXPECT_EQ(records[0].metric, "devices");
    EXPECT_EQ(records[0].value, 2.0);

    s.gen = 2;
    s.first = "not an address";
    w.tick(s);
    EXPECT_EQ(records.back().net, "10.9.8.0/24");
    EXPECT_EQ(records.back().value, 0.0);

    // Leading zeros: not an address, as for the sweep itself.
    s.gen = 3;
    s.first = "192.168.001.1";
    w.tick(s);
    EXPECT_EQ(records.back().net, "10.9.8.0/24");
}

TEST_F(Tick, OneNotificationForTheAlarms)
{
    s.gen = 1;
    s.rows = {row(lan(1), "AA:00:00:00:00:01"), row(lan(2), "AA:00:00:00:00:02"),
              row(lan(3), "AA:00:00:00:00:03"), row(lan(4), "AA:00:00:00:00:04")};
    s.rows[1].hostname = "say \"hi\" <b>";
    w.tick(s);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Device watch");
    EXPECT_EQ(notes[0].second, "New device: AA:00:00:00:00:01 (192.168.1.1)\n"
                               "New device: say \"hi\" <b> (192.168.1.2)\n"
                               "New device: AA:00:00:00:00:03 (192.168.1.3)\n+1 more");

    // Known devices and non-alarm kinds raise nothing; German wording.
    for (auto& d : w.inventory.devices) d.trusted = true;
    i18n::LANG = i18n::Lang::De;
    s.gen = 2;
    s.rows = {row(lan(1), "AA:00:00:00:00:01", "22"), row(lan(5), "AA:00:00:00:00:05"),
              row(lan(6), "AA:00:00:00:00:06"),       row(lan(7), "AA:00:00:00:00:07"),
              row(lan(8), "AA:00:00:00:00:08"),       row(lan(9), "AA:00:00:00:00:09")};
    w.tick(s);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[1].second.ends_with("\n+2 weitere")) << notes[1].second;
    EXPECT_EQ(notes[1].first, "Geräte-Wächter");

    w.notify = false;
    s.gen = 3;
    s.rows = {row(lan(10), "AA:00:00:00:00:10")};
    w.tick(s);
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(Tick, EventsAndHistoryAreBounded)
{
    w.inventory.events.resize(watch::MAX_EVENTS);
    w.inventory.events.front().key = "oldest";
    w.inventory.events[1].key = "second";
    w.history.resize(watch::MAX_HISTORY);
    w.history.front().ts = 1;
    w.history[1].ts = 2;
    s.gen = 1;
    s.rows = {row(lan(1), "AA:00:00:00:00:01")};
    w.tick(s);
    EXPECT_EQ(w.inventory.events.size(), watch::MAX_EVENTS);
    EXPECT_EQ(w.inventory.events.front().key, "second");
    EXPECT_EQ(w.inventory.events.back().kind, EventKind::New);
    EXPECT_EQ(w.history.size(), watch::MAX_HISTORY);
    EXPECT_EQ(w.history.front().ts, 2u);
    EXPECT_EQ(w.history.back().ts, 1000u);
}

TEST_F(Tick, MqttIsHandedEveryMergedSweepEvenWithoutEvents)
{
    s.gen = 1;
    s.rows = {row(lan(1), "[n/a]", "[n/a]", false)}; // no events
    w.tick(s);
    EXPECT_EQ(w.mqtt_status->text(), ""); // off: nothing is published

    w.mqtt.enabled = true; // on, but no broker: the publisher says so
    s.gen = 2;
    w.tick(s);
    EXPECT_EQ(w.mqtt_status->text(), "No broker set.");
    EXPECT_EQ(w.history.size(), 2u);
}

TEST(SeenFrom, PlaceholdersBecomeEmptyAndMacsUpperCase)
{
    scan::Row dead = row(lan(1), "[n/s]", "[n/s]", false);
    scan::Row live = row(lan(2), "aa:bb:cc:dd:ee:ff", "[n/s]");
    live.hostname = "[n/s]";
    live.vendor = "<private>";
    scan::Row nomac = row(lan(3), "[n/a]", "80");
    nomac.hostname = "nas";
    auto seen = watch::seen_from({dead, live, nomac});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(seen[0].ports, "");
    EXPECT_EQ(seen[0].hostname, "");
    EXPECT_EQ(seen[0].vendor, "<private>");
    EXPECT_EQ(seen[1].mac, std::nullopt);
    EXPECT_EQ(watch::key_of(seen[1]), "ip:192.168.1.3");
    EXPECT_EQ(seen[1].hostname, "nas");
}

} // namespace
