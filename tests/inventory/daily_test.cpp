// labels: unit
// The daily store: deltas, entries, file text, charts, local days, and the
// process-wide store's timed and forced saves on one thread (the program
// records into it from the GUI thread only).
#include "inventory/daily.h"

#include "support/store_env.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using daily::Chart;
using daily::Delta;
using daily::Ip;
using daily::Key;
using daily::Pair;
using daily::Store;

namespace {

Ip v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return Ip::v4(std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | d);
}

Ip v6(std::initializer_list<std::uint16_t> groups)
{
    std::array<std::uint8_t, 16> b{};
    std::size_t i = 0;
    for (std::uint16_t g : groups) {
        b[i++] = static_cast<std::uint8_t>(g >> 8);
        b[i++] = static_cast<std::uint8_t>(g);
    }
    return Ip::from_v6(b);
}

using Counters = std::unordered_map<Ip, Pair, daily::IpHash>;

} // namespace

TEST(DailyIp, TextsInStandardForm)
{
    struct Case {
        Ip ip;
        const char* text;
    } cases[] = {
        {v4(10, 0, 0, 9), "10.0.0.9"},
        {v4(255, 255, 255, 255), "255.255.255.255"},
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},      // longest run wins
        {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},    // first of equal runs
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"}, // a lone zero stays
        {v6({0xFE80, 0, 0, 0, 0xABCD, 0, 0, 0}), "fe80::abcd:0:0:0"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ip.text(), c.text);
}

TEST(DailyTracker, DeltasAcrossResetsAndEpochs)
{
    const Ip a = v4(10, 0, 0, 1);
    struct Step {
        Counters counters;
        double epoch;
        std::vector<Delta> want;
    } steps[] = {
        {{{a, {100, 50}}}, 0.0, {{a, 100, 50}}},
        {{{a, {150, 50}}}, 0.0, {{a, 50, 0}}},
        {{{a, {150, 50}}}, 0.0, {}},
        {{{a, {10, 5}}}, 0.0, {}}, // counters went down: no delta, new baseline
        {{{a, {12, 5}}}, 0.0, {{a, 2, 0}}},
        {{{a, {12, 5}}}, 1000.5, {{a, 12, 5}}}, // a new statistics run
        {{{a, {13, 5}}}, std::nan(""), {{a, 13, 5}}},
        {{{a, {14, 5}}}, std::nan(""), {{a, 14, 5}}}, // NaN never equals itself
        {{}, 7.0, {}},
    };
    daily::Tracker t;
    int i = 0;
    for (const auto& s : steps) {
        EXPECT_EQ(t.deltas(s.counters, s.epoch), s.want) << "step " << i;
        ++i;
    }
    // A missing address keeps its baseline until the epoch changes.
    t.deltas({{a, {20, 20}}}, 7.0);
    t.deltas({{v4(10, 0, 0, 2), {1, 1}}}, 7.0);
    EXPECT_EQ(t.deltas({{a, {21, 20}}}, 7.0), (std::vector<Delta>{{a, 1, 0}}));
}

TEST(DailyTracker, ResultIsSortedV4NumericallyThenV6)
{
    const Ip ten = v4(10, 0, 0, 10), two = v4(10, 0, 0, 2), six = v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
    const Ip low6 = v6({0, 0, 0, 0, 0, 0, 0, 1});
    daily::Tracker t;
    auto got = t.deltas({{six, {1, 0}}, {ten, {1, 0}}, {low6, {0, 1}}, {two, {0, 1}}}, 0.0);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].addr, two);
    EXPECT_EQ(got[1].addr, ten);
    EXPECT_EQ(got[2].addr, low6);
    EXPECT_EQ(got[3].addr, six);
}

TEST(DailyStore, AddSkipsEmptyAndSumsRepeats)
{
    Store s;
    const Ip a = v4(10, 0, 0, 1), b = v4(10, 0, 0, 2);
    std::vector<Delta> d{{a, 0, 0}, {b, 0, 5}, {a, 3, 1}, {a, 4, 0}};
    EXPECT_TRUE(s.add("n", d, 20250307));
    EXPECT_FALSE(s.add("", d, 20250307));
    EXPECT_FALSE(s.add("n", std::vector<Delta>{{a, 0, 0}}, 20250307));
    EXPECT_EQ(s.lookup("n", 20250307, "10.0.0.1"), (Pair{7, 1}));
    EXPECT_EQ(s.lookup("n", 20250307, "10.0.0.2"), (Pair{0, 5}));
    EXPECT_EQ(s.lookup("n", 20250308, "10.0.0.2"), (Pair{0, 0}));
    EXPECT_EQ(s.entries.size(), 2u);
    // Byte sums saturate instead of wrapping to small numbers.
    s.add("n", std::vector<Delta>{{a, std::numeric_limits<std::uint64_t>::max(), 0}}, 20250307);
    EXPECT_EQ(s.lookup("n", 20250307, "10.0.0.1").first, std::numeric_limits<std::uint64_t>::max());
}

