// The presence model: not-measured gaps, cuts, per-device intervals, row order
// and the rows shown, event bins, and the timeline's ticks and hit tests.
#include "overview/presence.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using presence::Interval;
using Intervals = std::vector<Interval>;
using watch::EventKind;

constexpr std::uint64_t NOW = 10'000'000;
constexpr std::uint64_t DAY = presence::DAY;

std::vector<std::uint64_t> every(std::uint64_t from, std::uint64_t to, std::uint64_t step)
{
    std::vector<std::uint64_t> v;
    for (std::uint64_t t = from; t <= to; t += step) v.push_back(t);
    return v;
}

// ---- gaps and cuts -------------------------------------------------------------

TEST(Gaps, Table)
{
    const std::uint64_t w0 = NOW - DAY;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> scans;
        std::uint64_t t;
        Intervals want;
    };
    const Case cases[] = {
        {"no scans", {}, 1800, {{w0, NOW}}},
        {"all after now", {NOW + 1, NOW + 50}, 1800, {{w0, NOW}}},
        {"every 5 min", every(w0 - 300, NOW - 60, 300), 1800, {}},
        {"last 20 min ago", every(w0 - 300, NOW - 1200, 300), 1800, {}},
        {"last 40 min ago", every(w0 - 300, NOW - 2400, 300), 1800, {{NOW - 2400 + 900, NOW}}},
        {"hourly, 7200 apart", {w0 - 10, w0 + 7190, NOW - 100}, 7200, {{w0 + 7190 + 3600, NOW - 100}}},
        {"hourly, 7201 apart",
         {w0, w0 + 7201, w0 + 14402},
         7200,
         {{w0 + 3600, w0 + 7201}, {w0 + 7201 + 3600, w0 + 14402}, {w0 + 14402 + 3600, NOW}}},
        {"first scan inside the window", every(w0 + 5000, NOW, 300), 1800, {{w0, w0 + 5000}}},
        {"unsorted with a repeat", {NOW - 100, w0 - 1, NOW - 100}, 1800, {{w0 + 899, NOW - 100}}},
    };
    for (const auto& c : cases) EXPECT_EQ(presence::gaps(c.scans, NOW, w0, c.t), c.want) << c.name;
}

TEST(Gaps, ThresholdIsTwiceTheIntervalAtLeastHalfAnHour)
{
    EXPECT_EQ(presence::threshold(0), 1800u);
    EXPECT_EQ(presence::threshold(15), 1800u);
    EXPECT_EQ(presence::threshold(30), 3600u);
    EXPECT_EQ(presence::threshold(60), 7200u);
    EXPECT_EQ(presence::threshold(240), 28800u);
}

TEST(Cut, Table)
{
    const Intervals gaps{{10, 20}, {30, 40}, {50, 60}};
    struct Case {
        Interval iv;
        Intervals want;
    };
    const Case cases[] = {
        {{0, 100}, {{0, 10}, {20, 30}, {40, 50}, {60, 100}}},
        {{12, 18}, {}},
        {{15, 35}, {{20, 30}}},
        {{20, 30}, {{20, 30}}},
        {{0, 10}, {{0, 10}}},
        {{60, 70}, {{60, 70}}},
        {{55, 58}, {}},
        {{5, 5}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presence::cut(c.iv, gaps), c.want) << c.iv.first << "-" << c.iv.second;
    EXPECT_EQ(presence::cut({3, 9}, {}), (Intervals{{3, 9}}));
}

// ---- build -------------------------------------------------------------------

presence::DeviceState st(std::string key, std::uint64_t first, std::uint64_t last, bool online)
{
    return {std::move(key), first, last, online};
}

watch::Event ev(std::uint64_t ts, std::string key, EventKind kind)
{
    return {ts, std::move(key), kind, "", ""};
}

// Scans every 5 minutes across the whole window: nothing unmeasured.
const std::vector<std::uint64_t> FULL = every(NOW - DAY - 300, NOW, 300);

TEST(Build, IntervalsFromEvents)
{
    const std::uint64_t w0 = NOW - DAY;
    std::vector<presence::DeviceState> devs{
        st("plain-online", NOW - 3 * DAY, NOW, true),         // no events: first_seen .. now, clipped
        st("plain-offline", NOW - 3 * DAY, NOW - 500, false), // no events: no row
        st("gone-first", NOW - 3000, NOW - 2000,
           false), // earliest event Gone: online from min(t, first_seen)
        st("twice", NOW - 3 * DAY, NOW, true),
        st("others", NOW - 3 * DAY, NOW - 100, false), // only ip/name/ports/takeover events
        st("edge", NOW - 3 * DAY, w0, false),          // online only until w0: dropped
    };
    std::vector<watch::Event> events{
        ev(NOW - 2500, "gone-first", EventKind::Gone),
        ev(NOW - 9000, "twice", EventKind::Back),
        ev(NOW - 8000, "twice", EventKind::Back), // keeps the interval the first opened
        ev(NOW - 7000, "twice", EventKind::Gone),
        ev(NOW - 6000, "twice", EventKind::Gone), // closes nothing more
        ev(NOW - 5000, "others", EventKind::Ip),
        ev(NOW - 4000, "others", EventKind::Ports),
        ev(NOW - 3000, "others", EventKind::Takeover),
        ev(NOW - 2 * DAY, "edge", EventKind::Back),
        ev(NOW - 100, "forgotten", EventKind::New), // no such device: ignored
    };
    const auto p = presence::build(devs, FULL, events, NOW, DAY, 0);
    ASSERT_TRUE(p.gaps.empty());
    std::map<std::string, const presence::Row*> rows;
    for (const auto& r : p.rows) rows[r.key] = &r;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows["plain-online"]->spans, (Intervals{{w0, NOW}}));
    EXPECT_FALSE(rows["plain-online"]->changed);
    EXPECT_EQ(rows["gone-first"]->spans, (Intervals{{NOW - 3000, NOW - 2500}}));
    EXPECT_TRUE(rows["gone-first"]->changed);
    EXPECT_EQ(rows["twice"]->spans, (Intervals{{NOW - 9000, NOW - 7000}}));
}

