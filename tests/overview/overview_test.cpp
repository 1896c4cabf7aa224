// The overview's figures and geometry: KPI counts and changes, vendor and
// service rows, the network map's host map and hit test, the history chart's
// scale and window, the bar list's layout, dashes and the hatch.
#include "overview/overview.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

namespace {

using overview::BarRow;

watch::Device dev(std::string key, bool online, std::string ports = "", std::string vendor = "")
{
    watch::Device d;
    d.key = std::move(key);
    d.online = online;
    d.ports = std::move(ports);
    d.vendor = std::move(vendor);
    return d;
}

class English : public ::testing::Test {
protected:
    void SetUp() override { i18n::LANG = i18n::Lang::En; }
};

// ---- KPI figures -----------------------------------------------------------

TEST_F(English, FiguresCountOnlineUnknownPortsAndNewDevices)
{
    const std::uint64_t now = 1'000'000;
    watch::Inventory inv;
    inv.devices = {dev("a", true, "22,,80"), dev("b", true, "80,80, 80 ,443"), dev("c", false, "21"),
                   dev("d", true)};
    inv.devices[0].trusted = true;
    inv.devices[0].first_seen = now - 86400; // exactly a day ago: still new
    inv.devices[1].first_seen = now - 86401;
    inv.devices[2].first_seen = now; // offline devices count as new too
    inv.devices[3].first_seen = now - 90000;
    const auto f = overview::figures(inv, {}, now);
    EXPECT_EQ(f.online, 3u);
    EXPECT_EQ(f.unknown, 2u);
    // Distinct ports of each device, as the history counts them: 2 + 2.
    EXPECT_EQ(f.open_ports, 4u);
    EXPECT_EQ(f.new_24h, 2u);
    EXPECT_FALSE(f.d_online || f.d_unknown || f.d_ports);
}

TEST_F(English, ChangesAgainstTheSecondNewestHistoryEntry)
{
    watch::Inventory inv;
    inv.devices = {dev("a", true, "22"), dev("b", true)};
    std::vector<watch::ScanStat> one{{100, 254, 9, 9, 9, 0}};
    EXPECT_FALSE(overview::figures(inv, one, 200).d_online);

    std::vector<watch::ScanStat> three{{1, 0, 7, 0, 0, 0}, {2, 254, 5, 1, 0, 0}, {3, 254, 2, 1, 2, 0}};
    const auto f = overview::figures(inv, three, 200);
    EXPECT_EQ(f.d_online, -3);
    EXPECT_EQ(f.d_unknown, 2);
    EXPECT_EQ(f.d_ports, 0);
    // A clock before the epoch counts everything seen at 0 as new.
    EXPECT_EQ(overview::figures(inv, three, 0).new_24h, 2u);
}

TEST(Kpi, DeltaTextAndWidth)
{
    EXPECT_EQ(overview::delta_text(std::nullopt), "");
    EXPECT_EQ(overview::delta_text(0), "");
    EXPECT_EQ(overview::delta_text(5), "+5");
    EXPECT_EQ(overview::delta_text(-3), "-3");
    EXPECT_FLOAT_EQ(overview::kpi_width(1000), 241);
    EXPECT_FLOAT_EQ(overview::kpi_width(635), 150); // narrow windows keep 150 and run past the edge
}

// ---- vendor and service rows -------------------------------------------------

TEST_F(English, NineVendorsStayTenCollapseIntoOther)
{
    watch::Inventory inv;
    for (int v = 0; v < 9; ++v)
        for (int n = 0; n <= v; ++n) inv.devices.push_back(dev("k", true, "", "Vendor " + std::to_string(v)));
    auto rows = overview::vendor_rows(inv);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].label, "Vendor 8");
    EXPECT_EQ(rows[0].value, 9u);

    inv.devices.push_back(dev("z", true, "", ""));     // unknown vendor, 1 device
    inv.devices.push_back(dev("off", false, "", "X")); // offline: not counted
    rows = overview::vendor_rows(inv);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[7].label, "Vendor 1");
    // Dropped: "Vendor 0" (1) and "unknown vendor" (1).
    EXPECT_EQ(rows[8].label, "Other (2)");
    EXPECT_EQ(rows[8].value, 2u);
}

