// The devices tab and the port matrix in a real window under Xvfb, from a
// fixture inventory: screenshots in both languages, checked by the colours of
// the online dots, the row bands, the open discs and the newly-open rings at
// the places the grid geometry gives.
#include "base/ip_text.h"
#include "inventory/watch.h"
#include "platform/paths.h"
#include "scanner/scan.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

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

watch::Device dev(const char* key, const char* ip, bool online, bool trusted, const char* label,
                  const char* ports, const char* known)
{
    watch::Device d;
    d.key = key;
    if (std::string(key).rfind("ip:", 0) != 0) d.mac = key;
    d.ip = *ip_text::parse(ip);
    d.ips = {d.ip};
    d.online = online;
    d.trusted = trusted;
    d.label = label;
    d.ports = ports;
    d.known_ports = known;
    d.first_seen = 1'700'000'000;
    d.last_seen = 1'700'000'000;
    return d;
}

// Four devices: two online with open ports (one with a port newly open in the
// last 24 hours), one offline, one online without ports.
void write_fixture(const std::filesystem::path& dir)
{
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    std::vector<watch::Device> devices = {
        dev("AA:BB:CC:00:00:01", "10.20.0.10", true, false, "Küchenradio", "80,443", "80,443"),
        dev("AA:BB:CC:00:00:02", "10.20.0.11", true, true, "NAS", "22,80,445", "22,80,445"),
        dev("AA:BB:CC:00:00:03", "10.20.0.12", false, true, "Drucker", "631", "631"),
        dev("ip:10.20.0.13", "10.20.0.13", true, false, "", "", ""),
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
    o.width = 1100;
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
    // Columns: 22, 80, 443, 445 (the offline printer's 631 is hidden).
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
}

INSTANTIATE_TEST_SUITE_P(Languages, DevicesWindow, ::testing::Values("de", "en"));

} // namespace