TEST(Build, OpenIntervalEndsAtNowOrLastSeen)
{
    std::vector<presence::DeviceState> devs{st("on", NOW - 3 * DAY, NOW, true),
                                            st("off", NOW - 3 * DAY, NOW - 1000, false),
                                            st("stale", NOW - 3 * DAY, NOW - 9000, false)};
    std::vector<watch::Event> events{ev(NOW - 5000, "on", EventKind::Back),
                                     ev(NOW - 5000, "off", EventKind::Back),
                                     ev(NOW - 5000, "stale", EventKind::Back)};
    const auto p = presence::build(devs, FULL, events, NOW, DAY, 0);
    ASSERT_EQ(p.rows.size(), 2u); // "stale": max(last_seen, start) = start, an empty interval
    EXPECT_EQ(p.rows[0].spans, (Intervals{{NOW - 5000, NOW}}));
    EXPECT_EQ(p.rows[1].spans, (Intervals{{NOW - 5000, NOW - 1000}}));
}

TEST(Build, NoHistoryGivesOneGapAndRowsOnlyForNewDevices)
{
    std::vector<presence::DeviceState> devs{st("old", NOW - 3 * DAY, NOW, true),
                                            st("new", NOW - 600, NOW, true)};
    std::vector<watch::Event> events{ev(NOW - 600, "new", EventKind::New)};
    const auto p = presence::build(devs, {}, events, NOW, DAY, 0);
    EXPECT_EQ(p.gaps, (Intervals{{NOW - DAY, NOW}}));
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].key, "new");
    EXPECT_EQ(p.rows[0].new_since, NOW - 600);
    EXPECT_TRUE(p.rows[0].spans.empty());
}

TEST(Build, RowOrder)
{
    // Online before offline; later span end first; rows without spans after
    // those with spans of their group; then key bytes.
    std::vector<presence::DeviceState> devs{
        st("off-late", NOW - 3 * DAY, NOW - 100, false),
        st("b-on", NOW - 3 * DAY, NOW, true),
        st("nospan", NOW - 3000, NOW, true),
        st("a-on", NOW - 3 * DAY, NOW, true),
        st("early", NOW - 3 * DAY, NOW - 1000, true),
    };
    std::vector<watch::Event> events{
        ev(NOW - 5000, "off-late", EventKind::Back), ev(NOW - 3000, "nospan", EventKind::New),
        ev(NOW - 5000, "early", EventKind::Back), ev(NOW - 1000, "early", EventKind::Gone)};
    // No scan for the last 70 minutes: "nospan" was online only while nothing was measured.
    const std::vector<std::uint64_t> scans = every(NOW - DAY - 300, NOW - 4000, 300);
    const auto p = presence::build(devs, scans, events, NOW, DAY, 0);
    std::vector<std::string> keys;
    for (const auto& r : p.rows) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a-on", "b-on", "early", "nospan", "off-late"}));
    EXPECT_TRUE(p.rows[3].spans.empty());
    EXPECT_EQ(p.rows[3].new_since, NOW - 3000);
}