TEST(DailyStore, FileTextRoundTripAndDamagedLines)
{
    Store s;
    s.entries[Key{"Router x\ny\tz", 20250307, "10.0.0.1"}] = {1, 2};
    s.entries[Key{"10.0.0.0/24", 20250308, "2001:db8::1"}] = {18446744073709551615u, 0};
    std::string text = s.to_tsv();
    EXPECT_EQ(text, "# day\tnet\tdevice\trx\ttx\n"
                    "20250308\t10.0.0.0/24\t2001:db8::1\t18446744073709551615\t0\n"
                    "20250307\tRouter x y z\t10.0.0.1\t1\t2\n");
    EXPECT_EQ(Store::from_tsv(text).to_tsv(), text);

    Store r = Store::from_tsv("# day\tnet\tdevice\trx\ttx\r\n"
                              "\n"
                              "20250307\tn\td\t1\n"      // four fields
                              "20250307\tn\td\t1\tx\n"   // tx not a number
                              "4294967296\tn\td\t1\t1\n" // day too large
                              "20250307\tn\td\t-1\t1\n"  // signed
                              "20250307\tn\td\tnan\t1\n" // byte counts are whole numbers
                              "20250307\tn\td\t1\tinf\n"
                              "20250307\tn\td\t1.5\t1\n"
                              "2025030\xff\tn\td\t1\t1\n"        // invalid UTF-8
                              "+20250307\tn\td\t1\t2\textra\r\n" // read
                              "20250307\tn\td\t5\t6\n"           // the same key again adds up
                              "20250308\t\t\t+0\t0");            // empty texts, no final LF
    EXPECT_EQ(r.saved_at, 0u);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.lookup("n", 20250307, "d"), (Pair{6, 8}));
    EXPECT_TRUE(r.entries.count(Key{"", 20250308, ""}));
}

// A net is kept as the file holds it, whether it was read or recorded: texts
// that the writer would make equal are one key, their bytes added, so the next
// load finds what the last save wrote and no line is lost.
TEST(DailyStore, NetsThatWriteAlikeAreOneKey)
{
    Store s = Store::from_tsv("20261217\ta\rb\td\t1\t1\n"
                              "20261217\ta b\td\t2\t2\n"
                              "20261217\tx\xff\td\t1\t0\n" // broken bytes are repaired, not dropped
                              "20261217\tx\xef\xbf\xbd\td\t1\t0\n");
    ASSERT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.lookup("a b", 20261217, "d"), (Pair{3, 3}));
    EXPECT_EQ(s.lookup("x\xef\xbf\xbd", 20261217, "d"), (Pair{2, 0}));

    s.add("a\tb", std::vector<Delta>{{v4(10, 0, 0, 1), 5, 0}}, 20261217);
    s.add("a\nb", std::vector<Delta>{{v4(10, 0, 0, 1), 5, 0}}, 20261217);
    EXPECT_EQ(s.lookup("a b", 20261217, "10.0.0.1"), (Pair{10, 0}));
    EXPECT_EQ(s.nets(), (std::vector<std::string>{"a b", "x\xef\xbf\xbd"}));
    EXPECT_EQ(Store::from_tsv(s.to_tsv()).entries, s.entries);
}

