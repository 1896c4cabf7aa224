// The traffic tab in a real window under Xvfb, drawn by the test window
// program from the statistics fixture, after a capture of the mirror port
// and after a router poll: at the default window width every column of the
// connections table is in view; the
// address column of that table and the MAC column of the ARP table are in the
// monospace face (its zero has a dot inside), on the baseline of their rows;
// and at 1000 points wide with text size 1.6 the fourth KPI tile moves to the
// next row instead of being cut off.
#include "support/table_pixels.h"
#include "support/xvfb.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Px = std::array<std::uint8_t, 4>;

// A table as the window program reports it: its top, the right edge of its
// visible part, and each column's content from left to right edge, in pixels.
struct Table {
    float top = -1, right = -1;
    std::vector<std::pair<float, float>> cols;
};

Table table(const std::string& err, const std::string& name)
{
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word, n;
        Table t;
        if (!(l >> word >> n >> t.top >> t.right) || word != "table" || n != name) continue;
        float a = 0, b = 0;
        while (l >> a >> b) t.cols.emplace_back(a, b);
        return t;
    }
    return {};
}

xvfb::Shot shot(const char* tab, int width, int height, const char* zoom, const std::string& name)
{
    xvfb::Options o;
    o.program = OMBRIX_TRAFFIC_VIEWS_WINDOW;
    o.width = width;
    o.height = height;
    o.args = {"--lang", "en", "--tab", tab, "--zoom", zoom};
    auto s = xvfb::screenshot(o);
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"); keep && s.loaded)
        fs::copy_file(s.dir / "out.png", fs::path(keep) / ("traffic_tables_" + name + ".png"),
                      fs::copy_options::overwrite_existing);
    return s;
}

// Text ink: dark grey on the light cells.
bool ink(const Px& p)
{
    return p[0] < 160 && p[1] < 160 && p[2] < 160;
}

// The ink of a cell's text: the glyphs as column runs (left, right), and the
// lowest inked row.
struct Ink {
    std::vector<std::pair<int, int>> glyphs;
    int bottom = -1;
};

Ink cell_ink(const xvfb::Shot& s, int x0, int x1, int y0, int y1)
{
    Ink out;
    bool in = false;
    for (int x = x0; x < x1; ++x) {
        bool any = false;
        for (int y = y0; y < y1; ++y)
            if (ink(s.pixel(x, y))) {
                any = true;
                out.bottom = std::max(out.bottom, y);
            }
        if (any && !in) out.glyphs.emplace_back(x, x);
        if (any) out.glyphs.back().second = x;
        in = any;
    }
    return out;
}

// The glyph's inked rows within the cell, and whether the middle of its
// box holds ink: the dot inside the monospace zero (the proportional zero is
// hollow there).
bool dotted_zero(const xvfb::Shot& s, std::pair<int, int> glyph, int y0, int y1)
{
    int top = y1, bottom = y0;
    for (int x = glyph.first; x <= glyph.second; ++x)
        for (int y = y0; y < y1; ++y)
            if (ink(s.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // The two middle columns, a pixel either side of the middle row (the
    // proportional zero's counter is at least two pixels wide there).
    const int cx = (glyph.first + glyph.second) / 2, cy = (top + bottom) / 2;
    for (int dx = 0; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (s.pixel(cx + dx, cy + dy)[0] < 180) return true;
    return false;
}

TEST(TrafficTablesWindow, ColumnsInViewMonospaceOnTheBaseline)
{
    // The default window width; tall enough to show the connections table
    // of a capture, and the ARP table of a router.
    const auto s = shot("capture", 1100, 3600, "1", "capture");
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    const auto r = shot("router", 1100, 1600, "1", "router");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    ASSERT_TRUE(r.loaded);

    const Table flows = table(s.stderr_text, "flows");
    ASSERT_EQ(flows.cols.size(), 7u) << s.stderr_text;
    // Every column ends inside the table's visible part, and the headers of
    // the last two ("↑", "last") show there.
    EXPECT_LE(flows.cols[6].second, flows.right + 1) << "the last columns need sideways scrolling";
    const int head0 = static_cast<int>(flows.top), head1 = head0 + 22;
    for (int c : {5, 6}) {
        const int x0 = static_cast<int>(flows.cols[c].first);
        const int x1 = static_cast<int>(std::min(flows.cols[c].second, flows.right));
        EXPECT_FALSE(cell_ink(s, x0, x1, head0, head1).glyphs.empty()) << "no header text in column " << c;
    }

    // The first body row of each table: the address or MAC in the monospace
    // face, on the baseline of the address text to its left.
    struct Check {
        const char* name;
        int text_col;     // the monospace column
        int left_col;     // a proportional column with digits only
        std::size_t zero; // the glyph that is a zero ("203.0…", "00:11…")
    };
    for (const Check& c : {Check{"flows", 2, 0, 1}, Check{"arp", 1, 0, 0}}) {
        SCOPED_TRACE(c.name);
        const xvfb::Shot& img = std::string(c.name) == "flows" ? s : r;
        const Table t = table(img.stderr_text, c.name);
        ASSERT_GT(t.cols.size(), static_cast<std::size_t>(c.text_col)) << img.stderr_text;
        const int y0 = static_cast<int>(t.top) + 22, y1 = y0 + 20;
        const auto cell = [&](int col) {
            return cell_ink(img, static_cast<int>(t.cols[static_cast<std::size_t>(col)].first) + 1,
                            static_cast<int>(t.cols[static_cast<std::size_t>(col)].second) - 1, y0, y1);
        };
        const Ink mono = cell(c.text_col), left = cell(c.left_col);
        ASSERT_GT(mono.glyphs.size(), c.zero);
        ASSERT_FALSE(left.glyphs.empty());
        EXPECT_TRUE(dotted_zero(img, mono.glyphs[c.zero], y0, y1)) << "not the monospace face";
        EXPECT_NEAR(mono.bottom, left.bottom, 1) << "off the row's baseline";
    }
}

// At text size 1.6 in a window 1000 pixels wide the four KPI tiles do not
// fit in one row: the fourth starts the next row, whole, below the first,
// instead of being cut off at the panel's right edge. Seen down a column
// through the tiles' left margin: two white boxes of a tile's height, one
// above the other.
TEST(TrafficTablesWindow, KpiTilesWrapWhenNarrow)
{
    const auto s = shot("router", 1000, 1400, "1.6", "narrow");
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    const int tiles = table_pixels::tiles_down_first_margin(s);
    ASSERT_GE(tiles, 0) << "no tile found";
    EXPECT_EQ(tiles, 2) << "the fourth tile is not on a row of its own";
}

} // namespace
