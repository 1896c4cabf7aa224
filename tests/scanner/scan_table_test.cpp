// The results table's rules: num, the comparator with placeholders last in
// both directions and the address as tie-break, the badge and the headers.
#include "scanner/scan_table.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using scan::Row;
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

Row row(std::uint32_t last_octet, std::string ping = "[n/a]", std::string ports = "[n/s]", bool alive = true)
{
    Row r;
    r.ip = 0x0A000000u | last_octet;
    r.ping = std::move(ping);
    r.ttl = "[n/a]";
    r.hostname = "[n/s]";
    r.ports = std::move(ports);
    r.mac = "[n/s]";
    r.vendor = "[n/s]";
    r.alive = alive;
    return r;
}

std::vector<std::uint32_t> order(std::vector<Row> rows, std::size_t col, bool asc, bool alive_only = false)
{
    scan_table::sort_rows(rows, col, asc, alive_only);
    std::vector<std::uint32_t> out;
    for (const Row& r : rows) out.push_back(r.ip & 0xFF);
    return out;
}

TEST(Num, LeadingDigitsElseLargest)
{
    EXPECT_EQ(scan_table::num("12 ms"), 12u);
    EXPECT_EQ(scan_table::num("22,80"), 22u);
    EXPECT_EQ(scan_table::num("64"), 64u);
    EXPECT_EQ(scan_table::num("18446744073709551615"), MAX);
    EXPECT_EQ(scan_table::num("18446744073709551616"), MAX); // overflow
    for (const char* t : {"ARP", "[n/a]", "[n/s]", "", " 5", "-1"}) EXPECT_EQ(scan_table::num(t), MAX) << t;
}

TEST(Placeholder, ExactTextsOnly)
{
    EXPECT_TRUE(scan_table::is_placeholder("[n/a]"));
    EXPECT_TRUE(scan_table::is_placeholder("[n/s]"));
    EXPECT_FALSE(scan_table::is_placeholder(" [n/a]"));
    EXPECT_FALSE(scan_table::is_placeholder("[N/A]"));
}

TEST(Sort, DefaultIsAscendingAddress)
{
    EXPECT_EQ(order({row(9), row(3), row(200), row(1)}, 1, true), (std::vector<std::uint32_t>{1, 3, 9, 200}));
    EXPECT_EQ(order({row(9), row(3), row(200), row(1)}, 1, false),
              (std::vector<std::uint32_t>{200, 9, 3, 1}));
}

TEST(Sort, PingArpAfterTimesAndPlaceholdersLastBothWays)
{
    const std::vector<Row> rows = {row(1, "[n/a]"), row(2, "ARP"),   row(3, "30 ms"),
                                   row(4, "5 ms"),  row(5, "[n/a]"), row(6, "5 ms")};
    EXPECT_EQ(order(rows, 2, true), (std::vector<std::uint32_t>{4, 6, 3, 2, 1, 5}));
    // Descending: ARP first, times falling (equal times by falling address), placeholders still last.
    EXPECT_EQ(order(rows, 2, false), (std::vector<std::uint32_t>{2, 3, 6, 4, 5, 1}));
}

TEST(Sort, PortsByFirstListedPort)
{
    const std::vector<Row> rows = {row(1, "1 ms", "80"), row(2, "1 ms", "22,80"), row(3, "1 ms", "[n/a]"),
                                   row(4, "1 ms", "443")};
    EXPECT_EQ(order(rows, 5, true), (std::vector<std::uint32_t>{2, 1, 4, 3}));
    EXPECT_EQ(order(rows, 5, false), (std::vector<std::uint32_t>{4, 1, 2, 3}));
}

TEST(Sort, StatusAliveThenPortsThenAddress)
{
    const std::vector<Row> rows = {row(1, "[n/a]", "[n/s]", false), row(2, "1 ms", "[n/a]"),
                                   row(3, "1 ms", "80"), row(4, "1 ms", "[n/a]"), row(5, "1 ms", "22")};
    EXPECT_EQ(order(rows, 0, true), (std::vector<std::uint32_t>{3, 5, 2, 4, 1}));
    EXPECT_EQ(order(rows, 0, false), (std::vector<std::uint32_t>{1, 4, 2, 5, 3}));
}

