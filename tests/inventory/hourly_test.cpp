// labels: unit
// The hourly store: entries, file text, queries, the week grid, and the
// process-wide store's timed saves, pruning and unreadable files on one thread
// (the threads of the program: hourly_threads_test.cpp).
#include "inventory/hourly.h"

#include "support/store_env.h"

#include "base/i18n.h"
#include "base/tsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using hourly::Acc;
using hourly::Key;
using hourly::Store;

namespace {

Store with_entries(std::initializer_list<std::pair<Key, Acc>> list)
{
    Store s;
    for (const auto& [k, a] : list) s.entries[k] = a;
    return s;
}

} // namespace

TEST(HourlyStore, AddFilesUnderTheHourAndDropsWhatIsNotAMeasurement)
{
    Store s;
    EXPECT_TRUE(s.add("net", "rx", 1, 10, 7199));
    EXPECT_TRUE(s.add("net", "rx", 2, 20, 7200));
    EXPECT_TRUE(s.add("net", "rx", 4, 40, 10799));
    EXPECT_TRUE(s.add("net", "", 1, 0, 0)); // an empty metric is accepted
    EXPECT_FALSE(s.add("", "rx", 1, 0, 7200));
    // What the file could not read back is not a measurement either.
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [value, secs] : {std::pair{std::nan(""), 0.0},
                               {inf, 0.0},
                               {-1.0, 60.0},
                               {1.0, std::nan("")},
                               {1.0, inf},
                               {1.0, -60.0}})
        EXPECT_FALSE(s.add("net", "rx", value, secs, 7200)) << value << " " << secs;

    ASSERT_EQ(s.entries.size(), 3u);
    const Acc& a = s.entries.at(Key{"net", "rx", 3600});
    EXPECT_EQ(a.sum, 1);
    EXPECT_EQ(a.n, 1u);
    const Acc& b = s.entries.at(Key{"net", "rx", 7200});
    EXPECT_EQ(b.sum, 6);
    EXPECT_EQ(b.n, 2u);
    EXPECT_EQ(b.secs, 60);
    EXPECT_TRUE(s.entries.count(Key{"net", "", 0}));
}

TEST(HourlyStore, FileTextRoundTripsAndCleansNets)
{
    Store s = with_entries({
        {{"10.0.0.0/24", "devices", 3600}, {3, 1, 0}},
        {{"Router a\tb\nc", "rx", 7200}, {0.5, 2, 0.0000001}},
        {{"Router ü", "tx", 7200}, {1e20, 4294967295u, 3600.25}},
        {{"z", "odd", 0}, {std::numeric_limits<double>::infinity(), 0, std::nan("")}},
        {{"Router \xff", "rx", 0}, {1, 1, 1}},
    });
    std::string text = s.to_tsv();
    EXPECT_EQ(text, "# hour\tnet\tmetric\tsum\tn\tsecs\n"
                    "3600\t10.0.0.0/24\tdevices\t3\t1\t0\n"
                    "7200\tRouter a b c\trx\t0.5\t2\t0.0000001\n"
                    "7200\tRouter ü\ttx\t100000000000000000000\t4294967295\t3600.25\n"
                    "0\tRouter \xef\xbf\xbd\trx\t1\t1\t1\n" // broken bytes repaired, not lost
                    "0\tz\todd\tinf\t0\tNaN\n");

    // The non-finite numbers are written as words, but a line holding them
    // reads as damaged.
    Store back = Store::from_tsv(text);
    EXPECT_EQ(back.saved_at, 0u);
    ASSERT_EQ(back.entries.size(), 4u);
    EXPECT_FALSE(back.entries.count(Key{"z", "odd", 0}));
    // The tab and line feed became spaces: a different key from now on.
    const Acc& r = back.entries.at(Key{"Router a b c", "rx", 7200});
    EXPECT_EQ(r.sum, 0.5);
    EXPECT_EQ(r.secs, 0.0000001);
    EXPECT_EQ(back.entries.at(Key{"Router ü", "tx", 7200}).sum, 1e20);
    EXPECT_EQ(back.to_tsv(), text.substr(0, text.find("0\tz\t")));
}

