// The data-per-device-per-day card's figures: colours, names, totals, scale,
// dates, stacked segments and the segment under the pointer.
#include "overview/daychart.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

namespace {

daily::Chart chart(std::vector<std::string> keys, std::vector<std::optional<std::vector<std::uint64_t>>> days)
{
    return {std::move(keys), std::move(days)};
}

TEST(DayChart, ColoursByPosition)
{
    EXPECT_EQ(daychart::colour(0, 7), (overview::Rgb{42, 120, 214}));
    EXPECT_EQ(daychart::colour(2, 7), (overview::Rgb{27, 175, 122}));
    EXPECT_EQ(daychart::colour(6, 7), (overview::Rgb{98, 80, 214}));
    EXPECT_EQ(daychart::colour(7, 7), overview::OTHER_GREY);
    EXPECT_EQ(daychart::colour(3, 3), overview::OTHER_GREY); // the "other" slot after three keys
}

TEST(DayChart, NamesOfAddresses)
{
    i18n::LANG = i18n::Lang::En;
    watch::Inventory inv;
    watch::Device a, b, c;
    a.key = "A";
    a.label = "Laptop";
    a.ips = {0x0A000002, 0x0A00000A};
    b.key = "B";
    b.label = "Printer";
    b.ips = {0x0A000002}; // a later device on the same address wins
    c.key = "ip:10.0.0.3";
    c.ips = {0x0A000003};
    inv.devices = {a, b, c};
    const auto names = daychart::name_map(inv);
    const auto ch = chart({"10.0.0.2", "10.0.0.10", "10.0.0.3", "10.0.0.99"}, {});
    EXPECT_EQ(daychart::display_name(ch, 0, names), "Printer");
    EXPECT_EQ(daychart::display_name(ch, 1, names), "Laptop");
    EXPECT_EQ(daychart::display_name(ch, 2, names), "ip:10.0.0.3");
    EXPECT_EQ(daychart::display_name(ch, 3, names), "10.0.0.99"); // not in the inventory: the address
    EXPECT_EQ(daychart::display_name(ch, 4, names), "other");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(daychart::display_name(ch, 4, names), "andere");
}

TEST(DayChart, TotalsAndScale)
{
    const auto ch = chart({"a", "b"}, {std::nullopt, std::vector<std::uint64_t>{10, 5, 0},
                                       std::vector<std::uint64_t>{1, 0, 0}});
    EXPECT_EQ(daychart::totals(ch), (std::vector<std::uint64_t>{11, 5, 0}));
    EXPECT_DOUBLE_EQ(daychart::ymax(ch), 15 * 1.1);
    EXPECT_DOUBLE_EQ(daychart::ymax(chart({}, {std::nullopt, std::nullopt})), 1.1);
    // A day with data that is all 0 (received chosen, only sent): scale of 1.
    EXPECT_DOUBLE_EQ(daychart::ymax(chart({"a"}, {std::vector<std::uint64_t>{0, 0}})), 1.1);
}

TEST(DayChart, Dates)
{
    EXPECT_EQ(daychart::date_short(20250307), "07.03.");
    EXPECT_EQ(daychart::date_long(20250307), "07.03.2025");
    std::vector<std::size_t> labelled;
    for (std::size_t i = 0; i < 30; ++i)
        if (daychart::labelled(i, 30, true)) labelled.push_back(i);
    EXPECT_EQ(labelled.size(), 16u);
    EXPECT_EQ(labelled[14], 28u);
    EXPECT_EQ(labelled[15], 29u); // today
    for (std::size_t i = 0; i < 14; ++i) EXPECT_TRUE(daychart::labelled(i, 14, false));
}

TEST(DayChart, StackedSegmentsAndHits)
{
    const auto p = daychart::plot(400, 220); // left 64, right 396, top 6, bottom 200
    EXPECT_FLOAT_EQ(p.bottom - p.top, 194);
    const std::uint64_t gb = 1'000'000'000;
    const auto ch = chart({"a", "b"}, {std::vector<std::uint64_t>{gb, 1, 0}, std::nullopt,
                                       std::vector<std::uint64_t>{gb / 2, gb / 2, 0}});
    const double ym = daychart::ymax(ch);
    const auto segs = daychart::segments(ch, p, ym);
    ASSERT_EQ(segs.size(), 4u);
    // Column 0 of 3: centre 64 + 0.5 × 110.67, bar width min(0.7 × 110.67, 36).
    EXPECT_FLOAT_EQ(segs[0].x0, daychart::column_x(p, 0, 3) - 18);
    EXPECT_FLOAT_EQ(segs[0].y1, segs[0].y0 + (200 - segs[0].y0) - 1); // a 1 pt gap above the base
    // One byte on a gigabyte scale is still 1 pt tall, above the first segment.
    EXPECT_EQ(segs[1].value, 1u);
    EXPECT_FLOAT_EQ(segs[1].y1 - segs[1].y0, 1);
    EXPECT_EQ(segs[2].day, 2u);
    // The pointer on the border of the two segments of day 2 hits the upper (drawn later).
    const auto& lo = segs[2];
    const auto& hi = segs[3];
    EXPECT_EQ(daychart::hit(segs, lo.x0 + 1, hi.y1 + 0.4f), 3u);
    EXPECT_EQ(daychart::hit(segs, lo.x0 - 2, lo.y1), 2u); // widened by 2 at the side
    EXPECT_FALSE(daychart::hit(segs, lo.x0 - 2.5f, lo.y1));
    EXPECT_FALSE(daychart::hit(segs, daychart::column_x(p, 1, 3), 150)); // the dash day
}

TEST(DayChart, ShareOfTheDay)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(daychart::share_text(1, 8), "12 % of the day"); // 12.5: the even neighbour
    EXPECT_EQ(daychart::share_text(3, 8), "38 % of the day"); // 37.5
    EXPECT_EQ(daychart::share_text(0, 0), "0 % of the day");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(daychart::share_text(1, 3), "33 % des Tages");
}

} // namespace
