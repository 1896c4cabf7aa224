// The program's tabs in a real window under Xvfb at the default size and
// larger, and at 1000 × 650 with text size 1.6: every column of the devices
// table in view with addresses, MACs and times whole, the overview's fourth KPI tile on a row of its own
// instead of cut off, the port matrix showing its rows, and the scanner's long "Saved: …" status wrapped
// inside the window.
#include "base/ip_text.h"
#include "inventory/watch.h"
#include "platform/paths.h"
#include "support/device_fixture.h"
#include "support/table_pixels.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Px = std::array<std::uint8_t, 4>;

bool is(const Px& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

using device_fixture::device;

// Three devices, two of them online with open ports.
void write_fixture(const std::filesystem::path& dir)
{
    const std::vector<watch::Device> devices = {
        device("AA:BB:CC:00:00:01", "10.20.0.10", true, false, "Radio", "80,443", "80,443"),
        device("AA:BB:CC:00:00:02", "10.20.0.11", true, true, "NAS", "22,80,445", "22,80,445"),
        device("AA:BB:CC:00:00:03", "10.20.0.12", false, true, "Drucker", "631", "631"),
    };
    ASSERT_FALSE(platform::write_file_atomic(dir / "devices.tsv", watch::devices_text(devices)));
}

xvfb::Shot shot(const char* tab, int width, int height, const char* zoom, const char* lang = "en")
{
    xvfb::Options o;
    o.args = {"--lang", lang, "--tab", tab, "--zoom", zoom};
    o.width = width;
    o.height = height;
    o.prepare = [](const std::filesystem::path& dir) { write_fixture(dir); };
    auto s = xvfb::screenshot(o);
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"); keep && s.loaded)
        std::filesystem::copy_file(s.dir / "out.png",
                                   std::filesystem::path(keep) /
                                       (std::string("narrow-") + tab + "-" + std::to_string(width) + "-" +
                                        zoom + "-" + lang + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
    return s;
}

struct Size {
    int width, height;
    const char* zoom;
    const char* lang = "en";
};

// The devices table shows all nine columns: across the middles of its three
// rows the eight inner borders, and right of the last one each row's Forget
// button. The address, MAC and last-seen cells show their texts whole (no
// "…" at their ends), also in German at text size 1.25.
TEST(NarrowWindow, DevicesTableShowsEveryColumn)
{
    // 1100 × 700 is the window's default size.
    for (const Size z : {Size{1100, 700, "1"}, Size{1232, 784, "1"}, Size{1232, 784, "1", "de"},
                         Size{1600, 1000, "1"}, Size{1600, 1000, "1.25"}, Size{1600, 1000, "1.25", "de"}}) {
        SCOPED_TRACE(std::to_string(z.width) + " " + z.zoom + " " + z.lang);
        const auto s = shot("devices", z.width, z.height, z.zoom, z.lang);
        ASSERT_TRUE(s.started) << s.error;
        ASSERT_TRUE(s.loaded);
        const auto rows = table_pixels::dot_rows(s);
        ASSERT_EQ(rows.size(), 3u);
        const std::vector<int> borders = table_pixels::column_borders(s, rows);
        // The eight inner borders (a ninth line right of them: the events panel's splitter).
        ASSERT_GE(borders.size(), 8u) << "columns out of view";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            int dark = 0;
            for (int x = borders[7] + 2; x < borders[7] + 80 && x < s.width; ++x)
                for (int y = rows[r].first - 6; y <= rows[r].second + 6; ++y) {
                    const Px p = s.pixel(x, y);
                    dark += p[0] < 120 && p[1] < 120 && p[2] < 120;
                }
            EXPECT_GT(dark, 10) << "no Forget button in row " << r;
            const int mid = (rows[r].first + rows[r].second) / 2;
            const bool large = z.zoom != std::string("1");
            const int half = large ? 10 : 8, tail = large ? 7 : 6;
            for (const auto& [c, name] : {std::pair{2, "address"}, {4, "MAC"}, {6, "last seen"}})
                EXPECT_FALSE(
                    table_pixels::ends_in_ellipsis(s, borders[c - 1] + 2, borders[c] - 1, mid, half, tail))
                    << "the " << name << " in row " << r << " is cut";
        }
    }
}

// At 1000 × 650 with text size 1.6 the fourth tile does not fit beside the
// other three: a column through the first tile's left margin crosses two
// tile-high white boxes (the fourth tile below the first) before the taller
// cards.
TEST(NarrowWindow, OverviewTilesWrap)
{
    const auto s = shot("overview", 1000, 1100, "1.6");
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_TRUE(s.loaded);
    const int tiles = table_pixels::tiles_down_first_margin(s);
    ASSERT_GE(tiles, 0) << "no tile found";
    EXPECT_EQ(tiles, 2) << "the fourth tile is not on a row of its own";
}

// The port matrix at 1000 × 650 with text size 1.6 keeps its rows: filled
// open-port discs show right of the name and address columns (the legend's
// discs lie further left, its rings and the checkbox ticks are not filled).
TEST(NarrowWindow, PortMatrixKeepsItsRows)
{
    const auto s = shot("ports", 1000, 650, "1.6");
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_TRUE(s.loaded);
    auto blue = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < s.width && y < s.height && is(s.pixel(x, y), 42, 120, 214);
    };
    int filled = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 300; x < s.width; ++x)
            filled += blue(x, y) && blue(x - 3, y) && blue(x + 3, y) && blue(x, y - 3) && blue(x, y + 3);
    EXPECT_GT(filled, 50) << "no row of the matrix in view";
}

