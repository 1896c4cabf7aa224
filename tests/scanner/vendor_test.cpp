// labels: unit threads
// Vendor names: the embedded registry, its look-up (first use from several
// threads at once), the display text and the short company names.
#include "base/i18n.h"
#include "scanner/vendor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(VendorLookup, NotationsGiveTheSameName)
{
    for (const char* mac : {"00:1B:63:84:45:E6", "00-1b-63-84-45-e6", "001b.6384.45e6", "001B638445E6",
                            "0:1b:63:84:45:e6", "1b.6384.45e6", "[00:1b:63:84:45:e6]", "001b63"}) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(vendor::lookup(mac), "Apple, Inc.");
    }
}

TEST(VendorLookup, TooFewDigitsAndPlaceholdersGiveNone)
{
    for (const char* mac : {"", "00:1b:6", "[n/a]", "[n/s]", "zz:zz"}) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(vendor::lookup(mac), std::nullopt);
    }
}

TEST(VendorLookup, LocallyAdministeredBit)
{
    // Not registered with the bit set: the marker; registered with the bit set:
    // its name; not registered without the bit: none.
    EXPECT_EQ(vendor::lookup("02:00:00:00:00:01"), "<private>");
    EXPECT_EQ(vendor::lookup("0e:ff:ff:00:00:01"), "<private>");
    EXPECT_EQ(vendor::lookup("02:07:01:00:00:01"), "RACAL-DATACOM");
    EXPECT_EQ(vendor::lookup("0c:ff:ff:00:00:01").value_or("none"), "none");
}

TEST(VendorRegistry, EmbeddedTextHasTheLineForm)
{
    std::string_view text = vendor::registry_text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::string_view prev;
    std::size_t lines = 0, ieee = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        ++lines;
        ASSERT_GE(line.size(), 8u) << line;
        ASSERT_EQ(line[6], '\t') << line;
        for (char c : line.substr(0, 6)) ASSERT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << line;
        std::string_view name = line.substr(7);
        ASSERT_NE(name.front(), ' ') << line;
        ASSERT_NE(name.back(), ' ') << line;
        for (unsigned char c : name) ASSERT_GE(c, 0x20) << line;
        ASSERT_LT(prev, line.substr(0, 6)) << "unsorted or repeated at " << line;
        prev = line.substr(0, 6);
        if (name == "IEEE Registration Authority") ++ieee;
    }
    EXPECT_GT(lines, 30000u);
    EXPECT_GT(ieee, 200u); // the subdivided MA-M / MA-S prefixes
    EXPECT_EQ(vendor::table_size(), lines);
}

TEST(VendorLookup, ConcurrentFirstUse)
{
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> got(8);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = vendor::lookup("00:1b:63:00:00:00"); });
    for (auto& t : threads) t.join();
    for (auto& g : got) EXPECT_EQ(g, "Apple, Inc.");
}

TEST(VendorShort, SuffixesAreCut)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Apple, Inc.", "Apple"},
        {"Samsung Electronics Co.,Ltd", "Samsung Electronics"},
        {"Sony Corporation", "Sony"},
        {"Inc.", "Inc"},
        {"   ", "   "},
        {"", ""},
        {"  Foo GmbH & Co. KG  ", "Foo"}, // whole-form suffix first in list order wins
        {"Huawei Technologies Co., Ltd.", "Huawei Technologies"},
        {"Wistron Neweb Corp. Ltd.", "Wistron Neweb"}, // repeated: Ltd., then Corp.
        {"Zabbix", "Zabbix"},                          // "ab" ends it but has no blank before
        {"Nokia Oy", "Nokia"},
        {"XEROX CORPORATION", "XEROX"},
    };
    for (auto& c : cases) EXPECT_EQ(vendor::short_name(c.in), c.out) << '"' << c.in << '"';
}

TEST(VendorDisplay, MarkerFollowsTheLanguageAtCallTime)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(vendor::display("<private>"), "Random MAC (private)");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(vendor::display("<private>"), "Zufällige MAC (privat)");
    EXPECT_EQ(vendor::display("Apple, Inc."), "Apple, Inc.");
    EXPECT_EQ(vendor::display("[n/a]"), "[n/a]");
}
