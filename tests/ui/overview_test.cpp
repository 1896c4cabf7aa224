// The whole overview tab in the real window under Xvfb (private network
// namespace, fresh HOME with an inventory, a scan history and both statistics
// stores), checked by pixel colours at places computed from the fixture.
#include "support/xvfb.h"

#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "inventory/watch.h"
#include "overview/heatmap.h"
#include "overview/presence.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Px = std::array<std::uint8_t, 4>;

bool is(const Px& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}
bool is(const Px& p, overview::Rgb c)
{
    return is(p, c.r, c.g, c.b);
}

struct Pos {
    int x = -1, y = -1;
};

// The first pixel of a colour in raster order from row y0.
Pos find(const xvfb::Shot& s, overview::Rgb c, int y0 = 0)
{
    for (int y = y0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (is(s.pixel(x, y), c)) return {x, y};
    return {};
}

// The run of one colour on row y starting at or after x0: [first, last].
std::pair<int, int> run_of(const xvfb::Shot& s, int y, overview::Rgb c, int x0 = 0)
{
    int first = -1, last = -1;
    for (int x = x0; x < s.width; ++x) {
        if (is(s.pixel(x, y), c)) {
            if (first < 0) first = x;
            last = x;
        } else if (first >= 0) {
            break;
        }
    }
    return {first, last};
}

constexpr std::uint32_t NET = 0xC0A80100; // 192.168.1.0: the map's /24 in a namespace without routes
constexpr int WIDTH = 1200, HEIGHT = 1900;

void write(const fs::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary);
    f << text;
}

watch::Device device(int n, std::uint64_t now, bool online, bool trusted, std::string ports)
{
    watch::Device d;
    char mac[32];
    std::snprintf(mac, sizeof mac, "AA:00:00:00:00:%02X", n);
    d.key = mac;
    d.mac = mac;
    d.ip = NET + static_cast<std::uint32_t>(n);
    d.ips = {d.ip};
    d.ports = std::move(ports);
    d.known_ports = d.ports;
    d.first_seen = now - 10 * 86400;
    d.last_seen = online ? now - 60 : now - 5 * 3600;
    d.online = online;
    d.trusted = trusted;
    return d;
}

// The fixture: devices at .10 (known, no ports: green), .20 (known, ports:
// blue), .30 (unknown: orange), .40 (offline: grey); scans every 5 minutes
// over the last day except for a hole from 12 h to 9 h ago; hourly device
// counts for ten days with Wednesday 14:00 the busiest hour; daily bytes of
// three devices over the last 14 days.
struct Fixture {
    std::uint64_t now = 0;                      // the clock just before the program starts
    std::uint64_t ended = 0;                    // and once it has ended
    std::uint64_t hole_start = 0, hole_end = 0; // no scan in between
    std::uint64_t busiest_hour = 0;
    std::vector<std::uint64_t> scans;

    void write_files(const fs::path& dir)
    {
        now = static_cast<std::uint64_t>(std::time(nullptr));
        watch::Watcher w;
        auto nas = device(10, now, true, true, "");
        nas.label = "NAS";
        auto printer = device(20, now, true, true, "80,631");
        printer.hostname = "printer";
        auto phone = device(30, now, true, false, "22");
        phone.vendor = "Apple, Inc.";
        phone.first_seen = now - 2 * 3600;
        auto tv = device(40, now, false, true, "");
        tv.label = "TV";
        w.inventory.devices = {nas, printer, phone, tv};
        w.inventory.events = {
            {now - 8 * 3600, tv.key, watch::EventKind::Back, "", "192.168.1.40"},
            {now - 5 * 3600, tv.key, watch::EventKind::Gone, "", "192.168.1.40"},
            {now - 2 * 3600, phone.key, watch::EventKind::New, "", "192.168.1.30"},
            {now - 2 * 3600, phone.key, watch::EventKind::Ports, "", "22"},
        };
        hole_start = now - 12 * 3600;
        hole_end = now - 9 * 3600;
        for (std::uint64_t t = now - 86400 - 600; t <= now - 120; t += 300) {
            if (t > hole_start && t < hole_end) continue;
            scans.push_back(t);
            w.history.push_back({t, 254, t > now - 2 * 3600 ? 3u : 2u, 3, t > now - 2 * 3600 ? 1u : 0u, 0});
        }
        write(dir / "devices.tsv", watch::devices_text(w.inventory.devices));
        write(dir / "events.tsv", watch::events_text(w.inventory.events));
        write(dir / "history.tsv", watch::history_text(w.history));
        write(dir / "watch.conf", "auto_minutes=0\nnotify=0\n");

        hourly::Store hs;
        const std::uint64_t hour0 = now / 3600 * 3600;
        for (std::uint64_t h = hour0 - 10 * 86400; h < hour0; h += 3600) {
            auto slot = hourly::local_slot(h);
            double v = 1 + (slot.hour >= 8 && slot.hour < 20 ? 2 : 0);
            if (slot.weekday == 2 && slot.hour == 14) {
                v = 9;
                busiest_hour = h;
            }
            hs.entries[{"192.168.1.0/24", "devices", h}] = {v, 1, 0};
        }
        write(dir / "hourly.tsv", hs.to_tsv());

        daily::Store ds;
        const auto days = daily::last_days(14);
        for (std::size_t i = 0; i + 1 < days.size(); ++i) {
            if (i == 3) continue; // a day without capture: a dash
            ds.entries[{"192.168.1.0/24", days[i], "192.168.1.10"}] = {3000000 + 100000 * i, 1000000};
            ds.entries[{"192.168.1.0/24", days[i], "192.168.1.20"}] = {1500000, 500000};
            ds.entries[{"192.168.1.0/24", days[i], "192.168.1.30"}] = {700000, 100000};
        }
        write(dir / "daily.tsv", ds.to_tsv());
    }
};

