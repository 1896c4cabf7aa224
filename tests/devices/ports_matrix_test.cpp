#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "devices/ports_matrix.h"
#include "scanner/scan.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ports_matrix::Cell;

watch::Device dev(std::string key, const char* ip, bool online, std::string ports, std::string known = "")
{
    watch::Device d;
    d.key = std::move(key);
    d.ip = *ip_text::parse(ip);
    d.online = online;
    d.ports = std::move(ports);
    d.known_ports = std::move(known);
    return d;
}

std::vector<std::size_t> all(const watch::Inventory& inv)
{
    std::vector<std::size_t> v(inv.devices.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
}

TEST(PortsMatrix, SetSkipsUnreadablePieces)
{
    EXPECT_EQ(ports_matrix::set(""), (std::set<std::uint16_t>{}));
    EXPECT_EQ(ports_matrix::set("22, 80 ,443"), (std::set<std::uint16_t>{22, 80, 443}));
    EXPECT_EQ(ports_matrix::set("22,abc,65536,65535,,-1,+5"), (std::set<std::uint16_t>{22, 65535}));
}

TEST(PortsMatrix, RiskAndColumnService)
{
    i18n::LANG = i18n::Lang::En;
    for (std::uint16_t p : std::vector<std::uint16_t>{21, 23, 139, 445, 502, 1883, 3306, 3389, 5900})
        EXPECT_TRUE(ports_matrix::risk(p)) << p;
    for (std::uint16_t p : std::vector<std::uint16_t>{22, 80, 443, 8080, 0})
        EXPECT_FALSE(ports_matrix::risk(p)) << p;
    EXPECT_EQ(*ports_matrix::risk(23), "Telnet sends passwords in plain text.");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(*ports_matrix::risk(23), "Telnet überträgt Passwörter im Klartext.");
    struct Case {
        std::uint16_t port;
        const char* label;
    } cases[] = {{21, "ftp"},     {502, "modbus"}, {554, "rtsp"},      {1883, "mqtt"}, {8443, "https-alt"},
                 {8883, "mqtts"}, {9100, "print"}, {8080, "http-alt"}, {12345, ""}};
    for (const auto& c : cases) EXPECT_STREQ(ports_matrix::column_service(c.port), c.label) << c.port;
}

TEST(PortsMatrix, RecentWindowIsInclusive)
{
    const std::uint64_t now = 1'000'000;
    std::vector<watch::Event> ev = {
        {now - 86400, "A", watch::EventKind::Ports, "", "22,80"},
        {now - 86401, "B", watch::EventKind::Ports, "", "443"},
        {now - 10, "A", watch::EventKind::New, "", "1.2.3.4"},
        {now - 5, "A", watch::EventKind::Ports, "", "8080"},
    };
    auto r = ports_matrix::recent(ev, now);
    ASSERT_EQ(r.count("A"), 1u);
    EXPECT_EQ(r.count("B"), 0u);
    EXPECT_EQ(r["A"].ports, (std::set<std::uint16_t>{22, 80, 8080}));
    EXPECT_EQ(r["A"].ts, now - 5);
    // A clock before 1970 counts every event.
    EXPECT_EQ(ports_matrix::recent(ev, 0).size(), 2u);
}

TEST(PortsMatrix, BuildCellsRowsAndDefaultOrder)
{
    watch::Inventory inv;
    inv.devices = {
        dev("A", "10.0.0.5", true, "22,80", "22,80,443"), // 443 known, not open now
        dev("B", "10.0.0.2", false, "8080", "21"),        // offline: WasOpen only
        dev("C", "10.0.0.3", true, "", "x,,"),            // no readable port: no row
        dev("D", "10.0.0.1", true, "80, 22", ""),         // blanks after commas
    };
    std::map<std::string, ports_matrix::Recent, std::less<>> rec;
    rec["A"] = {{80}, 777};
    auto m = ports_matrix::build(inv, all(inv), rec, false);
    EXPECT_EQ(m.ports, (std::vector<std::uint16_t>{22, 80, 443}));
    ASSERT_EQ(m.rows.size(), 2u);
    // Equal open counts go by rising address: D before A.
    EXPECT_EQ(m.rows[0].device, 3u);
    EXPECT_EQ(m.rows[0].cells, (std::vector<Cell>{Cell::Open, Cell::Open, Cell::NotSeen}));
    EXPECT_EQ(m.rows[1].cells, (std::vector<Cell>{Cell::Open, Cell::NewlyOpen, Cell::WasOpen}));
    EXPECT_EQ(m.rows[1].opened, 777u);

    auto off = ports_matrix::build(inv, all(inv), rec, true);
    EXPECT_EQ(off.ports, (std::vector<std::uint16_t>{21, 22, 80, 443, 8080}));
    ASSERT_EQ(off.rows.size(), 3u);
    EXPECT_EQ(off.rows[2].device, 1u); // offline device, nothing open now: last
    EXPECT_EQ(off.rows[2].cells,
              (std::vector<Cell>{Cell::WasOpen, Cell::NotSeen, Cell::NotSeen, Cell::NotSeen, Cell::WasOpen}));

    // More ports open now come first.
    inv.devices[3].ports = "80";
    auto m2 = ports_matrix::build(inv, all(inv), rec, false);
    EXPECT_EQ(m2.rows[0].device, 0u);
}

TEST(PortsMatrix, ColumnSortCyclesAndTieBreak)
{
    watch::Inventory inv;
    inv.devices = {dev("A", "10.0.0.9", true, "22"), dev("B", "10.0.0.1", true, "80"),
                   dev("C", "10.0.0.5", true, "22,80")};
    auto base = ports_matrix::build(inv, all(inv), {}, false);
    auto order = [&](sort_ui::Sort s) {
        auto m = base;
        ports_matrix::sort(m, inv, s);
        std::string out;
        for (const auto& r : m.rows) out += inv.devices[r.device].key;
        return out;
    };
    EXPECT_EQ(order(std::nullopt), "CBA");
    EXPECT_EQ(order(sort_ui::Choice{1, true}), "BCA");
    EXPECT_EQ(order(sort_ui::Choice{1, false}), "ACB");
    // Port 22 column: open first ascending; devices without it first descending;
    // equal cells by rising address both ways.
    EXPECT_EQ(order(sort_ui::Choice{2, true}), "CAB");
    EXPECT_EQ(order(sort_ui::Choice{2, false}), "BCA");
    // Two devices with one name keep rising address in both directions.
    inv.devices[0].label = "Same";
    inv.devices[1].label = "same";
    EXPECT_EQ(order(sort_ui::Choice{0, true}), "CBA");
    EXPECT_EQ(order(sort_ui::Choice{0, false}), "BAC");
}

TEST(PortsMatrix, HitTestingAndNameCutting)
{
    EXPECT_EQ(ports_matrix::header_column(0, 3), 0u);
    EXPECT_EQ(ports_matrix::header_column(125.9f, 3), 0u);
    EXPECT_EQ(ports_matrix::header_column(126, 3), 1u);
    EXPECT_EQ(ports_matrix::header_column(209.9f, 3), 1u);
    EXPECT_EQ(ports_matrix::header_column(210, 3), 2u);
    EXPECT_EQ(ports_matrix::header_column(359.9f, 3), 4u);
    EXPECT_EQ(ports_matrix::header_column(360, 3), std::nullopt); // the right margin
    EXPECT_EQ(ports_matrix::port_column(209, 3), std::nullopt);
    EXPECT_EQ(ports_matrix::body_row(35.9f, 2), std::nullopt);
    EXPECT_EQ(ports_matrix::body_row(36, 2), 0u);
    EXPECT_EQ(ports_matrix::body_row(36 + 44, 2), std::nullopt);
    EXPECT_EQ(ports_matrix::grid_width(3), 210 + 150 + 8);
    EXPECT_EQ(ports_matrix::grid_height(2), 36 + 44);

    EXPECT_EQ(ports_matrix::cut_name("ÄÖÜäöüßabcdefghijklmno"), "ÄÖÜäöüßabcdefghijklmno"); // 22 characters
    EXPECT_EQ(ports_matrix::cut_name("ÄÖÜäöüßabcdefghijklmnop"), "ÄÖÜäöüßabcdefghijklmn…");
}

// Names are cut by drawn width to the room the right-aligned address leaves
// (198 points minus the address and a 6-point gap), after the 22-character rule.
TEST(PortsMatrix, GridNamesFitLeftOfTheAddress)
{
    auto w8 = [](std::string_view s) { return 8.0f * static_cast<float>(text::chars(s)); }; // wide glyphs
    auto w5 = [](std::string_view s) { return 5.0f * static_cast<float>(text::chars(s)); };
    struct Case {
        const char* name;
        float ip_w;
        std::function<float(std::string_view)> width;
        const char* shown;
    } cases[] = {
        {"Drucker", 60, w8, "Drucker"},
        {"Überwachungskamera Garten", 60, w5, "Überwachungskamera Ga…"}, // the character rule alone
        {"Überwachungskamera Garten", 60, w8, "Überwachungskam…"},       // 132 / 8 = 16 characters
        {"WWWWWWWWWWWWWWWWWWWWW", 60, w8, "WWWWWWWWWWWWWWW…"},
        {"NAS", 190, w8, "…"}, // no room at all
    };
    for (const auto& c : cases) {
        const std::string shown = ports_matrix::grid_name(c.name, c.ip_w, c.width);
        EXPECT_EQ(shown, c.shown) << c.name;
        if (shown != "…") {
            EXPECT_LE(c.width(shown), ports_matrix::name_room(c.ip_w)) << c.name;
        }
    }
}

TEST(PortsMatrix, TipsAndTexts)
{
    i18n::LANG = i18n::Lang::En;
    watch::Inventory inv;
    inv.devices = {dev("A", "10.0.0.9", true, "1883,22")};
    std::map<std::string, ports_matrix::Recent, std::less<>> rec;
    rec["A"] = {{22}, 0};
    auto m = ports_matrix::build(inv, all(inv), rec, false);
    auto tip = ports_matrix::port_tip(m, 1);
    ASSERT_EQ(tip.size(), 4u);
    EXPECT_EQ(tip[0], "Port 1883 "); // the column says mqtt, the tip names no service
    EXPECT_EQ(tip[1], "1 device(s) open now");
    EXPECT_EQ(tip[2], "⚠ MQTT without encryption; check that a login is required.");
    auto cell = ports_matrix::cell_tip(m, inv, 0, 0);
    EXPECT_EQ(cell[1], "Port 22 ssh");
    EXPECT_EQ(cell[2], "open – new in the last 24 h");
    EXPECT_EQ(cell[3].rfind("opened ", 0), 0u);
    EXPECT_EQ(ports_matrix::footnote("80,443"), "Ports checked by the scanner: 80,443. Empty means \"not "
                                                "seen open\" – unchecked ports do not appear at all.");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(ports_matrix::empty_hint(),
              "Keine offenen Ports bekannt. Tipp: im IP-Scanner „Sicherheits-Ports“ wählen und scannen.");
}

} // namespace