// Where the window sits on the X screen: the first pixel of the top bar's
// grey along the diagonal.
std::pair<int, int> window_origin(const xvfb::Image& s)
{
    for (int d = 0; d < std::min(s.width, s.height); ++d) {
        const auto p = s.pixel(d, d);
        if (p[0] == 236 && p[1] == 236 && p[2] == 238) return {d, d};
    }
    return {-1, -1};
}

// Pixels darker than the panel and button fills (text), in window
// coordinates [x0, x1) × [y0, y1).
int ink(const xvfb::Image& s, std::pair<int, int> origin, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (int y = origin.second + y0; y < origin.second + y1; ++y)
        for (int x = origin.first + x0; x < origin.first + x1; ++x) n += s.pixel(x, y)[0] < 120;
    return n;
}

// The text lines of the status area (window rows 600–700) and the right end
// of its ink, in window coordinates.
struct Status {
    int lines = 0;
    int right = 0;
};
Status status_area(const xvfb::Image& s, std::pair<int, int> origin)
{
    Status st;
    bool in_line = false;
    for (int y = origin.second + 600; y < origin.second + 700; ++y) {
        bool any = false;
        for (int x = origin.first; x < origin.first + 1100; ++x)
            if (s.pixel(x, y)[0] < 120) {
                any = true;
                st.right = std::max(st.right, x - origin.first);
            }
        st.lines += any && !in_line;
        in_line = any;
    }
    return st;
}

// The scanner at the default size: "Export CSV" without a desktop folder
// gives a long status ("Saved: …, there is no desktop folder …"); it wraps
// below the counters instead of running off the right edge.
TEST(NarrowWindow, ScannerSavedStatusWraps)
{
    xvfb::Image before, after;
    bool clicked = false;
    std::pair<int, int> origin{-1, -1};
    xvfb::Options o;
    o.screenshot = false;
    o.width = 1100;
    o.height = 700;
    o.args = {"--lang", "en", "--tab", "scanner", "--zoom", "1"};
    // No desktop folder: the file goes to the home folder, and the status
    // says so at length. The settings folder is HOME/.local/share/Q7 Ombrix.
    o.prepare = [](const std::filesystem::path& settings) {
        std::filesystem::remove_all(settings.parent_path().parent_path().parent_path() / "Desktop");
    };
    // "Export CSV" in the control row (at zoom 1: x 715–800, y 68–92).
    constexpr int EXPORT_X0 = 715, EXPORT_X1 = 800, EXPORT_Y0 = 68, EXPORT_Y1 = 92;
    o.running = [&](const xvfb::Running& run) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        // The window is drawn with the button's label where the click goes.
        while (std::chrono::steady_clock::now() < until) {
            before = xvfb::grab_screen(run.display);
            if (before.width > 0) origin = window_origin(before);
            if (origin.first >= 0 && ink(before, origin, EXPORT_X0, EXPORT_X1, EXPORT_Y0, EXPORT_Y1) > 20)
                break;
            std::this_thread::sleep_for(200ms);
        }
        if (origin.first < 0) return;
        clicked = xvfb::click(run.display, origin.first + (EXPORT_X0 + EXPORT_X1) / 2,
                              origin.second + (EXPORT_Y0 + EXPORT_Y1) / 2);
        // The status area shows what is checked below: the counters and the
        // whole message on a line of its own. A status that runs off the edge
        // never gets there, and the checks read the last picture.
        while (std::chrono::steady_clock::now() < until) {
            after = xvfb::grab_screen(run.display);
            const Status st = status_area(after, origin);
            if (st.lines == 2 && st.right < 1100 - 16) break;
            std::this_thread::sleep_for(200ms);
        }
    };
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_TRUE(clicked) << "XTest";
    ASSERT_GT(after.width, 0);
    ASSERT_GE(origin.first, 0);
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"))
        xvfb::save_png(after, std::filesystem::path(keep) / "narrow-scanner-saved.png");
    // The status area holds two lines of text: the counters, and below them
    // the whole message (not cut off at the window's edge beside them), and
    // its last word ends inside the window.
    const Status st = status_area(after, origin);
    EXPECT_EQ(st.lines, 2) << "the message is not on a line of its own";
    EXPECT_LT(st.right, 1100 - 16) << "the status runs to the right edge";
}

} // namespace
