// The device table's column plan and the events panel's place, as tables of
// cases on made-up widths: which column yields first, and when the events
// panel narrows or goes under the table.
#include "devices/devices_ui.h"

#include <gtest/gtest.h>

namespace {

using devices_ui::ColumnNeeds;

// Fixed columns of 22 + 100 + 130 + 120 + 60, a forget column of 80, 13 per
// column and -13 at the edges: 616 before the shared columns, 896 with
// what they want (name 150, vendor 90, ports 40).
ColumnNeeds needs()
{
    ColumnNeeds n;
    n.fixed = {22, 0, 100, 0, 130, 0, 120, 60};
    n.name = 150;
    n.vendor = 90;
    n.ports = 40;
    n.least = 36;
    n.last = 80;
    n.per_column = 13;
    n.edge = -13;
    return n;
}

TEST(DeviceColumnPlan, PortsYieldFirstThenVendorThenName)
{
    const ColumnNeeds n = needs();
    ASSERT_EQ(devices_ui::table_width(n, 0, 0, 0), 616);
    ASSERT_EQ(devices_ui::wanted_width(n), 896);
    struct Case {
        float visible;
        float name, vendor, ports;
        bool fits;
    } cases[] = {
        {896 + 470, 150 + 170, 90 + 150, 40 + 150, true}, // room beyond the wants: 170 : 150 : 150
        {896, 150, 90, 40, true},                         // exactly the wants
        {892, 150, 90, 36, true},                         // the ports yield first
        {862, 150, 60, 36, true},                         // then the vendor
        {838, 150, 36, 36, true},                         // the vendor at its least
        {788, 100, 36, 36, true},                         // the name last
        {700, 36, 36, 36, false},                         // all at their least: the table scrolls
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "visible " << c.visible);
        const auto p = devices_ui::plan_columns(n, c.visible);
        EXPECT_EQ(p.width[1], c.name);
        EXPECT_EQ(p.width[3], c.vendor);
        EXPECT_EQ(p.width[5], c.ports);
        EXPECT_EQ(p.fits, c.fits);
        // The columns with texts of one width never give way.
        for (int col : {0, 2, 4, 6, 7}) EXPECT_EQ(p.width[col], n.fixed[col]) << "column " << col;
        if (c.fits) {
            EXPECT_LE(devices_ui::table_width(n, p.width[1], p.width[3], p.width[5]), c.visible);
        }
    }
}

TEST(DeviceColumnPlan, WidthsAreWholePixelsThatStillFit)
{
    const ColumnNeeds n = needs();
    const auto p = devices_ui::plan_columns(n, 896 + 100.5f);
    for (int col : {1, 3, 5}) EXPECT_EQ(p.width[col], static_cast<float>(static_cast<int>(p.width[col])));
    EXPECT_LE(devices_ui::table_width(n, p.width[1], p.width[3], p.width[5]), 896 + 100.5f);
    EXPECT_GE(devices_ui::table_width(n, p.width[1], p.width[3], p.width[5]), 896 + 100.5f - 3);
}

TEST(DeviceEventsPlace, NarrowerBesideThenUnderTheTableWhenItFitsThere)
{
    struct Case {
        float avail, need, preferred;
        bool beside;
        float width;
    } cases[] = {
        {1600, 1000, 290, true, 290}, // room for its preferred width
        {1000, 800, 290, true, 194},  // narrower, so the table keeps what it needs
        {1000, 898, 290, true, 96},   // at its least
        {1000, 899, 290, false, 0},   // below its least: under the table
        {1000, 1000, 290, false, 0},  // the table fills the whole width
        {1000, 1001, 290, true, 96},  // the table scrolls even alone: beside at the least
        {300, 100, 90, true, 96},     // a preferred width below the least is raised to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.avail << " need " << c.need);
        const auto e = devices_ui::place_events(c.avail, 6, c.need, c.preferred, 96);
        EXPECT_EQ(e.beside, c.beside);
        if (c.beside) {
            EXPECT_EQ(e.width, c.width);
        }
    }
}

} // namespace
