#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "devices/devices_ui.h"
#include "scanner/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using devices_ui::Forget;
using watch::Device;

Device dev(std::string key, std::string ip, bool online, bool trusted, std::string label = "",
           std::string ports = "", std::uint64_t last_seen = 0)
{
    Device d;
    d.key = std::move(key);
    if (d.key.rfind("ip:", 0) != 0) d.mac = d.key;
    d.ip = *ip_text::parse(ip);
    d.ips = {d.ip};
    d.online = online;
    d.trusted = trusted;
    d.label = std::move(label);
    d.ports = std::move(ports);
    d.last_seen = last_seen;
    return d;
}

std::vector<std::string> keys_of(const watch::Inventory& inv, const std::vector<std::size_t>& pos)
{
    std::vector<std::string> out;
    for (auto p : pos) out.push_back(inv.devices[p].key);
    return out;
}

class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::LANG = i18n::Lang::En;
        inv.devices = {
            dev("AA:00:00:00:00:01", "192.168.1.10", true, true, "Küche Ärger", "22,80", 100),
            dev("ip:192.168.1.1", "192.168.1.1", true, false, "", "443", 300),
            dev("AA:00:00:00:00:03", "192.168.1.20", false, false, "printer", "", 200),
            dev("AA:00:00:00:00:04", "192.168.1.5", false, true, " spaced", "80", 200),
            dev("AA:00:00:00:00:05", "10.0.0.7", true, false, "NAS", "22", 50),
        };
        inv.devices[2].hostname = "Drucker.local";
    }
    watch::Inventory inv;
};

TEST_F(DevicesTest, FilterMatchesLowerCasedFields)
{
    struct Case {
        const char* search;
        bool unknown_only;
        std::vector<std::string> keys;
    } cases[] = {
        {"",
         false,
         {"AA:00:00:00:00:01", "ip:192.168.1.1", "AA:00:00:00:00:03", "AA:00:00:00:00:04",
          "AA:00:00:00:00:05"}},
        {"KÜCHE", false, {"AA:00:00:00:00:01"}}, // upper case with an umlaut
        {"ärger", false, {"AA:00:00:00:00:01"}},
        {"drucker", false, {"AA:00:00:00:00:03"}}, // host name
        {"ip:", false, {"ip:192.168.1.1"}},        // every device without a MAC
        {"192.168.1.",
         false,
         {"AA:00:00:00:00:01", "ip:192.168.1.1", "AA:00:00:00:00:03", "AA:00:00:00:00:04"}},
        {"192.168.1.1", false, {"AA:00:00:00:00:01", "ip:192.168.1.1"}}, // .10 contains .1
        {" spaced", false, {"AA:00:00:00:00:04"}},                       // a leading blank is kept
        {" printer", false, {}},
        {"", true, {"ip:192.168.1.1", "AA:00:00:00:00:03", "AA:00:00:00:00:05"}},
        {"nas", true, {"AA:00:00:00:00:05"}},
        {"küche", true, {}},
    };
    for (const auto& c : cases) {
        auto pos = devices_ui::filter(inv, text::lower(c.search), c.unknown_only);
        EXPECT_EQ(keys_of(inv, pos), c.keys) << "search '" << c.search << "' unknown_only " << c.unknown_only;
    }
}

