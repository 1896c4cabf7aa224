// The devices tab and the port matrix in a real window under Xvfb, from a
// fixture inventory: screenshots in both languages, checked by the colours of
// the online dots, the row bands, the open discs and the newly-open rings at
// the places the grid geometry gives.
#include "base/ip_text.h"
#include "inventory/watch.h"
#include "platform/paths.h"
#include "scanner/scan.h"
#include "support/device_fixture.h"
#include "support/table_pixels.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Px = std::array<std::uint8_t, 4>;

bool is(const Px& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}
bool near(const Px& p, int r, int g, int b, int tol)
{
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

// 21 characters: whole by the character rule, wider than the room the grid
// leaves left of the address.
constexpr const char* WIDE_NAME = "WWWWWWWWWWWWWWWWWWWWW";
constexpr const char* LONG_PORTS = "20000,20001,20002,20003,20004,20005,20006,20007,20008,20009,20010";

// Ink: text or symbol pixels on the light backgrounds of the tab.
bool ink(const Px& p)
{
    return p[0] < 200 || p[1] < 200 || p[2] < 200;
}

// Grey ink: text in TEXT_GREY or TEXT_DARK, not a coloured symbol's edge.
bool grey_ink(const Px& p)
{
    return ink(p) && std::abs(p[0] - p[2]) < 24 && std::abs(p[1] - p[2]) < 24;
}

using device_fixture::device;

// Six devices: two online with open ports (one with a port newly open in the
// last 24 hours), one offline, one online without ports, one online with a
// name of wide letters, and one offline with a port list too long for its cell.
void write_fixture(const std::filesystem::path& dir)
{
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    std::vector<watch::Device> devices = {
        device("AA:BB:CC:00:00:01", "10.20.0.10", true, false, "Küchenradio", "80,443", "80,443"),
        device("AA:BB:CC:00:00:02", "10.20.0.11", true, true, "NAS", "22,80,445", "22,80,445"),
        device("AA:BB:CC:00:00:03", "10.20.0.12", false, true, "Drucker", "631", "631"),
        device("ip:10.20.0.13", "10.20.0.13", true, false, "", "", ""),
        device("AA:BB:CC:00:00:05", "10.20.0.14", true, false, WIDE_NAME, "8080", "8080"),
        device("AA:BB:CC:00:00:06", "10.20.0.15", false, false, "Lang", LONG_PORTS, LONG_PORTS),
    };
    std::vector<watch::Event> events = {
        {now - 3600, "AA:BB:CC:00:00:02", watch::EventKind::New, "", "10.20.0.11"},
        {now - 60, "AA:BB:CC:00:00:02", watch::EventKind::Ports, "22,80", "445"},
    };
    ASSERT_FALSE(platform::write_file_atomic(dir / "devices.tsv", watch::devices_text(devices)));
    ASSERT_FALSE(platform::write_file_atomic(dir / "events.tsv", watch::events_text(events)));
}

xvfb::Shot shot(const char* lang, const char* tab)
{
    xvfb::Options o;
    o.args = {"--lang", lang, "--tab", tab, "--zoom", "1"};
    o.width = 1400; // the table shows its first seven columns beside the events panel
    o.height = 600;
    o.prepare = [](const std::filesystem::path& dir) { write_fixture(dir); };
    return xvfb::screenshot(o);
}

class DevicesWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(DevicesWindow, TableShowsDotsAndBands)
{
    const auto s = shot(GetParam(), "devices");
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    // Online dots in green, the offline one in grey: count pixels of each.
    int green = 0, grey = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < 60; ++x) {
            green += is(s.pixel(x, y), 60, 170, 70);
            grey += is(s.pixel(x, y), 170, 170, 175);
        }
    EXPECT_GT(green, 10);
    EXPECT_GT(grey, 3);

    // Rows by their dots, top to bottom: the long port list is row 3 (the
    // offline device not marked as known).
    const auto rows = table_pixels::dot_rows(s);
    ASSERT_EQ(rows.size(), 6u);
    auto mid = [&](std::size_t r) { return (rows[r].first + rows[r].second) / 2; };
    // Column borders: the x where the middles of all rows show the border colour.
    const std::vector<int> borders = table_pixels::column_borders(s, rows);
    ASSERT_GE(borders.size(), 6u);
    // The ports cell of row 3: the text stops short of the border and ends in
    // an ellipsis (ink only low in the line), not in a digit cut at the edge.
    const int left = borders[4], right = borders[5], cy = mid(3);
    int top = s.height, bottom = -1, last = -1;
    for (int x = left + 1; x < right; ++x)
        for (int y = cy - 9; y <= cy + 9; ++y)
            if (ink(s.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                last = x;
            }
    ASSERT_GT(last, left) << "no text in the ports cell";
    EXPECT_LE(last, right - 3) << "the port list runs into the column's edge";
    for (int x = last - 1; x <= last; ++x)
        for (int y = top; y <= bottom; ++y)
            if (ink(s.pixel(x, y))) {
                EXPECT_GE(y, top + (bottom - top) * 6 / 10)
                    << "full-height ink at x " << x << ": a cut digit";
            }
}

TEST_P(DevicesWindow, MatrixPaintsDiscsAndRingsWhereTheGridPutsThem)
{
    const auto s = shot(GetParam(), "ports");
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    // The first row band (ROW_BAND) marks the grid: it starts at the grid's left
    // edge, 36 points below its top.
    int band_y = -1, x0 = -1;
    for (int y = 0; y < s.height && band_y < 0; ++y)
        for (int x = 0; x < s.width / 2; ++x)
            if (is(s.pixel(x, y), 247, 247, 245) && is(s.pixel(x + 100, y), 247, 247, 245)) {
                band_y = y;
                x0 = x;
                break;
            }
    ASSERT_GE(band_y, 0) << "no row band found";
    const int y0 = band_y - 36;
    // Columns: 22, 80, 443, 445, 8080 (the offline devices' ports are hidden).
    // Row 0: NAS (three open, 445 newly), row 1: Küchenradio (80, 443).
    auto centre = [&](int col, int row) { return std::pair{x0 + 235 + 50 * col, y0 + 47 + 22 * row}; };
    for (auto [col, row] : {std::pair{0, 0}, {1, 0}, {3, 0}, {1, 1}, {2, 1}}) {
        auto [cx, cy] = centre(col, row);
        EXPECT_TRUE(near(s.pixel(cx, cy), 42, 120, 214, 6)) << "disc at column " << col << " row " << row;
    }
    // The newly open port 445 of row 0 wears the orange ring (radius 8.5).
    auto [rx, ry] = centre(3, 0);
    bool ring = false;
    for (int dx = 7; dx <= 10; ++dx) ring = ring || near(s.pixel(rx + dx, ry), 235, 104, 52, 40);
    EXPECT_TRUE(ring);
    // No ring around an old open port, and nothing where a port is not open.
    auto [ox, oy] = centre(1, 0);
    for (int dx = 7; dx <= 10; ++dx) EXPECT_FALSE(near(s.pixel(ox + dx, oy), 235, 104, 52, 40));
    auto [ex, ey] = centre(0, 1);
    EXPECT_FALSE(near(s.pixel(ex, ey), 42, 120, 214, 40));

    // Row 2, the device with the wide name: the name stops short of its
    // right-aligned address, a clear gap between them.
    {
        const int cy = y0 + 47 + 44;
        std::vector<bool> col;
        for (int x = x0 + 4; x <= x0 + 202; ++x) {
            bool any = false;
            for (int y = cy - 6; y <= cy + 6 && !any; ++y) any = ink(s.pixel(x, y));
            col.push_back(any);
        }
        int gap = 0, run = 0;
        bool seen = false;
        for (bool c : col) {
            if (c) {
                if (seen) gap = std::max(gap, run);
                seen = true;
                run = 0;
            } else {
                ++run;
            }
        }
        EXPECT_GE(gap, 5) << "the name runs into the address";
    }

    // The legend: the newly-open ring keeps clear of its label.
    {
        const int grid_bottom = y0 + 36 + 22 * 3;
        int ring_right = -1, ring_y = -1;
        for (int y = grid_bottom + 4; y < s.height; ++y)
            for (int x = 0; x < s.width / 2; ++x)
                if (near(s.pixel(x, y), 235, 104, 52, 40) && x > ring_right) {
                    ring_right = x;
                    ring_y = y;
                }
        ASSERT_GE(ring_right, 0) << "no legend ring found";
        int first_ink = -1;
        for (int x = ring_right + 1; x < ring_right + 30 && first_ink < 0; ++x)
            for (int y = ring_y - 8; y <= ring_y + 8; ++y)
                if (grey_ink(s.pixel(x, y))) { // the label's grey, not the ring's orange fringe
                    first_ink = x;
                    break;
                }
        ASSERT_GE(first_ink, 0) << "no legend label found";
        EXPECT_GE(first_ink - ring_right - 1, 3) << "the ring touches its label";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, DevicesWindow, ::testing::Values("de", "en"));

} // namespace