TEST(Build, FloorsAtZeroAndKeepsAWeekOfCappedHistoryMeasured)
{
    // A clock earlier than the window: the window starts at 0.
    std::vector<presence::DeviceState> devs{st("d", 0, 500, true)};
    const auto early = presence::build(devs, {}, {}, 500, DAY, 0);
    EXPECT_EQ(early.gaps, (Intervals{{0, 500}}));

    // 7 days of 5-minute scans do not fit into the history: the oldest kept
    // scan lies after the window's start, yet that time was measured.
    auto capped = every(NOW - 2000 * 300 + 300, NOW, 300);
    ASSERT_EQ(capped.size(), watch::MAX_HISTORY);
    const auto week = presence::build(devs, capped, {}, NOW, presence::WEEK, 5);
    EXPECT_TRUE(week.gaps.empty());
    // A shorter history still shows that nothing was measured before it.
    capped.erase(capped.begin());
    const auto short_history = presence::build(devs, capped, {}, NOW, presence::WEEK, 5);
    ASSERT_EQ(short_history.gaps.size(), 1u);
    EXPECT_EQ(short_history.gaps[0].first, NOW - presence::WEEK);
}

TEST(Shown, FortyRowsThenAShowAllCount)
{
    std::vector<presence::Row> rows(41);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].changed = i % 2 == 0;
    auto s40 = presence::shown_rows(std::span(rows).first(40), false, false);
    EXPECT_EQ(s40.rows.size(), 40u);
    EXPECT_EQ(s40.hidden, 0u);
    auto s41 = presence::shown_rows(rows, false, false);
    EXPECT_EQ(s41.rows.size(), 40u);
    EXPECT_EQ(s41.hidden, 1u);
    auto all = presence::shown_rows(rows, false, true);
    EXPECT_EQ(all.rows.size(), 41u);
    EXPECT_EQ(all.hidden, 1u);
    auto changed = presence::shown_rows(rows, true, false);
    EXPECT_EQ(changed.rows.size(), 21u);
    EXPECT_EQ(changed.rows[1], 2u);
    EXPECT_EQ(changed.hidden, 0u);
}

// ---- bins --------------------------------------------------------------------

TEST(Bins, BucketWidth)
{
    EXPECT_EQ(presence::bucket_width(DAY, 1), DAY * 28);
    EXPECT_EQ(presence::bucket_width(DAY, 0), DAY * 28);
    EXPECT_EQ(presence::bucket_width(DAY, 1e6f), 60u);
    EXPECT_EQ(presence::bucket_width(DAY, 800), 3024u);
}

TEST(Bins, GroupingByLaneAndBucket)
{
    const std::uint64_t w0 = NOW - DAY;
    std::vector<watch::Event> events{
        ev(w0 + 100, "a", EventKind::New),     ev(w0 + 200, "b", EventKind::Ports),
        ev(w0 + 50, "a", EventKind::Ports),    ev(w0 + 3000, "a", EventKind::Ip),
        ev(w0 + 3010, "b", EventKind::Name),   ev(w0 + 5000, "gone", EventKind::Gone),
        ev(w0 + 5000, "a", EventKind::Back),   ev(w0 - 1, "a", EventKind::Takeover),
        ev(NOW + 1, "a", EventKind::Takeover), ev(NOW, "a", EventKind::Takeover),
    };
    auto known = [](std::string_view k) { return k == "a" || k == "b"; };
    const auto bins = presence::bins(events, w0, NOW, DAY, 800, known); // buckets of 3024 s
    ASSERT_EQ(bins.size(), 5u);
    EXPECT_EQ(bins[0].lane, presence::Lane::Takeover);
    EXPECT_EQ(bins[0].events, (std::vector<std::size_t>{9}));
    EXPECT_EQ(bins[0].mid, NOW);
    EXPECT_EQ(bins[1].lane, presence::Lane::New);
    EXPECT_EQ(bins[1].mid, w0 + 100); // one event: its own time
    EXPECT_EQ(bins[2].lane, presence::Lane::Ports);
    EXPECT_EQ(bins[2].events, (std::vector<std::size_t>{2, 1})); // by time
    EXPECT_EQ(bins[2].mid, w0 + 125);
    EXPECT_FALSE(bins[2].has_unknown);
    EXPECT_EQ(bins[3].lane, presence::Lane::Changed); // 3000 and 3010 fall into buckets 0 and 0
    EXPECT_EQ(bins[3].events.size(), 2u);
    EXPECT_EQ(bins[4].lane, presence::Lane::GoneBack);
    EXPECT_EQ(bins[4].events, (std::vector<std::size_t>{5, 6})); // same time: by index
    EXPECT_TRUE(bins[4].has_unknown);                            // a forgotten device
}