TEST_F(DevicesTest, DefaultOrderAndEveryColumnBothWays)
{
    auto all = devices_ui::filter(inv, "", false);
    // Unknown online, unknown offline, known online, known offline; each by address.
    EXPECT_EQ(keys_of(inv, devices_ui::sorted(inv, all, std::nullopt, {}, false)),
              (std::vector<std::string>{"AA:00:00:00:00:05", "ip:192.168.1.1", "AA:00:00:00:00:03",
                                        "AA:00:00:00:00:01", "AA:00:00:00:00:04"}));

    struct Case {
        std::size_t column;
        std::vector<std::string> asc;
    } cases[] = {
        {0,
         {"AA:00:00:00:00:05", "ip:192.168.1.1", "AA:00:00:00:00:01", "AA:00:00:00:00:04",
          "AA:00:00:00:00:03"}},
        {2,
         {"AA:00:00:00:00:05", "ip:192.168.1.1", "AA:00:00:00:00:04", "AA:00:00:00:00:01",
          "AA:00:00:00:00:03"}},
        // No MAC first, then MAC texts.
        {4,
         {"ip:192.168.1.1", "AA:00:00:00:00:01", "AA:00:00:00:00:03", "AA:00:00:00:00:04",
          "AA:00:00:00:00:05"}},
        // More pieces first, then the higher first port; empty last.
        {5,
         {"AA:00:00:00:00:01", "ip:192.168.1.1", "AA:00:00:00:00:04", "AA:00:00:00:00:05",
          "AA:00:00:00:00:03"}},
        // Newest first; equal times by address.
        {6,
         {"ip:192.168.1.1", "AA:00:00:00:00:04", "AA:00:00:00:00:03", "AA:00:00:00:00:01",
          "AA:00:00:00:00:05"}},
        {7,
         {"AA:00:00:00:00:04", "AA:00:00:00:00:01", "AA:00:00:00:00:05", "ip:192.168.1.1",
          "AA:00:00:00:00:03"}},
    };
    for (const auto& c : cases) {
        auto asc = keys_of(inv, devices_ui::sorted(inv, all, sort_ui::Choice{c.column, true}, {}, false));
        EXPECT_EQ(asc, c.asc) << "column " << c.column;
        auto desc = keys_of(inv, devices_ui::sorted(inv, all, sort_ui::Choice{c.column, false}, {}, false));
        EXPECT_EQ(desc.size(), asc.size());
        // Descending reverses the column but not the address tie-break.
        if (c.column == 6) {
            EXPECT_EQ(desc,
                      (std::vector<std::string>{"AA:00:00:00:00:05", "AA:00:00:00:00:01", "AA:00:00:00:00:04",
                                                "AA:00:00:00:00:03", "ip:192.168.1.1"}));
        }
    }
}

TEST_F(DevicesTest, NameColumnUsesLowerCasedDisplayNames)
{
    auto all = devices_ui::filter(inv, "", false);
    auto asc = keys_of(inv, devices_ui::sorted(inv, all, sort_ui::Choice{1, true}, {}, false));
    // Labels lower-cased, byte order: " spaced" < "ip:192.168.1.1" (no label, host or
    // vendor: the key) < "küche ärger" < "nas" < "printer".
    EXPECT_EQ(asc, (std::vector<std::string>{"AA:00:00:00:00:04", "ip:192.168.1.1", "AA:00:00:00:00:01",
                                             "AA:00:00:00:00:05", "AA:00:00:00:00:03"}));
}

TEST(DevicesPortsKey, CountsPiecesAndReadsTheFirst)
{
    struct Case {
        const char* text;
        std::size_t count;
        std::uint32_t first;
    } cases[] = {
        {"", 0, 0},         {"22,80", 2, 22}, {"443", 1, 443}, {" 80 ,22", 2, 80},   {"22,,80", 2, 22},
        {"+8080", 1, 8080}, {"abc", 1, 0},    {"  ,5", 2, 0},  {"4294967296", 1, 0},
    };
    for (const auto& c : cases) {
        auto k = devices_ui::ports_key(c.text);
        EXPECT_EQ(k.first, c.count) << c.text;
        EXPECT_EQ(k.second, c.first) << c.text;
    }
}