TEST(Sort, TextColumns)
{
    auto named = [](std::uint32_t o, std::string host, std::string mac, std::string vendor) {
        Row r = row(o, "1 ms");
        r.hostname = std::move(host);
        r.mac = std::move(mac);
        r.vendor = std::move(vendor);
        return r;
    };
    const std::vector<Row> rows = {named(1, "beta", "AA:00:00:00:00:01", "Zeta"),
                                   named(2, "Alpha", "[n/a]", "[n/a]"), named(3, "[n/s]", "[n/s]", "[n/s]"),
                                   named(4, "alph", "0A:00:00:00:00:01", "acme"),
                                   named(5, "[n/a]", "aa:00:00:00:00:01", "<private>")};
    // Hostname: case folded, the shorter prefix first; [n/a] before [n/s] among placeholders.
    EXPECT_EQ(order(rows, 4, true), (std::vector<std::uint32_t>{4, 2, 1, 5, 3}));
    EXPECT_EQ(order(rows, 4, false), (std::vector<std::uint32_t>{1, 2, 4, 3, 5}));
    // MAC: bytes as stored, no case folding.
    EXPECT_EQ(order(rows, 6, true), (std::vector<std::uint32_t>{4, 1, 5, 2, 3}));
    // Vendor: as displayed, lower-cased ("Random MAC (private)" in English).
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(order(rows, 7, true), (std::vector<std::uint32_t>{4, 5, 1, 2, 3}));

    // Beyond ASCII the case folds too: "Ärger-b" after "ärger-a", "ΣΟΦΊΑ" with "σοφία".
    const std::vector<Row> wide = {named(1, "Ärger-b", "[n/s]", "ΣΟΦΊΑ b"),
                                   named(2, "ärger-a", "[n/s]", "σοφία a"),
                                   named(3, "Zeta", "[n/s]", "Zeta")};
    EXPECT_EQ(order(wide, 4, true), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(order(wide, 7, true), (std::vector<std::uint32_t>{3, 2, 1}));
}

TEST(Sort, AliveOnlyDropsAfterSorting)
{
    const std::vector<Row> rows = {row(3, "1 ms"), row(1, "[n/a]", "[n/s]", false), row(2, "2 ms")};
    EXPECT_EQ(order(rows, 1, false, true), (std::vector<std::uint32_t>{3, 2}));
    EXPECT_TRUE(order({row(1, "[n/a]", "[n/s]", false)}, 1, true, true).empty());
}

TEST(Badge, AliveRowsWhoseKeyIsUnknown)
{
    Row with_mac = row(1, "1 ms");
    with_mac.mac = "0A:1B:2C:3D:4E:5F";
    const Row without_mac = row(2, "1 ms");
    Row down = row(3, "[n/a]", "[n/s]", false);
    const std::set<std::string> unknown = {"0A:1B:2C:3D:4E:5F", "ip:10.0.0.2", "ip:10.0.0.3"};
    EXPECT_TRUE(scan_table::shows_badge(with_mac, unknown));
    EXPECT_TRUE(scan_table::shows_badge(without_mac, unknown));       // through its "ip:" key
    EXPECT_FALSE(scan_table::shows_badge(down, unknown));             // never when not alive
    EXPECT_FALSE(scan_table::shows_badge(with_mac, {"ip:10.0.0.1"})); // a MAC row's key is its MAC
    EXPECT_EQ(scan_table::device_key(without_mac), "ip:10.0.0.2");
}

TEST(Header, ArrowOnTheSortColumnOnly)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(scan_table::header_text(1, 1, true), "IP ▲");
    EXPECT_EQ(scan_table::header_text(6, 6, false), "MAC address ▼");
    EXPECT_EQ(scan_table::header_text(2, 1, true), "Ping");
    EXPECT_EQ(scan_table::header_text(0, 1, true), "●");
    EXPECT_EQ(scan_table::header_text(0, 0, false), " ▼");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(scan_table::header_text(7, 1, true), "Hersteller");
}

TEST(StatusCounts, AliveAndOpenPortEntries)
{
    const std::vector<Row> rows = {row(1, "1 ms", "22,80,443"), row(2, "1 ms", "[n/a]"),
                                   row(3, "[n/a]", "[n/s]", false), row(4, "ARP", "8080")};
    EXPECT_EQ(scan_table::alive_count(rows), 3u);
    EXPECT_EQ(scan_table::open_port_entries(rows), 4u);
}

} // namespace

namespace {

TEST(TableView, CopiesAppendedRowsAndSortsOnlyOnChange)
{
    scan::Results results;
    scan::TableView v;
    auto append = [&](std::uint32_t octet, bool alive) {
        std::lock_guard lock(results.list->mutex);
        results.list->rows.push_back(row(octet, alive ? "1 ms" : "[n/a]", alive ? "80" : "[n/s]", alive));
    };
    append(9, true);
    append(3, false);
    scan_table::refresh(v, results, 1, true, false);
    ASSERT_EQ(v.rows.size(), 2u);
    EXPECT_EQ(v.order, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(v.alive, 1u);
    EXPECT_EQ(v.open_ports, 1u);

    append(5, true); // the sweep goes on: the new row joins in order
    scan_table::refresh(v, results, 1, true, false);
    EXPECT_EQ(v.order, (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(v.alive, 2u);
    EXPECT_EQ(v.open_ports, 2u);

    scan_table::refresh(v, results, 1, false, true); // direction and filter
    EXPECT_EQ(v.order, (std::vector<std::uint32_t>{0, 2}));
    // Rows appended in any order are merged to the order a full sort gives.
    for (std::uint32_t o : {7u, 1u, 8u, 2u}) append(o, o % 2 == 1);
    scan_table::refresh(v, results, 1, false, true);
    std::vector<scan::Row> copy = results();
    EXPECT_EQ(v.order, scan_table::sorted_order(copy, 1, false, true));
    for (std::uint32_t o : {4u, 6u, 200u}) append(o, true);
    scan_table::refresh(v, results, 6, true, false); // MAC keys point into the rows
    copy = results();
    EXPECT_EQ(v.order, scan_table::sorted_order(copy, 6, true, false));

    // A new sweep replaces the list, even when it has as many rows.
    results.list = std::make_shared<scan::RowList>();
    append(1, true);
    append(2, true);
    append(4, true);
    scan_table::refresh(v, results, 1, true, false);
    ASSERT_EQ(v.rows.size(), 3u);
    EXPECT_EQ(v.rows[0].ip & 0xFF, 1u);
    EXPECT_EQ(v.order, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(v.open_ports, 3u);
}

} // namespace
