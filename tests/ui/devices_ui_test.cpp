// The devices tab and the port matrix in a real window under Xvfb, from a
// fixture inventory: screenshots in both languages, checked by the colours of
// the online dots, the row bands, the open discs and the newly-open rings at
// the places the grid geometry gives; and the device table at the window
// sizes and text sizes people use, checked by the widths of its texts, which
// a window-less context with the program's fonts measures.
#include "base/i18n.h"
#include "base/ip_text.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "kit/sort_ui_draw.h"
#include "platform/paths.h"
#include "scanner/scan.h"
#include "support/device_fixture.h"
#include "support/table_pixels.h"
#include "support/xvfb.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>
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

// Real names: of 16 characters, one typed and one a host name shown as the
// field's hint; of 40; and a host name of 160 characters without a blank
// (a DNS name may have 253), which also names the device in the events list.
constexpr const char* NAME_16 = "printer-kitchen1";
constexpr const char* HOST_16 = "homeassistant-01";
constexpr const char* NAME_40 = "living-room-television-upstairs-east-wng";
constexpr const char* VENDOR =
    "Hon Hai Precision Industry Co., Ltd."; // shown as "Hon Hai Precision Industry"
const std::string HOST_160 = [] {
    std::string h;
    while (h.size() < 150) h += "upstairs-media-";
    return h.substr(0, 150) + ".fritz.box";
}();

// Six devices online and not known, so the rows go by address; one has a
// second address (its "+1" needs room in the address column).
void write_names_fixture(const std::filesystem::path& dir)
{
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    auto at = [](watch::Device d, const char* vendor, std::string host) {
        d.vendor = vendor;
        d.hostname = std::move(host);
        d.last_seen = 1'797'500'000;
        return d;
    };
    std::vector<watch::Device> devices = {
        at(device("AA:BB:CC:00:00:01", "10.30.0.10", true, false, NAME_16, "631,9100", ""), VENDOR, ""),
        at(device("AA:BB:CC:00:00:02", "10.30.0.11", true, false, "", "22,80,443,1883,8123", ""),
           "Raspberry Pi Trading Ltd", HOST_16),
        at(device("AA:BB:CC:00:00:03", "10.30.0.12", true, false, NAME_40, "80,443", ""),
           "AVM Audiovisuelles Marketing und Computersysteme GmbH", ""),
        at(device("AA:BB:CC:00:00:04", "10.30.0.13", true, false, "", "22,5000", ""), "Synology Incorporated",
           HOST_160),
        at(device("AA:BB:CC:00:00:05", "10.30.0.14", true, false, "nas", "22,445", ""), "Intel Corporate",
           ""),
        at(device("ip:10.30.0.15", "10.30.0.15", true, false, "", "", ""), "", "vm.local"),
    };
    devices[2].ips.push_back(*ip_text::parse("10.30.0.200"));
    std::vector<watch::Event> events = {
        {now - 60, "AA:BB:CC:00:00:04", watch::EventKind::New, "", "10.30.0.13"},
    };
    ASSERT_FALSE(platform::write_file_atomic(dir / "devices.tsv", watch::devices_text(devices)));
    ASSERT_FALSE(platform::write_file_atomic(dir / "events.tsv", watch::events_text(events)));
}

struct Size {
    int width, height;
    float zoom;
    const char* lang;
};
void PrintTo(const Size& z, std::ostream* os)
{
    *os << z.width << "x" << z.height << " text " << z.zoom << " " << z.lang;
}

// What the texts measure in the program's fonts at this size and language.
struct Widths {
    float name_16 = 0, host_16 = 0, vendor_10 = 0, vendor_header = 0, forget = 0;
};
Widths measure(const Size& z)
{
    const auto lang = i18n::LANG.load();
    i18n::LANG = std::string(z.lang) == "de" ? i18n::Lang::De : i18n::Lang::En;
    Widths w;
    headless::Context ui(static_cast<float>(z.width), static_cast<float>(z.height), z.zoom);
    ui.frame([&] {
        w.name_16 = ImGui::CalcTextSize(NAME_16).x;
        w.host_16 = ImGui::CalcTextSize(HOST_16).x;
        w.vendor_10 = ImGui::CalcTextSize("Hon Hai Pr").x;
        w.vendor_header = sort_ui::header_width(i18n::tr("Hersteller", "Vendor"), false);
        w.forget = ImGui::CalcTextSize(i18n::tr("Vergessen", "Forget")).x;
    });
    i18n::LANG = lang;
    return w;
}

// Orange ink: the events list's text for a new device, rgb(220, 120, 0) and
// its edges blended into the panel.
bool orange(const Px& p)
{
    return p[0] >= 180 && p[0] - p[2] >= 90 && p[1] - p[2] >= 30;
}

class DevicesTableSizes : public ::testing::TestWithParam<Size> {};