TEST_F(DevicesTest, FocusKeepsRowsInPlaceAndAppendsNewOnes)
{
    auto all = devices_ui::filter(inv, "", false);
    std::vector<std::string> order = {"AA:00:00:00:00:04", "AA:00:00:00:00:01", "AA:00:00:00:00:05"};
    auto kept = keys_of(inv, devices_ui::sorted(inv, all, std::nullopt, order, true));
    EXPECT_EQ(kept, (std::vector<std::string>{"AA:00:00:00:00:04", "AA:00:00:00:00:01", "AA:00:00:00:00:05",
                                              "ip:192.168.1.1", "AA:00:00:00:00:03"}));
    // Without focus the sort wins again.
    auto free = keys_of(inv, devices_ui::sorted(inv, all, std::nullopt, order, false));
    EXPECT_EQ(free.front(), "AA:00:00:00:00:05");
}

TEST_F(DevicesTest, ForgetStateMachine)
{
    std::optional<Forget> pending;
    EXPECT_FALSE(devices_ui::apply_forget(inv.devices.size() ? inv : inv, pending));
    pending = Forget{"AA:00:00:00:00:03", false}; // asking: nothing happens, nothing saved
    EXPECT_FALSE(devices_ui::apply_forget(inv, pending));
    EXPECT_EQ(inv.devices.size(), 5u);
    ASSERT_TRUE(pending);
    pending = Forget{"AA:00:00:00:00:03", true};
    inv.devices.push_back(inv.devices[2]); // two devices sharing one key go together
    EXPECT_TRUE(devices_ui::apply_forget(inv, pending));
    EXPECT_FALSE(pending);
    EXPECT_EQ(inv.devices.size(), 4u);
    for (const auto& d : inv.devices) EXPECT_NE(d.key, "AA:00:00:00:00:03");
    pending = Forget{"no such key", true}; // still saved
    EXPECT_TRUE(devices_ui::apply_forget(inv, pending));
    EXPECT_EQ(inv.devices.size(), 4u);
}

TEST(DevicesTopBar, IntervalAndCountdownTexts)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(devices_ui::interval_text(0), "off");
    EXPECT_EQ(devices_ui::interval_text(10), "every 10 min");
    EXPECT_EQ(devices_ui::countdown(240, 0, false), "next in 240:00");
    EXPECT_EQ(devices_ui::countdown(240, 1, false), "next in 239:59");
    EXPECT_EQ(devices_ui::countdown(5, 301, false), "next in 0:00");
    EXPECT_EQ(devices_ui::countdown(0, 1, false), std::nullopt);
    EXPECT_EQ(devices_ui::countdown(5, std::nullopt, false), std::nullopt);
    EXPECT_EQ(devices_ui::countdown(5, 1, true), std::nullopt);
    // 32-bit minutes times 60 does not wrap.
    EXPECT_EQ(devices_ui::countdown(0xFFFFFFFFu, 0, false), "next in 4294967295:00");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(devices_ui::interval_text(15), "alle 15 min");
    EXPECT_EQ(devices_ui::interval_text(0), "aus");
    EXPECT_EQ(devices_ui::countdown(5, 0, false), "nächster in 5:00");
}

TEST_F(DevicesTest, CountsCoverWholeInventory)
{
    auto c = devices_ui::counts(inv);
    EXPECT_EQ(c.devices, 5u);
    EXPECT_EQ(c.online, 3u);
    EXPECT_EQ(c.unknown, 3u);
}

} // namespace