TEST_F(English, VendorNamesAreShortAndPrivateAddressesNamed)
{
    watch::Inventory inv;
    inv.devices = {dev("a", true, "", "Apple, Inc."), dev("b", true, "", "Apple, Inc."),
                   dev("c", true, "", ""), dev("d", true, "", "<private>")};
    const auto rows = overview::vendor_rows(inv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, "Apple");
    EXPECT_EQ(rows[0].value, 2u);
    EXPECT_EQ(rows[1].label, "Random MAC (private)");
    EXPECT_EQ(rows[2].label, "unknown vendor");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(overview::vendor_rows(inv)[2].label, "unbekannter Hersteller");
}

TEST_F(English, ServiceRowsNameKnownPortsAndOrderByCountThenLabel)
{
    watch::Inventory inv;
    inv.devices = {dev("a", true, "22,,80"), dev("b", true, "443,8443"), dev("c", true, "80,443,80"),
                   dev("d", false, "22")};
    const auto rows = overview::service_rows(inv);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& r : rows) got.emplace_back(r.label, r.value);
    // 443 · https before 80 · http: equal counts go by label bytes.
    const std::vector<std::pair<std::string, std::uint64_t>> want{
        {"443 · https", 2}, {"80 · http", 2}, {"22 · ssh", 1}, {"Port 8443", 1}};
    EXPECT_EQ(got, want);
}

TEST_F(English, MapTitle)
{
    EXPECT_EQ(overview::map_title({192, 168, 1}), "Network map 192.168.1.0/24");
}

// ---- network map -------------------------------------------------------------

TEST(Map, CellSizeAndSide)
{
    struct Case {
        float width, cell, side;
    } cases[] = {{460, 26, 446}, {1000, 26, 446}, {446, 26, 446}, {300, 16, 286}, {100, 8, 158}, {0, 8, 158}};
    for (auto c : cases) {
        EXPECT_FLOAT_EQ(overview::map_cell(c.width), c.cell) << c.width;
        EXPECT_FLOAT_EQ(overview::map_side(overview::map_cell(c.width)), c.side) << c.width;
    }
}

TEST(Map, WinnerPerAddress)
{
    auto at = [](std::string key, bool online, std::vector<std::uint32_t> ips, std::uint32_t ip) {
        auto d = dev(std::move(key), online);
        d.ips = std::move(ips);
        d.ip = ip;
        return d;
    };
    const std::uint32_t net = 0xC0A80100;
    std::vector<watch::Device> devices{
        at("old-offline", false, {net + 5}, net + 5),
        at("moved-online", true, {net + 5}, net + 5),
        at("later-online", true, {net + 5}, net + 5),
        at("first-offline", false, {net + 7}, net + 7),
        at("second-offline", false, {net + 7}, net + 7),
        at("two-here", true, {net + 8, net + 9, 0x0A000001}, net + 8),
        at("elsewhere", true, {0x0A000002}, 0x0A000002),
    };
    const auto map = overview::host_map(devices, {192, 168, 1});
    EXPECT_EQ(map[5], 1);
    EXPECT_EQ(map[7], 3);
    EXPECT_EQ(map[8], 5);
    EXPECT_EQ(map[9], 5);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], -1);
}

TEST(Map, StatesAndColours)
{
    auto d = dev("k", true);
    d.trusted = true;
    EXPECT_EQ(overview::cell_state(&d), overview::CellState::Online);
    d.ports = "80";
    EXPECT_EQ(overview::cell_state(&d), overview::CellState::OnlinePorts);
    d.trusted = false;
    EXPECT_EQ(overview::cell_state(&d), overview::CellState::Unknown);
    d.online = false;
    EXPECT_EQ(overview::cell_state(&d), overview::CellState::Offline);
    EXPECT_EQ(overview::cell_state(nullptr), overview::CellState::Free);
    EXPECT_EQ(overview::state_colour(overview::CellState::Unknown), overview::UNKNOWN_ORANGE);
    EXPECT_EQ(overview::state_colour(overview::CellState::Free), overview::FREE_CELL);
}