TEST(HourlyStore, DamagedLinesAreSkippedAndTheRestRead)
{
    std::string text = "# hour\tnet\tmetric\tsum\tn\tsecs\r\n"
                       "\n"
                       "#3600\tcomment\tx\t1\t1\t1\n"
                       "3600\tfive\tfields\t1\t1\n"
                       "3600\tbad\tsum\tabc\t1\t0\n"
                       "-3600\tneg\thour\t1\t1\t0\n"
                       "3600\tbig\tn\t1\t4294967296\t0\n"
                       "3600\tspace\tn\t1\t 1\t0\n"
                       "3600\tbad\xff\tutf8\t1\t1\t0\n" // repaired, not dropped
                       "+7200\tplus\trx\t1.5e3\t2\t1E2\textra\n"
                       "3600\tdup\trx\t1\t1\t0\r\n"
                       // Sums and seconds are amounts: a number that is not
                       // finite, or is below zero, damages its line.
                       "3600\tdup\trx\tnan\t1\t1\n"
                       "3600\tdup\trx\t1\t1\tNaN\n"
                       "3600\tdup\trx\tinf\t1\t1\n"
                       "3600\tdup\trx\t1\t1\t-Infinity\n"
                       "3600\tdup\trx\t1e999\t1\t1\n" // too large reads as infinity
                       "3600\tdup\trx\t-1.5e3\t1\t1\n"
                       "3600\tdup\trx\t1\t1\t-60\n"
                       "3600\tdup\trx\t2\t5\t-0\n" // zero with a sign is zero; the same key adds up
                       "3600\t\t\t.5\t0\t0";
    Store s = Store::from_tsv(text);
    ASSERT_EQ(s.entries.size(), 4u);
    EXPECT_EQ(s.entries.at(Key{"bad\xef\xbf\xbd", "utf8", 3600}).n, 1u);
    const Acc& plus = s.entries.at(Key{"plus", "rx", 7200});
    EXPECT_EQ(plus.sum, 1500);
    EXPECT_EQ(plus.n, 2u);
    EXPECT_EQ(plus.secs, 100);
    const Acc& dup = s.entries.at(Key{"dup", "rx", 3600});
    EXPECT_EQ(dup.sum, 3);
    EXPECT_EQ(dup.n, 6u);
    EXPECT_EQ(dup.secs, 0);
    EXPECT_TRUE(s.entries.count(Key{"", "", 3600}));

    // Lines that are each readable still add up to a finite sum.
    const std::string big = tsv::format_f64(std::numeric_limits<double>::max());
    Store full = Store::from_tsv("0\tn\trx\t" + big + "\t1\t1\n0\tn\trx\t" + big + "\t1\t" + big + "\n");
    const Acc& top = full.entries.at(Key{"n", "rx", 0});
    EXPECT_EQ(top.sum, std::numeric_limits<double>::max());
    EXPECT_EQ(top.secs, std::numeric_limits<double>::max());
    EXPECT_EQ(Store::from_tsv(full.to_tsv()).to_tsv(), full.to_tsv());
}

// Net and metric are kept as the file holds them, whether read or recorded:
// texts that the writer would make equal are one key, their sums added (the
// count saturates), so the next load finds what the last save wrote.
TEST(HourlyStore, KeysThatWriteAlikeAreOneKey)
{
    Store s = Store::from_tsv("3600\ta\rb\trx\t1\t1\t1\n"
                              "3600\ta b\trx\t2\t4294967295\t2\n"
                              "3600\ta b\tr\rx\t1\t1\t1\n");
    ASSERT_EQ(s.entries.size(), 2u);
    const Acc& a = s.entries.at(Key{"a b", "rx", 3600});
    EXPECT_EQ(a.sum, 3);
    EXPECT_EQ(a.n, 4294967295u);
    EXPECT_EQ(a.secs, 3);
    EXPECT_TRUE(s.entries.count(Key{"a b", "r x", 3600}));

    s.add("a\tb", "rx", 4, 0, 3600);
    s.add("a\nb", "r\nx", 4, 0, 3600);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_EQ(s.entries.at(Key{"a b", "rx", 3600}).sum, 7);
    EXPECT_EQ(s.nets("r x"), (std::vector<std::string>{"a b"}));
    std::string text = s.to_tsv();
    EXPECT_EQ(Store::from_tsv(text).to_tsv(), text);
    EXPECT_EQ(Store::from_tsv(text).entries.size(), 2u);
}