TEST(Bins, MarkerUnderThePointer)
{
    // Two bins at one x on neighbouring lanes (centres 18 pt apart).
    std::vector<std::array<float, 2>> c{{100, 27}, {100, 45}, {130, 45}, {112, 45}};
    EXPECT_EQ(presence::marker_at(c, 100, 30), 0u);
    EXPECT_EQ(presence::marker_at(c, 100, 36), 0u); // within 9 of both: the first in order
    EXPECT_EQ(presence::marker_at(c, 106, 44), 1u); // 6 from bin 1 and from bin 3: the earlier wins
    EXPECT_EQ(presence::marker_at(c, 125, 44), 2u);
    EXPECT_FALSE(presence::marker_at(c, 87, 27)); // 13 pt beside the nearest
    EXPECT_FALSE(presence::marker_at(c, 100, 60));
}

// ---- timeline geometry -------------------------------------------------------

// Marker counts never run into the next marker of their lane: right when
// there is room, else left, else left out.
TEST(Timeline, CountsStandWhereTheyFit)
{
    using presence::CountSide;
    const std::optional<float> none;
    struct Case {
        float x, label_w, right;
        std::optional<float> prev_right, next_left;
        CountSide side;
    } cases[] = {
        {300, 12, 900, none, none, CountSide::Right},
        {300, 12, 900, none, 323.0f, CountSide::Right},  // 300 + 9 + 12 + 2 = 323: just fits
        {300, 12, 900, none, 321.0f, CountSide::Left},   // the next marker 28 points on (radius 7)
        {300, 12, 900, 277.0f, 321.0f, CountSide::Left}, // 300 - 9 - 12 - 2 = 277
        {300, 12, 900, 280.0f, 321.0f, CountSide::None}, // crowded on both sides
        {880, 12, 900, none, none, CountSide::Left},     // x + 25 past the right edge
        {880, 12, 900, 870.0f, none, CountSide::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presence::count_side(c.x, c.label_w, c.right, c.prev_right, c.next_left), c.side) << c.x;
}

TEST(Timeline, PositionsSpansAndNames)
{
    EXPECT_FLOAT_EQ(presence::x_of(NOW - DAY, NOW - DAY, DAY, 190, 800), 190);
    EXPECT_FLOAT_EQ(presence::x_of(NOW - DAY - 50, NOW - DAY, DAY, 190, 800), 190);
    EXPECT_FLOAT_EQ(presence::x_of(NOW, NOW - DAY, DAY, 190, 800), 990);
    const Intervals spans{{1000, 2000}, {5000, 6000}};
    EXPECT_EQ(presence::span_near(spans, 2000 + 300, DAY / 200), &spans[0]); // 5 min after the end
    EXPECT_EQ(presence::span_near(spans, 2000 + 433, DAY / 200), nullptr);
    EXPECT_EQ(presence::span_near(spans, 5000 - 432, DAY / 200), &spans[1]);
    EXPECT_TRUE(presence::in_gap(spans, 2000));
    EXPECT_FALSE(presence::in_gap(spans, 2001));
    EXPECT_EQ(presence::row_name(std::string(26, 'x')), std::string(26, 'x'));
    EXPECT_EQ(presence::row_name(std::string(27, 'x')), std::string(25, 'x') + "…");
    EXPECT_EQ(presence::row_name("Ärger-Ärger-Ärger-Ärger-Är"), "Ärger-Ärger-Ärger-Ärger-Är");
}

class Berlin : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        old_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static std::tm local(std::uint64_t t)
    {
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        return tm;
    }

private:
    std::optional<std::string> old_;
};

TEST_F(Berlin, TicksFollowTheLocalClockAcrossADaylightSavingChange)
{
    // 2026-03-29 01:00 UTC is 03:00 summer time, an hour after the change.
    const std::uint64_t change = 1774746000;
    const std::uint64_t now = change + 10 * 3600;
    const auto day = presence::ticks(now - DAY, now, false);
    ASSERT_EQ(day.size(), 8u);
    for (auto t : day) {
        EXPECT_EQ(local(t).tm_hour % 3, 0) << t;
        EXPECT_EQ(local(t).tm_min, 0) << t;
        EXPECT_GT(t, now - DAY);
        EXPECT_LT(t, now);
    }
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(presence::tick_label(change, false), "03:00");
    const auto week = presence::ticks(now - presence::WEEK, now, true);
    ASSERT_EQ(week.size(), 7u);
    for (auto t : week) EXPECT_EQ(local(t).tm_hour, 0) << t;
    EXPECT_EQ(presence::tick_label(week.back(), true), "Sun 29.");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(presence::tick_label(week.back(), true), "So 29.");
}

} // namespace