TEST(Map, HitIncludesTheRingAroundACell)
{
    const float c = 26;
    EXPECT_EQ(overview::map_hit(0, 0, c), 0);
    EXPECT_EQ(overview::map_hit(-1, -1, c), 0);    // the 1 pt ring outside cell 0
    EXPECT_EQ(overview::map_hit(-1.5f, 5, c), -1); // beyond it
    EXPECT_EQ(overview::map_hit(27, 5, c), 1);     // the gap's middle belongs to both rings: the later wins
    EXPECT_EQ(overview::map_hit(15 * 28 + 13, 15 * 28 + 13, c), 255);
    EXPECT_EQ(overview::map_hit(16 * 28 + 5, 5, c), -1);
}

TEST(Map, DeviceNameNeverFallsBackToTheKey)
{
    auto d = dev("AA:BB", true, "", "Apple, Inc.");
    EXPECT_EQ(overview::device_name(d), "Apple");
    d.hostname = "phone";
    EXPECT_EQ(overview::device_name(d), "phone");
    d.label = "Mine";
    EXPECT_EQ(overview::device_name(d), "Mine");
    EXPECT_EQ(overview::device_name(dev("AA:BB", true)), "");
}

// ---- history chart -------------------------------------------------------------

TEST(History, ScaleTable)
{
    struct Case {
        std::uint64_t max, v, step, top;
    } cases[] = {{0, 2, 1, 2},
                 {1, 2, 1, 2},
                 {4, 5, 2, 6},
                 {10, 12, 5, 15},
                 {87, 101, 25, 125},
                 {100, 115, 25, 125},
                 {1000, 1150, 500, 1500},
                 {3000, 3450, 1000, 4000},
                 {20, 23, 5, 25},
                 {40, 46, 10, 50}};
    for (auto c : cases) {
        auto s = overview::history_scale(c.max);
        EXPECT_EQ(s.v, c.v) << c.max;
        EXPECT_EQ(s.step, c.step) << c.max;
        EXPECT_EQ(s.top, c.top) << c.max;
    }
}

TEST(History, WindowOfTheNewest200)
{
    EXPECT_EQ(overview::history_first(2), 0u);
    EXPECT_EQ(overview::history_first(200), 0u);
    EXPECT_EQ(overview::history_first(250), 50u); // starts at the 51st entry
    EXPECT_EQ(overview::history_first(2000), 1800u);
}

TEST(History, PositionsAndNearestEntry)
{
    std::vector<std::uint64_t> same{50, 50, 50};
    for (float x : overview::history_xs(same, 34, 334)) EXPECT_FLOAT_EQ(x, 34);
    std::vector<std::uint64_t> ts{100, 50, 200,
                                  300}; // an older time after a newer one stops at the left edge
    const auto xs = overview::history_xs(ts, 0, 200);
    EXPECT_FLOAT_EQ(xs[0], 0);
    EXPECT_FLOAT_EQ(xs[1], 0);
    EXPECT_FLOAT_EQ(xs[2], 100);
    EXPECT_FLOAT_EQ(xs[3], 200);
    std::vector<float> pts{0, 10, 20};
    EXPECT_EQ(overview::nearest_index(pts, 5), 0u); // a tie goes to the older entry
    EXPECT_EQ(overview::nearest_index(pts, 5.1f), 1u);
    EXPECT_EQ(overview::nearest_index(pts, 99), 2u);
}

