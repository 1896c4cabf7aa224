// The small shared helpers: port names, address texts, the sort cycle.
#include "base/ip_text.h"
#include "kit/sort_ui.h"
#include "scanner/port_service.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(PortService, KnownAndUnknownPorts)
{
    EXPECT_STREQ(port_service(8080), "http-alt");
    EXPECT_STREQ(port_service(22), "ssh");
    EXPECT_STREQ(port_service(139), "netbios");
    EXPECT_STREQ(port_service(8443), "");
    EXPECT_STREQ(port_service(0), "");
}

TEST(IpTexts, DottedInOrder)
{
    std::uint32_t ips[] = {0xC0A80101, 0x0A000001, 0, 0xFFFFFFFF};
    std::vector<std::string> want = {"192.168.1.1", "10.0.0.1", "0.0.0.0", "255.255.255.255"};
    EXPECT_EQ(ip_texts(ips), want);
    EXPECT_TRUE(ip_texts({}).empty());
    // Every octet width (one, two, three digits, the 9/10 and 99/100 steps)
    // in every place reads back as the same address.
    for (const char* text : {"9.10.99.100", "100.99.10.9", "1.0.200.255", "0.255.0.1"})
        EXPECT_EQ(ip_text::dotted(*ip_text::parse(text)), text);
}

TEST(IpTexts, StrictDottedDecimalParse)
{
    EXPECT_EQ(ip_text::parse("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(ip_text::parse("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* bad :
         {"", "999.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", " 1.2.3.4", "01.2.3.4", "1..2.3", "+1.2.3.4",
          "192.168.001.1", "1.2.3.256", "1.2.3.1000", "a.b.c.d", "1.2.3.4."}) {
        EXPECT_EQ(ip_text::parse(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(SortUi, ClickCycleAndArrows)
{
    sort_ui::Sort s;
    EXPECT_EQ(sort_ui::arrow(s, 1), "");
    s = sort_ui::click(s, 1);
    EXPECT_EQ(s, (sort_ui::Choice{1, true}));
    EXPECT_EQ(sort_ui::arrow(s, 1), " ▲");
    EXPECT_EQ(sort_ui::arrow(s, 0), "");
    s = sort_ui::click(s, 1);
    EXPECT_EQ(s, (sort_ui::Choice{1, false}));
    EXPECT_EQ(sort_ui::arrow(s, 1), " ▼");
    EXPECT_EQ(sort_ui::click(s, 1), std::nullopt);
    // Another column while one is sorted starts that column ascending.
    EXPECT_EQ(sort_ui::click(s, 3), (sort_ui::Choice{3, true}));
    EXPECT_EQ(sort_ui::click(sort_ui::Choice{1, true}, 0), (sort_ui::Choice{0, true}));
}

TEST(SortUi, StorageRoundTrip)
{
    for (sort_ui::Sort s : {sort_ui::Sort{}, sort_ui::Sort{{0, true}}, sort_ui::Sort{{0, false}},
                            sort_ui::Sort{{7, true}}, sort_ui::Sort{{7, false}}})
        EXPECT_EQ(sort_ui::decode(sort_ui::encode(s)), s);
    EXPECT_EQ(sort_ui::decode(-5), std::nullopt);
}

TEST(SortUi, ApplyIsStableBothWays)
{
    using Row = std::pair<int, char>; // key, default position
    std::vector<Row> base = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {3, 'e'}};
    auto cmp = [](std::size_t col, const Row& a, const Row& b) {
        return col == 0 ? a.first - b.first : (a.second < b.second ? -1 : a.second > b.second);
    };
    auto order = [](const std::vector<Row>& rows) {
        std::string s;
        for (auto& r : rows) s += r.second;
        return s;
    };
    auto rows = base;
    sort_ui::apply(rows, std::nullopt, cmp);
    EXPECT_EQ(order(rows), "abcde");
    sort_ui::apply(rows, sort_ui::Choice{0, true}, cmp);
    EXPECT_EQ(order(rows), "bdace");
    rows = base;
    sort_ui::apply(rows, sort_ui::Choice{0, false}, cmp);
    EXPECT_EQ(order(rows), "eacbd");
}