// At 1000 × 650, 1232 × 784, 1300 × 900 and 1600 × 1000 at the text sizes
// given, in both languages: a name of 16 characters shows whole in its field
// and one of 40 ends in "…"; the vendor shows at least 10 characters and its
// header whole; each row's Forget button is whole; addresses, MACs and times
// are not cut; nothing scrolls sideways; and the 160-character host name in
// the events list ends in "…" instead of running off the panel.
TEST_P(DevicesTableSizes, NamesVendorsAndButtonsShowWhole)
{
    const Size z = GetParam();
    xvfb::Options o;
    char zoom[16];
    std::snprintf(zoom, sizeof zoom, "%g", static_cast<double>(z.zoom));
    o.args = {"--lang", z.lang, "--tab", "devices", "--zoom", zoom};
    o.width = z.width;
    o.height = z.height;
    o.prepare = [](const std::filesystem::path& dir) { write_names_fixture(dir); };
    const auto s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"))
        std::filesystem::copy_file(s.dir / "out.png",
                                   std::filesystem::path(keep) / ("names-" + std::to_string(z.width) + "-" +
                                                                  zoom + "-" + z.lang + ".png"),
                                   std::filesystem::copy_options::overwrite_existing);
    const Widths w = measure(z);

    EXPECT_FALSE(table_pixels::sideways_scrollbar(s)) << "the table scrolls sideways";
    const auto rows = table_pixels::dot_rows(s);
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<int> borders = table_pixels::column_borders(s, rows);
    ASSERT_GE(borders.size(), 8u) << "columns out of view";
    // Right of the last border: the forget column, up to the events panel's
    // splitter when the panel is beside the table.
    const int table_right = borders.size() > 8 ? borders[8] : s.width;
    const int half = static_cast<int>(6.5f * z.zoom) + 2, tail = static_cast<int>(5.0f * z.zoom);
    // The dot and plain texts sit at the top of a row; a field's text lower,
    // by the field's padding (5.25 points).
    const int field_down = static_cast<int>(5.25f * z.zoom + 0.5f);
    auto mid = [&](std::size_t r) { return (rows[r].first + rows[r].second) / 2; };
    auto width = [](std::pair<int, int> span) { return span.first < 0 ? 0 : span.second - span.first + 1; };

    // Names: the whole ink of a 16-character name is as wide as its text.
    const int name_l = borders[0] + 2, name_r = borders[1] - 2;
    for (const auto& [r, text_w] : {std::pair{0u, w.name_16}, {1u, w.host_16}}) {
        const int y = mid(r) + field_down;
        const int ink = width(table_pixels::ink_span(s, name_l, name_r, y - half, y + half));
        EXPECT_GE(ink, text_w - 4) << "the 16-character name in row " << r << " is cut";
        EXPECT_FALSE(table_pixels::ends_in_ellipsis(s, name_l, name_r, y, half, tail)) << "row " << r;
    }
    for (std::size_t r : {2u, 3u})
        EXPECT_TRUE(table_pixels::ends_in_ellipsis(s, name_l, name_r, mid(r) + field_down, half, tail))
            << "the long name in row " << r << " does not end in an ellipsis";

    // Vendor: ten characters or more, and the header above the first row.
    const int vendor_ink =
        width(table_pixels::ink_span(s, borders[2] + 2, borders[3] - 2, mid(0) - half, mid(0) + half));
    EXPECT_GE(vendor_ink, w.vendor_10 - 3) << "fewer than 10 vendor characters";
    const int header_y = mid(0) - (rows[1].first - rows[0].first);
    const int header_ink =
        width(table_pixels::ink_span(s, borders[2] + 2, borders[3] - 1, header_y - half, header_y + half));
    EXPECT_GE(header_ink, w.vendor_header - 4) << "the vendor header is cut";

    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Addresses, MACs and times end whole (the last device has no MAC:
        // its dash reads as low ink).
        for (const auto& [c, name] : {std::pair{2, "address"}, {4, "MAC"}, {6, "last seen"}}) {
            if (c == 4 && r == 5) continue;
            EXPECT_FALSE(
                table_pixels::ends_in_ellipsis(s, borders[c - 1] + 2, borders[c] - 1, mid(r), half, tail))
                << "the " << name << " in row " << r << " is cut";
        }
        // The Forget button's label shows whole.
        const int label =
            width(table_pixels::ink_span(s, borders[7] + 2, table_right - 2, mid(r) - half, mid(r) + half));
        EXPECT_GE(label, w.forget - 4) << "the Forget button in row " << r << " is cut";
    }

    // The events list: the rightmost orange ink below the tab bar is the end
    // of the long host name's line; it ends in an ellipsis.
    int ex = -1, ey = -1;
    for (int y = static_cast<int>(80 * z.zoom); y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (orange(s.pixel(x, y)) && x > ex) {
                ex = x;
                ey = y;
            }
    ASSERT_GE(ex, 0) << "no event for the new device";
    int top = ey, bottom = ey;
    for (int y = ey - 3 * half; y <= ey + 3 * half; ++y)
        for (int x = ex - 40; x <= ex; ++x)
            if (y >= 0 && y < s.height && orange(s.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_TRUE(
        table_pixels::ends_in_ellipsis(s, ex - 60, ex + 1, (top + bottom) / 2, (bottom - top) / 2 + 1, tail))
        << "the long host name runs off the events list";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DevicesTableSizes,
                         ::testing::Values(Size{1000, 650, 1.0f, "de"}, Size{1000, 650, 1.0f, "en"},
                                           Size{1232, 784, 1.25f, "en"}, Size{1232, 784, 1.25f, "de"},
                                           Size{1300, 900, 1.6f, "en"}, Size{1300, 900, 1.6f, "de"},
                                           Size{1600, 1000, 1.25f, "en"}, Size{1600, 1000, 1.25f, "de"}),
                         [](const ::testing::TestParamInfo<Size>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                    "_" + std::to_string(static_cast<int>(i.param.zoom * 100)) + "_" +
                                    i.param.lang;
                         });

} // namespace