namespace {

// The table's cached order: rebuilt only when the inventory, the search, the
// filter, the sort or the language changes; held in place on request.
class TableOrderTest : public DevicesTest {
protected:
    std::vector<std::string> update(bool hold = false, bool keep_shown = false)
    {
        devices_ui::update_rows(t, order, inv, search, unknown_only, sort, hold, keep_shown);
        EXPECT_EQ(order, keys_of(inv, t.rows)); // `order` always names the rows shown
        return keys_of(inv, t.rows);
    }
    devices_ui::TableOrder t;
    std::vector<std::string> order;
    std::string search;
    bool unknown_only = false;
    sort_ui::Sort sort;
};

TEST_F(TableOrderTest, RebuildsOnlyWhenItsInputsChange)
{
    const auto first = update();
    EXPECT_EQ(first,
              keys_of(inv, devices_ui::sorted(inv, devices_ui::filter(inv, "", false), {}, {}, false)));

    // A change nobody announced (the version stands) is not looked at: the
    // cache is what makes a frame cheap.
    inv.devices[0].trusted = false;
    EXPECT_EQ(update(), first);
    // Announced, it is.
    ++inv.version;
    EXPECT_EQ(update(), (std::vector<std::string>{"AA:00:00:00:00:05", "ip:192.168.1.1", "AA:00:00:00:00:01",
                                                  "AA:00:00:00:00:03", "AA:00:00:00:00:04"}));

    struct Step {
        std::function<void()> change;
        std::vector<std::string> keys;
    } steps[] = {
        {[&] { search = "drucker"; }, {"AA:00:00:00:00:03"}},
        {[&] {
             search = "";
             unknown_only = true;
         },
         {"AA:00:00:00:00:05", "ip:192.168.1.1", "AA:00:00:00:00:01", "AA:00:00:00:00:03"}},
        {[&] {
             sort = sort_ui::Choice{2, false};
         },
         {"AA:00:00:00:00:03", "AA:00:00:00:00:01", "ip:192.168.1.1", "AA:00:00:00:00:05"}},
        {[&] { inv.devices.pop_back(); },
         {"AA:00:00:00:00:03", "AA:00:00:00:00:01", "ip:192.168.1.1"}}, // size
    };
    for (auto& s : steps) {
        s.change();
        EXPECT_EQ(update(), s.keys);
    }
    // The language: "<private>" vendors are searched by their shown name.
    inv.devices[1].vendor = "<private>";
    ++inv.version;
    unknown_only = false;
    sort.reset();
    search = "zufällige";
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(update(), std::vector<std::string>{"ip:192.168.1.1"});
    i18n::LANG = i18n::Lang::En;
    EXPECT_TRUE(update().empty());
}

TEST_F(TableOrderTest, HeldRowsKeepTheirPlaces)
{
    const auto shown = update();
    // A click marks the top device known: sorted, it would go to the bottom.
    inv.devices[4].trusted = true;
    ++inv.version;
    EXPECT_EQ(update(true, true), shown);
    EXPECT_EQ(update(true, true), shown); // and stays so frame after frame
    // A device that newly passes comes after the held rows.
    inv.devices.push_back(dev("AA:00:00:00:00:06", "1.1.1.1", true, false));
    ++inv.version;
    auto with_new = shown;
    with_new.push_back("AA:00:00:00:00:06");
    EXPECT_EQ(update(true, true), with_new);
    // Released, the rows take their sorted places.
    const auto released = update(false);
    EXPECT_EQ(released,
              keys_of(inv, devices_ui::sorted(inv, devices_ui::filter(inv, "", false), {}, {}, false)));
    EXPECT_NE(released, with_new);
}

TEST_F(TableOrderTest, AClickHoldKeepsRowsThatStopPassingTheFilter)
{
    unknown_only = true;
    const auto shown = update(); // the three unknown devices
    ASSERT_EQ(shown.size(), 3u);
    inv.devices[4].trusted = true; // ticked "Known": it no longer passes
    ++inv.version;
    EXPECT_EQ(update(true, true), shown); // a click hold: the row stays under the pointer
    // A focus hold (typing) shows what passes, in the places held.
    auto typing = shown;
    typing.erase(std::find(typing.begin(), typing.end(), "AA:00:00:00:00:05"));
    devices_ui::TableOrder fresh;
    std::vector<std::string> held = shown;
    devices_ui::update_rows(fresh, held, inv, search, unknown_only, sort, true, false);
    EXPECT_EQ(keys_of(inv, fresh.rows), typing);
    // A forgotten device leaves even a click hold.
    inv.devices.erase(inv.devices.begin() + 4);
    ++inv.version;
    EXPECT_EQ(update(true, true), typing);
}

} // namespace