TEST(HourlyStore, NetsOfAMetricNewestFirstThenByName)
{
    Store s = with_entries({
        {{"A", "rx", 3600}, {1, 1, 300}},
        {{"B", "rx", 0}, {1, 1, 300}},
        {{"B", "rx", 7200}, {1, 1, 300}},
        {{"C", "devices", 90000}, {1, 1, 0}},
        {{"C", "tx", 90000}, {1, 1, 300}},
    });
    EXPECT_EQ(s.nets("rx"), (std::vector<std::string>{"B", "A"}));
    s.entries[Key{"A", "rx", 7200}] = {1, 1, 300};
    EXPECT_EQ(s.nets("rx"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s.nets("devices"), (std::vector<std::string>{"C"}));
    EXPECT_TRUE(s.nets("nothing").empty());
}

TEST(HourlyStore, SeriesValuesPerMetric)
{
    Store s = with_entries({
        {{"n", "devices", 0}, {12, 4, 0}},
        {{"n", "devices", 3600}, {5, 0, 0}}, // only possible from the file
        {{"n", "rx", 0}, {1000000, 3, 1800}},
        {{"n", "rx", 3600}, {1000000, 3, 299}},
        {{"n", "rx", 7200}, {1000000, 3, 7200}},
        {{"n", "rx", 10800}, {100, 1, 3600}},
        {{"n", "tx", 10800}, {50, 1, 4000}},
        {{"n", "tx", 14400}, {70, 1, std::nan("")}},
        {{"other", "rx", 0}, {9, 1, 3600}},
    });
    EXPECT_EQ(s.series("n", {"devices"}), (hourly::Series{{0, 3}}));
    EXPECT_EQ(s.series("n", {"rx"}), (hourly::Series{{0, 2000000}, {7200, 1000000}, {10800, 100}}));
    // Both directions: only hours that have both.
    EXPECT_EQ(s.series("n", {"rx", "tx"}), (hourly::Series{{10800, 150}}));
    EXPECT_TRUE(s.series("missing", {"rx"}).empty());
}

TEST(HourlyStore, PruneKeepsTheCutoffHourAndTheFuture)
{
    Store s = with_entries({{{"n", "rx", 0}, {}}, {{"n", "rx", 3600}, {}}, {{"n", "rx", 99999999}, {}}});
    s.prune(3600);
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_FALSE(s.entries.count(Key{"n", "rx", 0}));
}

TEST(HourlyGrid, AveragesMaximaAndCounts)
{
    // Hours are stand-ins here; the slot function places them.
    std::map<std::uint64_t, hourly::Slot> slots{{1, {0, 8}},  {2, {0, 8}}, {3, {6, 23}},
                                                {4, {6, 23}}, {5, {7, 0}}, {6, {0, 24}}};
    auto slot = [&](std::uint64_t h) { return slots.at(h); };
    hourly::Series series{{1, 2}, {2, 4}, {3, std::nan("")}, {4, 5}, {5, 9}, {6, 9}};
    hourly::Grid g = hourly::grid(series, slot);
    EXPECT_EQ(g[0][8], (hourly::Cell{3, 4, 2}));
    // A NaN value counts and spoils the average but leaves the maximum.
    EXPECT_TRUE(std::isnan(g[6][23].average));
    EXPECT_EQ(g[6][23].maximum, 5);
    EXPECT_EQ(g[6][23].count, 2u);
    // Slots out of range are ignored rather than written out of bounds.
    std::uint32_t total = 0;
    for (const auto& row : g)
        for (const auto& cell : row) total += cell.count;
    EXPECT_EQ(total, 4u);

    hourly::Grid empty = hourly::grid({}, slot);
    for (const auto& row : empty)
        for (const auto& cell : row) EXPECT_EQ(cell, hourly::Cell{});
}

TEST(HourlyGrid, LocalSlotFollowsTheZone)
{
    {
        store_env::Zone zone("Europe/Berlin");
        EXPECT_EQ(hourly::local_slot(1743370200), (hourly::Slot{6, 23})); // Sun 2025-03-30 23:30 CEST
        EXPECT_EQ(hourly::local_slot(1743372000), (hourly::Slot{0, 0}));  // Mon 2025-03-31 00:00
        // The spring-forward night: 01:59:59 CET is followed by 03:00 CEST.
        EXPECT_EQ(hourly::local_slot(1743296399), (hourly::Slot{6, 1}));
        EXPECT_EQ(hourly::local_slot(1743296400), (hourly::Slot{6, 3}));

        // Two Monday mornings 08:xx fold into one cell through the real slot.
        hourly::Series s{{1741590000, 2}, {1742194800, 4}}; // Mon 2025-03-10 and 03-17, 08:00 CET
        hourly::Grid g = hourly::grid(s, hourly::local_slot);
        EXPECT_EQ(g[0][8], (hourly::Cell{3, 4, 2}));
    }
    {
        // Half-hour offset: the Unix hour 2025-03-30 00:00 UTC starts at 05:30 local.
        store_env::Zone zone("Asia/Kolkata");
        EXPECT_EQ(hourly::local_slot(1743292800), (hourly::Slot{6, 5}));
        EXPECT_EQ(hourly::local_slot(1743292800 + 1800), (hourly::Slot{6, 6}));
    }
    EXPECT_EQ(hourly::local_slot(std::numeric_limits<std::uint64_t>::max()), (hourly::Slot{6, 0}));
}

// ---- the process-wide store, with a private settings folder and a set clock

class HourlyShared : public ::testing::Test {
protected:
    store_env::Home home;
    std::filesystem::path file = home.dir / "hourly.tsv";

    void SetUp() override
    {
        hourly::reset_for_tests();
        hourly::set_clock(store_env::fake_clock);
    }
    void TearDown() override
    {
        hourly::reset_for_tests();
        hourly::set_clock(nullptr);
    }
    static void at(std::uint64_t t) { store_env::NOW = t; }
    static Store copy()
    {
        return hourly::with([](const Store& s) { return s; });
    }
};

TEST_F(HourlyShared, WritesFirstRecordThenEvery300Seconds)
{
    const std::uint64_t t0 = 1743292800;
    at(t0);
    hourly::record("net", "rx", 10, 60);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(store_env::read(file),
              "# hour\tnet\tmetric\tsum\tn\tsecs\n" + std::to_string(t0) + "\tnet\trx\t10\t1\t60\n");
    std::string first = store_env::read(file);

    at(t0 + 299);
    hourly::record("net", "rx", 5, 60);
    EXPECT_EQ(store_env::read(file), first);

    at(t0 + 300);
    hourly::record("net", "rx", 1, 60);
    EXPECT_NE(store_env::read(file).find("\t16\t3\t180\n"), std::string::npos);
    EXPECT_EQ(hourly::save_error(), "");

    // A restart reads what was written.
    hourly::reset_for_tests();
    EXPECT_EQ(copy().entries.at(Key{"net", "rx", t0}).n, 3u);
}

// The router's received and sent bytes of one poll: the save that the first
// of them makes due holds both.
TEST_F(HourlyShared, MeasuresRecordedTogetherAreSavedTogether)
{
    const std::uint64_t t0 = 1743292800;
    at(t0);
    const hourly::Measure both[] = {{"Router r", "rx", 10, 5}, {"Router r", "tx", 4, 5}};
    hourly::record(both);
    EXPECT_EQ(store_env::read(file), "# hour\tnet\tmetric\tsum\tn\tsecs\n" + std::to_string(t0) +
                                         "\tRouter r\trx\t10\t1\t5\n" + std::to_string(t0) +
                                         "\tRouter r\ttx\t4\t1\t5\n");
}

TEST_F(HourlyShared, ADueSaveStillPrunesWhenTheRecordAddsNothing)
{
    const std::uint64_t now = hourly::KEEP_SECS + 3600;
    store_env::write(file, "0\tn\trx\t1\t1\t1\n"
                           "3600\tn\trx\t2\t1\t1\n"
                           "99999999999\tn\trx\t3\t1\t1\n");
    at(now);
    hourly::record("", "rx", 1, 1);
    hourly::record("n", "rx", std::nan(""), 1);
    Store s = copy();
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_FALSE(s.entries.count(Key{"n", "rx", 0}));
    EXPECT_EQ(store_env::read(file), "# hour\tnet\tmetric\tsum\tn\tsecs\n"
                                     "3600\tn\trx\t2\t1\t1\n"
                                     "99999999999\tn\trx\t3\t1\t1\n");
}

TEST_F(HourlyShared, NothingIsPrunedBefore84DaysOfClock)
{
    store_env::write(file, "0\tn\trx\t1\t1\t1\n");
    at(hourly::KEEP_SECS - 1);
    hourly::record("n", "rx", 1, 1);
    EXPECT_EQ(copy().entries.size(), 2u);
}

TEST_F(HourlyShared, BadLinesOfAnExistingFileAreDroppedButTheRestKept)
{
    store_env::write(file, "3600\tgood\trx\t1\t1\t1\n"
                           "3600\tbad\xc3\x28\trx\t1\t1\t1\n"
                           "junk\n");
    at(7200);
    hourly::record("new", "rx", 2, 2);
    EXPECT_EQ(store_env::read(file), "# hour\tnet\tmetric\tsum\tn\tsecs\n"
                                     "3600\tbad\xef\xbf\xbd(\trx\t1\t1\t1\n" // broken bytes repaired
                                     "3600\tgood\trx\t1\t1\t1\n"
                                     "7200\tnew\trx\t2\t1\t2\n");
}

TEST_F(HourlyShared, AnUnreadableFileIsNeverOverwrittenAndIsMergedOnceReadable)
{
    // A directory in place of the file: it exists but cannot be read.
    std::filesystem::create_directories(file);
    at(7200);
    hourly::record("n", "rx", 5, 1);
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // The reason names the file, in the language of the moment.
    EXPECT_NE(hourly::save_error().find("hourly.tsv: "), std::string::npos);
    EXPECT_NE(hourly::save_error().find(i18n::english() ? "not overwritten" : "nicht überschrieben"),
              std::string::npos);

    // Once readable again, the next save adds what it holds to memory.
    std::filesystem::remove(file);
    store_env::write(file, "7200\tn\trx\t10\t2\t3\n3600\told\trx\t1\t1\t1\n");
    hourly::flush();
    EXPECT_EQ(hourly::save_error(), "");
    EXPECT_EQ(store_env::read(file), "# hour\tnet\tmetric\tsum\tn\tsecs\n"
                                     "7200\tn\trx\t15\t3\t4\n"
                                     "3600\told\trx\t1\t1\t1\n");
}

TEST_F(HourlyShared, WriteFailureIsReportedAndRetriedByFlush)
{
    // The settings folder cannot be made: a file where it should be.
    store_env::write(home.dir, "in the way");
    at(7200);
    hourly::record("n", "rx", 5, 1);
    EXPECT_NE(hourly::save_error(), "");
    std::filesystem::remove(home.dir);
    at(7201);
    hourly::flush();
    EXPECT_EQ(hourly::save_error(), "");
    EXPECT_NE(store_env::read(file).find("7200\tn\trx\t5\t1\t1"), std::string::npos);
}

TEST_F(HourlyShared, FlushWritesPendingRecordsOnlyWhenChanged)
{
    at(3600);
    hourly::record("n", "rx", 1, 1); // first record writes
    at(3700);
    hourly::record("n", "rx", 1, 1); // not due
    EXPECT_EQ(store_env::read(file).find("\t2\t2\t2"), std::string::npos);
    hourly::flush();
    EXPECT_NE(store_env::read(file).find("3600\tn\trx\t2\t2\t2"), std::string::npos);

    std::filesystem::remove(file);
    hourly::flush(); // nothing new: no write
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HourlyShared, WithoutAHomeNothingIsWritten)
{
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(hourly::path());
    at(3600);
    hourly::record("n", "rx", 1, 1);
    hourly::flush();
    EXPECT_EQ(copy().entries.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.root / "data"));
}