TEST(History, DashesStartWithADashAndRunAcrossCorners)
{
    std::vector<std::array<float, 2>> line{{0, 0}, {7, 0}, {7, 11}};
    const auto d = overview::dashes(line, 5, 4);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_FLOAT_EQ(d[0].x1, 5);
    // 5 dash, 4 gap: the second dash starts 2 pt past the corner.
    EXPECT_FLOAT_EQ(d[1].y0, 2);
    EXPECT_FLOAT_EQ(d[1].y1, 7);
}

// ---- bar list ----------------------------------------------------------------

TEST(Bars, LayoutAndBarLength)
{
    auto wide = overview::bar_layout(600);
    EXPECT_FLOAT_EQ(wide.label_col, 190);
    EXPECT_FLOAT_EQ(wide.bar_room, 340);
    EXPECT_EQ(wide.char_limit, 26u);
    auto narrow = overview::bar_layout(100); // room for bars negative: every bar 3 pt
    EXPECT_LT(narrow.bar_room, 0);
    EXPECT_FLOAT_EQ(overview::bar_length(100, 100, narrow.bar_room), 3);
    EXPECT_EQ(overview::bar_layout(39).char_limit, 0u);
    EXPECT_EQ(overview::bar_layout(40).char_limit, 1u);

    std::vector<BarRow> zeros{{"a", 0, ""}, {"b", 0, ""}};
    EXPECT_EQ(overview::bar_max(zeros), 1u);
    EXPECT_FLOAT_EQ(overview::bar_length(0, 1, 340), 3);
    EXPECT_FLOAT_EQ(overview::bar_length(0, 1000, 340), 3);
    EXPECT_FLOAT_EQ(overview::bar_length(500, 1000, 340), 170);
}

TEST(Bars, RowsUnderThePointer)
{
    struct Case {
        float y;
        std::size_t first, count;
    } cases[] = {{-0.5f, 0, 0}, {0, 0, 1}, {10, 0, 1}, {22, 0, 2}, {30, 1, 1}, {44, 1, 1}, {44.5f, 0, 0}};
    for (auto c : cases) {
        auto r = overview::rows_under(c.y, 2);
        EXPECT_EQ(r.count, c.count) << c.y;
        if (c.count) {
            EXPECT_EQ(r.first, c.first) << c.y;
        }
    }
}

TEST(Bars, CutLabelsCountCharacters)
{
    EXPECT_EQ(overview::cut_label("Übermäßig", 3), "Übe…");
    EXPECT_EQ(overview::cut_label("ab", 0), "…");
    EXPECT_EQ(overview::cut_label("ab", 5), "ab…");
}

// ---- hatch -------------------------------------------------------------------

TEST(Hatch, LinesEverySevenPointsClippedToTheBand)
{
    const auto h = overview::hatch(0, 14, 0, 10);
    // u = -10 (reaches the band only at its corner: no width), -3, 4, 11.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_FLOAT_EQ(h[0].x0, 0);
    EXPECT_FLOAT_EQ(h[0].y0, 7);
    EXPECT_FLOAT_EQ(h[0].x1, 7);
    EXPECT_FLOAT_EQ(h[0].y1, 0);
    EXPECT_FLOAT_EQ(h[1].x0, 4);
    EXPECT_FLOAT_EQ(h[1].y0, 10);
    EXPECT_FLOAT_EQ(h[1].x1, 14);
    EXPECT_FLOAT_EQ(h[1].y1, 0);
    EXPECT_FLOAT_EQ(h[2].x0, 11);
    EXPECT_FLOAT_EQ(h[2].y1, 7);
    EXPECT_TRUE(overview::hatch(5, 5, 0, 10).empty());
}

TEST(Hatch, BandsCloserThanAPixelMerge)
{
    std::vector<std::array<float, 2>> bands{{0, 10}, {10.5f, 20}, {21, 30}, {40, 50}};
    const auto m = overview::merge_bands(bands, 1.0f);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_FLOAT_EQ(m[0][1], 20);
    EXPECT_FLOAT_EQ(m[1][0], 21);
    EXPECT_FLOAT_EQ(m[2][0], 40);
}

} // namespace