xvfb::Shot overview_shot(const char* lang, Fixture& fx)
{
    xvfb::Options o;
    o.width = WIDTH;
    o.height = HEIGHT;
    o.args = {"--lang", lang, "--tab", "overview", "--zoom", "1"};
    o.prepare = [&](const fs::path& settings) { fx.write_files(settings); };
    // 60 frames of this tall window in software OpenGL take long on a busy
    // machine; the program is killed only when it is plainly stuck.
    o.deadline = std::chrono::seconds(600);
    auto s = xvfb::screenshot(o);
    fx.ended = static_cast<std::uint64_t>(std::time(nullptr));
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"); keep && s.loaded)
        fs::copy_file(s.dir / "out.png", fs::path(keep) / (std::string("overview_") + lang + ".png"),
                      fs::copy_options::overwrite_existing);
    return s;
}

class Overview : public ::testing::TestWithParam<const char*> {};

TEST_P(Overview, WholeTabPaintsItsCards)
{
    Fixture fx;
    const auto s = overview_shot(GetParam(), fx);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);

    // Map: cell 0 (free) gives the grid's corner and the cell size, 26 pt for a
    // 476 pt card; then one cell per state at its computed place.
    const Pos free0 = find(s, overview::FREE_CELL);
    ASSERT_GE(free0.y, 0);
    const auto row0 = run_of(s, free0.y + 6, overview::FREE_CELL);
    const int c = row0.second - row0.first + 1;
    EXPECT_EQ(c, static_cast<int>(overview::map_cell(476 - 30)));
    auto cell = [&](int host) {
        return s.pixel(row0.first + (host % 16) * (c + 2) + c / 2, free0.y + (host / 16) * (c + 2) + c / 2);
    };
    EXPECT_TRUE(is(cell(10), overview::ONLINE_GREEN));
    EXPECT_TRUE(is(cell(20), overview::ACCENT_BLUE));
    EXPECT_TRUE(is(cell(30), overview::UNKNOWN_ORANGE));
    EXPECT_TRUE(is(cell(40), overview::OFFLINE_GREY));
    EXPECT_TRUE(is(cell(41), overview::FREE_CELL));
    EXPECT_TRUE(is(cell(255), overview::FREE_CELL));

    // Timeline: the first not-measured fill is the top of the scan hole's
    // band; 110 pt below it runs the NAS row (online all day): blue from the
    // axis start to the hole, hatch inside the hole, blue again to the axis end.
    const Pos band = find(s, overview::NOT_MEASURED, free0.y + 16 * (c + 2));
    ASSERT_GE(band.y, 0);
    const int nas_y = band.y + 110;
    const auto before = run_of(s, nas_y, overview::ACCENT_BLUE);
    ASSERT_GE(before.first, 0);
    const auto after = run_of(s, nas_y, overview::ACCENT_BLUE, before.second + 1);
    ASSERT_GE(after.first, 0);
    const double axis = after.second + 1 - before.first; // A − L
    // The program reads the clock for every frame, somewhere between the
    // fixture's "now" and the end of the run; on a busy machine that is
    // minutes later, and the hole moves left by a pixel every 93 s. Each edge
    // lies where the clock at one of the two ends puts it, or in between.
    auto edge_x = [&](std::uint64_t now, bool start) {
        const std::uint64_t w0 = now - presence::DAY;
        const auto gaps = presence::gaps(fx.scans, now, w0, presence::threshold(0));
        EXPECT_EQ(gaps.size(), 1u) << "the program took longer than the fixture allows";
        if (gaps.empty()) return 0.0;
        return axis * double((start ? gaps[0].first : gaps[0].second) - w0) / 86400.0;
    };
    auto between = [](double v, double a, double b) {
        return v >= std::min(a, b) - 2.0 && v <= std::max(a, b) + 2.0;
    };
    const double hole_start = before.second + 1 - before.first, hole_end = after.first - before.first;
    EXPECT_TRUE(between(hole_start, edge_x(fx.now, true), edge_x(fx.ended, true)))
        << hole_start << " not in " << edge_x(fx.now, true) << ".." << edge_x(fx.ended, true);
    EXPECT_TRUE(between(hole_end, edge_x(fx.now, false), edge_x(fx.ended, false)))
        << hole_end << " not in " << edge_x(fx.now, false) << ".." << edge_x(fx.ended, false);

    // Inside the hole, above the row's grid line: the fill, crossed by a
    // hatch line every 7 pt. Where a line's anti-aliased pixels fall depends
    // on where the hole starts to a fraction of a pixel (on the clock), and
    // their colour on how the renderer rounds the blend, so a hatch pixel is
    // any clearly darker grey between the line's colour and the fill. On each
    // row the lines must show as separate runs, about one per 7 pixels: a
    // vertical grid line through the hole is one run, not a hatch.
    auto hatch_grey = [](const Px& p) {
        const overview::Rgb lo = overview::HATCH_LINE, hi = overview::NOT_MEASURED;
        return p[0] + 8 <= hi.r && p[0] + 3 >= lo.r && p[1] + 8 <= hi.g && p[1] + 3 >= lo.g &&
               p[2] + 8 <= hi.b && p[2] + 3 >= lo.b;
    };
    const int hole_w = after.first - before.second - 1;
    for (int y = nas_y - 6; y <= nas_y - 2; ++y) {
        int runs = 0, filled = 0;
        bool in_run = false;
        for (int x = before.second + 1; x < after.first; ++x) {
            const Px p = s.pixel(x, y);
            const bool line = hatch_grey(p);
            runs += line && !in_run;
            in_run = line;
            filled += is(p, overview::NOT_MEASURED);
        }
        EXPECT_GE(runs, hole_w / 7 - 2)
            << "row y " << y << ", hole x " << before.second + 1 << ".." << after.first;
        EXPECT_GT(filled, hole_w / 3) << "row y " << y;
    }

    // Week pattern: the first cell in the lightest measured colour (a night
    // hour, 1 of 9 devices) is Monday 00:00; Wednesday 14:00 holds the darkest.
    const auto night = heatmap::heat(1.0f / 9.0f);
    const Pos mon0 = find(s, night, band.y);
    ASSERT_GE(mon0.y, 0);
    const auto mon_run = run_of(s, mon0.y + 6, night);
    const int cw = mon_run.second - mon_run.first + 1 + 2;
    const auto busiest = hourly::local_slot(fx.busiest_hour);
    const Px dark = s.pixel(mon_run.first + static_cast<int>(busiest.hour) * cw + cw / 2,
                            mon0.y + static_cast<int>(busiest.weekday) * 24 + 11);
    EXPECT_TRUE(is(dark, 11, 61, 127));

    // Daily bytes: the lowest pixel of the third device's colour lies on a
    // bar; below it the second device's segment, then the first's, in
    // proportion to their bytes (0.8 MB, 2 MB, 4 MB and more).
    Pos green;
    for (int y = s.height - 1; y >= 0 && green.y < 0; --y)
        for (int x = 0; x < s.width; ++x)
            if (is(s.pixel(x, y), 27, 175, 122)) {
                green = {x + 3, y};
                break;
            }
    ASSERT_GE(green.y, 0);
    auto run_down = [&](int y, overview::Rgb col) {
        while (y < s.height && !is(s.pixel(green.x, y), col)) ++y;
        int top = y;
        while (y < s.height && is(s.pixel(green.x, y), col)) ++y;
        return std::pair<int, int>{top, y - top};
    };
    const auto orange = run_down(green.y, overview::HOT_ORANGE);
    const auto blue = run_down(orange.first + orange.second, overview::ACCENT_BLUE);
    EXPECT_LE(orange.first - green.y, 3);
    EXPECT_LE(blue.first - (orange.first + orange.second), 3);
    EXPECT_GT(blue.second, 2 * orange.second - 4);
    int green_top = green.y;
    while (green_top > 0 && is(s.pixel(green.x, green_top - 1), 27, 175, 122)) --green_top;
    EXPECT_NEAR(double(orange.second + 1) / double(green.y - green_top + 2), 2.5, 0.4);
    if (HasFailure()) {
        const fs::path to = xvfb::failure_picture(std::string("overview-") + GetParam());
        std::error_code ec;
        fs::copy_file(s.dir / "out.png", to, fs::copy_options::overwrite_existing, ec);
        std::printf("picture of the failed run: %s\n", ec ? ec.message().c_str() : to.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Overview, ::testing::Values("en", "de"));

} // namespace