TEST(DailyStore, NetsByLatestDayThenName)
{
    Store s;
    s.entries[Key{"B", 20250306, "x"}] = {1, 1};
    s.entries[Key{"A", 20250305, "x"}] = {1, 1};
    s.entries[Key{"A", 20250307, "x"}] = {1, 1};
    s.entries[Key{"C", 20250306, "x"}] = {1, 1};
    EXPECT_EQ(s.nets(), (std::vector<std::string>{"A", "B", "C"}));
    s.entries[Key{"C", 20250307, "y"}] = {1, 1};
    EXPECT_EQ(s.nets(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_TRUE(Store{}.nets().empty());
}

TEST(DailyStore, ChartKeepsSevenDevicesAndFoldsTheRest)
{
    Store s;
    // Nine devices on day 1: device i sent i bytes and received 10 × i.
    for (std::uint64_t i = 1; i <= 9; ++i)
        s.entries[Key{"n", 1, "10.0.0." + std::to_string(i)}] = {10 * i, i};
    s.entries[Key{"n", 3, "10.0.0.9"}] = {0, 7}; // only sent
    s.entries[Key{"other", 2, "10.0.0.1"}] = {1000, 1000};

    std::vector<daily::Day> days{1, 2, 3};
    Chart c = s.chart("n", days, 0);
    EXPECT_EQ(c.keys, (std::vector<std::string>{"10.0.0.9", "10.0.0.8", "10.0.0.7", "10.0.0.6", "10.0.0.5",
                                                "10.0.0.4", "10.0.0.3"}));
    ASSERT_EQ(c.days.size(), 3u);
    EXPECT_EQ(c.days[0], (std::vector<std::uint64_t>{99, 88, 77, 66, 55, 44, 33, 22 + 11}));
    EXPECT_EQ(c.days[1], std::nullopt); // no entry of the net: nothing, not zeros
    EXPECT_EQ(c.days[2], (std::vector<std::uint64_t>{7, 0, 0, 0, 0, 0, 0, 0}));

    // Received only: day 3 has an entry but only zeros.
    Chart rx = s.chart("n", days, 1);
    EXPECT_EQ(rx.days[2], (std::vector<std::uint64_t>(8, 0)));
    EXPECT_EQ(rx.days[0]->front(), 90u);
    EXPECT_EQ(s.chart("n", days, 2).days[0]->back(), 3u);
}

TEST(DailyStore, ChartOfFewDevicesOrdersTiesByText)
{
    Store s;
    s.entries[Key{"n", 5, "10.0.0.9"}] = {5, 0};
    s.entries[Key{"n", 5, "10.0.0.10"}] = {5, 0};
    s.entries[Key{"n", 6, "10.0.0.1"}] = {1, 0};
    s.entries[Key{"n", 6, "10.0.0.2"}] = {0, 3}; // nothing received: not a key for direction 1
    std::vector<daily::Day> days{6, 5};
    Chart c = s.chart("n", days, 1);
    EXPECT_EQ(c.keys, (std::vector<std::string>{"10.0.0.10", "10.0.0.9", "10.0.0.1"}));
    EXPECT_EQ(c.days[0], (std::vector<std::uint64_t>{0, 0, 1, 0}));
    EXPECT_EQ(c.days[1], (std::vector<std::uint64_t>{5, 5, 0, 0}));
    EXPECT_EQ(s.chart("none", days, 0), (Chart{{}, {std::nullopt, std::nullopt}}));
}

TEST(DailyStore, PruneKeepsTheBoundsOnly)
{
    Store s;
    for (daily::Day d : {20250101u, 20250102u, 20250401u, 20250402u}) s.entries[Key{"n", d, "x"}] = {1, 1};
    s.prune(20250102, 20250401);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_TRUE(s.entries.count(Key{"n", 20250102, "x"}));
    EXPECT_TRUE(s.entries.count(Key{"n", 20250401, "x"}));
}

TEST(DailyDays, LocalDayKeysAndCalendarSteps)
{
    store_env::Zone zone("Europe/Berlin");
    EXPECT_EQ(daily::day_of(1741561199), 20250309u); // 23:59:59
    EXPECT_EQ(daily::day_of(1741561200), 20250310u); // 00:00:00

    daily::set_clock(store_env::fake_clock);
    auto range = [](daily::Day from, daily::Day to) {
        std::vector<daily::Day> v;
        for (daily::Day d = from; d <= to; ++d) v.push_back(d);
        return v;
    };
    store_env::NOW = 1743805800; // 2025-04-05 00:30, no change of clocks in sight
    auto april = range(20250323, 20250331);
    for (daily::Day d : range(20250401, 20250405)) april.push_back(d);
    EXPECT_EQ(daily::last_days(14), april);
    // The day after clocks go forward: 24-hour steps would jump over 30 March.
    store_env::NOW = 1743373800; // 2025-03-31 00:30
    auto spring = daily::last_days(14);
    EXPECT_EQ(spring.size(), 14u);
    EXPECT_EQ(spring.front(), 20250318u);
    EXPECT_EQ(spring.back(), 20250331u);
    // Late on the day clocks go back: 24-hour steps would give 26 October twice.
    store_env::NOW = 1761517800; // 2025-10-26 23:30
    auto autumn = daily::last_days(3);
    EXPECT_EQ(autumn, (std::vector<daily::Day>{20251024, 20251025, 20251026}));
    // Across months and years.
    store_env::NOW = 1735732800; // 2025-01-01 13:00
    EXPECT_EQ(daily::last_days(3), (std::vector<daily::Day>{20241230, 20241231, 20250101}));
    EXPECT_TRUE(daily::last_days(0).empty());
    daily::set_clock(nullptr);
}

TEST(DailyDays, HalfHourZone)
{
    store_env::Zone zone("Asia/Kolkata");
    EXPECT_EQ(daily::day_of(1743273000 - 1), 20250329u); // 23:59:59 IST
    EXPECT_EQ(daily::day_of(1743273000), 20250330u);
}

// ---- the process-wide store, with a private settings folder and a set clock

class DailyShared : public ::testing::Test {
protected:
    store_env::Zone zone{"Europe/Berlin"};
    store_env::Home home;
    std::filesystem::path file = home.dir / "daily.tsv";
    const Ip a = v4(192, 168, 1, 5);

    void SetUp() override
    {
        daily::reset_for_tests();
        daily::set_clock(store_env::fake_clock);
    }
    void TearDown() override
    {
        daily::reset_for_tests();
        daily::set_clock(nullptr);
    }
    static void at(std::uint64_t t) { store_env::NOW = t; }
    void add(std::uint64_t rx, std::uint64_t tx, bool force = false, std::string_view net = "n")
    {
        std::vector<Delta> d{{a, rx, tx}};
        daily::record(net, d, force);
    }
    static Store copy()
    {
        return daily::with([](const Store& s) { return s; });
    }
};

TEST_F(DailyShared, FirstRecordWritesForcedWritesAnytimeOthersWait300s)
{
    const std::uint64_t t0 = 1741345200; // 2025-03-07 12:00
    at(t0);
    add(1, 2);
    EXPECT_EQ(store_env::read(file), "# day\tnet\tdevice\trx\ttx\n20250307\tn\t192.168.1.5\t1\t2\n");
    at(t0 + 1);
    add(1, 0, true);
    EXPECT_NE(store_env::read(file).find("\t2\t2\n"), std::string::npos);
    at(t0 + 300);
    add(1, 0);
    EXPECT_NE(store_env::read(file).find("\t2\t2\n"), std::string::npos); // 299 s after the forced write
    at(t0 + 301);
    add(1, 0);
    EXPECT_NE(store_env::read(file).find("\t4\t2\n"), std::string::npos);

    daily::reset_for_tests(); // a restart reads it back
    EXPECT_EQ(copy().lookup("n", 20250307, "192.168.1.5"), (Pair{4, 2}));
}

TEST_F(DailyShared, TheDayIsTheLocalDateOfTheCall)
{
    at(1741561199);
    add(1, 1);
    at(1741561200);
    add(2, 2);
    Store s = copy();
    EXPECT_EQ(s.lookup("n", 20250309, "192.168.1.5"), (Pair{1, 1}));
    EXPECT_EQ(s.lookup("n", 20250310, "192.168.1.5"), (Pair{2, 2}));
}

TEST_F(DailyShared, SavePrunesFutureAndOldDays)
{
    store_env::write(file, "20241207\tn\tx\t1\t1\n"   // day of now - 90 days: kept
                           "20241206\tn\tx\t1\t1\n"   // before: dropped
                           "20250307\tn\tx\t1\t1\n"   // today
                           "20250308\tn\tx\t1\t1\n"); // after today (clock set back): dropped
    at(1741345200);                                   // 2025-03-07 12:00
    daily::record("n", {}, false);
    EXPECT_EQ(store_env::read(file), "# day\tnet\tdevice\trx\ttx\n"
                                     "20241207\tn\tx\t1\t1\n"
                                     "20250307\tn\tx\t1\t1\n");
}

TEST_F(DailyShared, UnreadableFileKeptAndMergedLater)
{
    std::filesystem::create_directories(file);
    at(1741345200);
    add(3, 4, true);
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // The reason names the file, in the language of the moment.
    EXPECT_NE(daily::save_error().find("daily.tsv: "), std::string::npos);
    EXPECT_NE(daily::save_error().find(i18n::english() ? "not overwritten" : "nicht überschrieben"),
              std::string::npos);
    std::filesystem::remove(file);
    store_env::write(file, "20250307\tn\t192.168.1.5\t10\t10\n20250301\tn\told\t1\t1\n");
    add(0, 1, true);
    EXPECT_EQ(daily::save_error(), "");
    EXPECT_EQ(store_env::read(file), "# day\tnet\tdevice\trx\ttx\n"
                                     "20250301\tn\told\t1\t1\n"
                                     "20250307\tn\t192.168.1.5\t13\t15\n");
}

TEST_F(DailyShared, FlushWritesWhatTheIntervalHeldBack)
{
    at(1741345200);
    add(1, 1);
    at(1741345210);
    add(5, 5);
    daily::flush();
    EXPECT_NE(store_env::read(file).find("\t6\t6\n"), std::string::npos);
}
