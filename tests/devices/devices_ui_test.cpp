// labels: unit
// The devices tab without a window: click sequences on the device table.
// Rows must not slide from under the pointer after a checkbox click, and the
// forget button must be reachable whole by scrolling sideways at the default
// window size with the events panel at its default width.
#include "base/i18n.h"
#include "base/ip_text.h"
#include "devices/devices_ui.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"
#include "scanner/scan.h"
#include "support/temp_home.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

namespace {

watch::Device dev(const char* key, const char* ip)
{
    watch::Device d;
    d.key = key;
    d.mac = d.key;
    d.ip = *ip_text::parse(ip);
    d.ips = {d.ip};
    d.online = true;
    d.hostname = std::string("host-") + ip;
    d.vendor = "Raspberry Pi Trading Ltd";
    d.ports = "22,80,443,1883,8080";
    d.first_seen = d.last_seen = 1'700'000'000;
    return d;
}

class DeviceTableClicks : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::LANG = i18n::Lang::En;
        w.inventory.devices = {dev("AA:00:00:00:00:01", "10.0.0.1"), dev("AA:00:00:00:00:02", "10.0.0.2"),
                               dev("AA:00:00:00:00:03", "10.0.0.3"), dev("AA:00:00:00:00:04", "10.0.0.4")};
        away();
    }
    // One frame with the pointer at p, pressed or not.
    void frame(ImVec2 p, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        io.MouseDown[0] = down;
        ui->frame([&] { view.ui(w, scanner); });
    }
    void click(ImVec2 p)
    {
        frame(p, false);
        frame(p, true);
        frame(p, false);
    }
    void away() { frame(ImVec2(-FLT_MAX, -FLT_MAX), false); }

    static ImGuiTable* table()
    {
        ImGuiContext& g = *GImGui;
        for (int n = 0; n < g.Tables.GetMapSize(); ++n)
            if (ImGuiTable* t = g.Tables.TryGetMapData(n)) return t;
        return nullptr;
    }
    // The known checkbox and the forget button of row r, at the row's middle.
    ImVec2 known(int r) const
    {
        const ImGuiTable* t = table();
        const float top = view.table.body_top + view.table.row_h * static_cast<float>(r);
        const float h = ImGui::GetFrameHeight();
        return ImVec2(t->Columns[7].MinX + t->CellPaddingX + h * 0.5f, top + view.table.row_h * 0.5f);
    }
    ImVec2 forget(int r) const
    {
        const ImGuiTable* t = table();
        const float top = view.table.body_top + view.table.row_h * static_cast<float>(r);
        return ImVec2(t->Columns[8].MinX + t->CellPaddingX + 12.0f, top + view.table.row_h * 0.5f);
    }
    const watch::Device* device(const char* key) const { return w.inventory.find(key); }

    testsupport::TempHome home; // the tab saves after each edit: into a throw-away folder
    std::unique_ptr<headless::Context> ui = std::make_unique<headless::Context>(1600, 900, 1.0f);
    watch::Watcher w;
    scan::Scanner scanner;
    devices_ui::DevicesView view;
};

TEST_F(DeviceTableClicks, TickingKnownDownTheListMarksEachRowItAims)
{
    // Sorted, a device marked known drops below the unknown ones: without the
    // hold the second click would hit the third device and the third click
    // would untick it again.
    for (int r = 0; r < 3; ++r) click(known(r));
    for (const char* key : {"AA:00:00:00:00:01", "AA:00:00:00:00:02", "AA:00:00:00:00:03"})
        EXPECT_TRUE(device(key)->trusted) << key;
    EXPECT_FALSE(device("AA:00:00:00:00:04")->trusted);
    EXPECT_EQ(view.order.front(), "AA:00:00:00:00:01"); // still in place while the pointer stays

    // The pointer leaves the table: the rows take their sorted places.
    away();
    away();
    EXPECT_EQ(view.order, (std::vector<std::string>{"AA:00:00:00:00:04", "AA:00:00:00:00:01",
                                                    "AA:00:00:00:00:02", "AA:00:00:00:00:03"}));
}

TEST_F(DeviceTableClicks, ForgetAfterTickingForgetsTheRowClicked)
{
    click(known(0)); // device 1 becomes known
    click(forget(3));
    ASSERT_TRUE(view.pending_forget);
    EXPECT_EQ(view.pending_forget->key, "AA:00:00:00:00:04");
    click(forget(3)); // "Sure?"
    EXPECT_EQ(device("AA:00:00:00:00:04"), nullptr);
    ASSERT_NE(device("AA:00:00:00:00:01"), nullptr);
    EXPECT_TRUE(device("AA:00:00:00:00:01")->trusted);
}

TEST_F(DeviceTableClicks, HeaderClicksStillSortAtOnce)
{
    click(known(0));
    // A click on the IP header (inside the table, but no row) sorts from the
    // next frame on, hold or not.
    const ImGuiTable* t = table();
    const ImVec2 header(t->Columns[2].MinX + t->CellPaddingX + 6.0f,
                        view.table.body_top - view.table.row_h * 0.5f);
    click(header);
    click(header); // descending
    frame(header, false);
    EXPECT_EQ(view.order.front(), "AA:00:00:00:00:04");
}

// The forget column at the default window (1232 x 784) and at 1000 x 650, in
// both languages and at two text sizes: after scrolling right the whole
// button shows, and a click on it asks "Sure?".
TEST(DeviceTableForget, WholeButtonReachableByScrolling)
{
    testsupport::TempHome home;
    struct Case {
        float width, height, zoom;
        i18n::Lang lang;
    } cases[] = {
        {1232, 784, 1.0f, i18n::Lang::En},
        {1232, 784, 1.0f, i18n::Lang::De},
        {1000, 650, 1.25f, i18n::Lang::De},
        {1000, 650, 1.6f, i18n::Lang::En},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoom);
        i18n::LANG = c.lang;
        headless::Context ui(c.width, c.height, c.zoom);
        watch::Watcher w;
        w.inventory.devices = {dev("AA:00:00:00:00:01", "10.0.0.1"), dev("AA:00:00:00:00:02", "10.0.0.2")};
        scan::Scanner scanner;
        devices_ui::DevicesView view;
        auto frame = [&](ImVec2 p, bool down) {
            ImGui::GetIO().MousePos = p;
            ImGui::GetIO().MouseDown[0] = down;
            ui.frame([&] { view.ui(w, scanner); });
        };
        frame(ImVec2(-FLT_MAX, -FLT_MAX), false);
        frame(ImVec2(-FLT_MAX, -FLT_MAX), false);
        ImGuiContext& g = *GImGui;
        ImGuiTable* t = nullptr;
        for (int n = 0; n < g.Tables.GetMapSize() && !t; ++n) t = g.Tables.TryGetMapData(n);
        ASSERT_NE(t, nullptr);
        // The user scrolls all the way right.
        ImGui::SetScrollX(t->InnerWindow, t->InnerWindow->ScrollMax.x);
        frame(ImVec2(-FLT_MAX, -FLT_MAX), false);
        frame(ImVec2(-FLT_MAX, -FLT_MAX), false);

        const char* label = i18n::tr("Vergessen", "Forget");
        const float button = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
        const float left = t->Columns[8].MinX + t->CellPaddingX;
        EXPECT_GE(t->Columns[8].WidthGiven, style_ui::pt(80) - 1.0f);
        EXPECT_LE(left + button, t->InnerClipRect.Max.x + 0.5f) << "the button is cut by the table's edge";
        EXPECT_GE(left, t->InnerClipRect.Min.x);

        const ImVec2 middle(left + button * 0.5f, view.table.body_top + view.table.row_h * 0.5f);
        frame(middle, false);
        frame(middle, true);
        frame(middle, false);
        ASSERT_TRUE(view.pending_forget);
        EXPECT_EQ(view.pending_forget->key, "AA:00:00:00:00:01");
    }
    i18n::LANG = i18n::Lang::En;
}

// The columns whose texts have one width (address, MAC, last seen) show them
// whole at the window sizes people use, in both languages and at larger text
// sizes, beside long names, vendors and port lists that are cut instead. The
// MAC is of the widest hex letter; the time is one the test stores, written as
// the program writes it.
TEST(DeviceTableColumns, AddressMacAndLastSeenShowWhole)
{
    testsupport::TempHome home;
    struct Case {
        float width, height, zoom;
        i18n::Lang lang;
    } cases[] = {
        {1100, 700, 1.0f, i18n::Lang::En},   {1232, 784, 1.0f, i18n::Lang::En},
        {1232, 784, 1.0f, i18n::Lang::De},   {1600, 1000, 1.0f, i18n::Lang::En},
        {1600, 1000, 1.25f, i18n::Lang::De}, {1600, 1000, 1.25f, i18n::Lang::En},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " zoom " << c.zoom << " "
                                        << (c.lang == i18n::Lang::De ? "de" : "en"));
        i18n::LANG = c.lang;
        headless::Context ui(c.width, c.height, c.zoom);
        watch::Watcher w;
        auto wide = dev("DD:DD:DD:DD:DD:DD", "192.168.100.200");
        wide.ips.push_back(*ip_text::parse("192.168.100.201")); // shows "+1" beside the address
        wide.vendor = "Hon Hai Precision Industry Co., Ltd. (Foxconn)";
        wide.hostname = "a-rather-long-host-name-of-the-living-room-television";
        wide.ports = "21,22,23,25,53,80,110,139,143,443,445,548,631,3306,3389,5900,8080";
        wide.last_seen = 1'797'500'000;
        w.inventory.devices = {wide, dev("AA:00:00:00:00:02", "10.0.0.2")};
        scan::Scanner scanner;
        devices_ui::DevicesView view;
        std::string drawn;
        auto frame = [&] {
            ui.frame([&] {
                ImGui::LogToBuffer();
                view.ui(w, scanner);
                drawn = GImGui->LogBuffer.c_str();
                ImGui::LogFinish();
            });
        };
        frame();
        frame();
        for (const std::string& whole : {std::string("192.168.100.200"), std::string("DD:DD:DD:DD:DD:DD"),
                                         watch::fmt_time(1'797'500'000)})
            EXPECT_NE(drawn.find(whole), std::string::npos) << whole << " not whole in:\n" << drawn;
        // The free texts gave way: the ports are cut, and no column is out of view.
        EXPECT_EQ(drawn.find(wide.ports), std::string::npos);
        ImGuiContext& g = *GImGui;
        ImGuiTable* t = nullptr;
        for (int n = 0; n < g.Tables.GetMapSize() && !t; ++n) t = g.Tables.TryGetMapData(n);
        ASSERT_NE(t, nullptr);
        EXPECT_LT(t->InnerWindow->ScrollMax.x, 1.0f) << "the table scrolls sideways";
    }
    i18n::LANG = i18n::Lang::En;
}

// A name longer than its field, and a host name wider than the events list,
// are cut (the table and the list draw no whole copy of them); on hover a
// tooltip holds the whole name: it is as wide as the name's text.
TEST(DeviceNames, CutNamesShowWholeOnHover)
{
    testsupport::TempHome home;
    i18n::LANG = i18n::Lang::En;
    headless::Context ui(1232, 784, 1.0f);
    const std::string name_40 = "living-room-television-upstairs-east-wng";
    const std::string host_60 = "upstairs-media-server-living-room-east-wing.fritz.box.example";
    watch::Watcher w;
    w.inventory.devices = {dev("AA:00:00:00:00:01", "10.0.0.1"), dev("AA:00:00:00:00:02", "10.0.0.2")};
    w.inventory.devices[0].label = name_40;
    w.inventory.devices[1].label = host_60;
    w.inventory.events = {{1'700'000'000, "AA:00:00:00:00:02", watch::EventKind::New, "", "10.0.0.2"}};
    scan::Scanner scanner;
    devices_ui::DevicesView view;
    // The log holds each text drawn, the fields' own texts too; a tooltip
    // (a window of its own) would end the log, so the frames that hover read
    // the tooltip's width instead.
    auto drawn = [&] {
        std::string out;
        ui.frame([&] {
            ImGui::LogToBuffer();
            view.ui(w, scanner);
            out = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return out;
    };
    auto tooltip_w = [&](ImVec2 p) {
        ImGui::GetIO().MousePos = p;
        // The first frame finds the hover, the next opens the tooltip, the
        // third gives it the size of what the second put in it.
        for (int i = 0; i < 3; ++i) ui.frame([&] { view.ui(w, scanner); });
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active ? tip->ContentSize.x : 0.0f;
    };
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    drawn();
    const std::string idle = drawn();
    std::size_t copies = 0;
    for (auto at = idle.find(host_60); at != std::string::npos; at = idle.find(host_60, at + 1)) ++copies;
    EXPECT_EQ(copies, 1u) << "the host name is drawn whole outside its field:\n" << idle;
    float name_w = 0, host_w = 0;
    ui.frame([&] {
        name_w = ImGui::CalcTextSize(name_40.c_str()).x;
        host_w = ImGui::CalcTextSize(host_60.c_str()).x;
    });

    ImGuiContext& g = *GImGui;
    ImGuiTable* t = nullptr;
    for (int n = 0; n < g.Tables.GetMapSize() && !t; ++n) t = g.Tables.TryGetMapData(n);
    ASSERT_NE(t, nullptr);
    EXPECT_LT(t->Columns[1].WidthGiven, name_w) << "the field is wide enough for the whole name";
    const ImVec2 field(t->Columns[1].MinX + 20.0f, view.table.body_top + view.table.row_h * 0.5f);
    EXPECT_NEAR(tooltip_w(field), name_w, 1.0f) << "no tooltip with the whole name";

    // Somewhere down the events list the cut host name shows whole on hover.
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* win : g.Windows)
        if (std::string_view(win->Name).find("##dev_events_list") != std::string_view::npos) list = win;
    ASSERT_NE(list, nullptr);
    ASSERT_LT(list->Size.x, host_w);
    bool whole = false;
    for (float y = list->Pos.y + 2.0f; y < list->Pos.y + 200.0f && !whole; y += 4.0f)
        whole = std::abs(tooltip_w(ImVec2(list->Pos.x + 20.0f, y)) - host_w) <= 1.0f;
    EXPECT_TRUE(whole) << "the events list never shows the whole host name";
}

// The language changes while the tab is open: the last-seen column, sorted,
// takes the width of its German header with its arrow at once, though the
// table remembers the width it had for the English one.
TEST(DeviceTableColumns, NewLanguageRemeasuresTheFixedColumns)
{
    testsupport::TempHome home;
    i18n::LANG = i18n::Lang::En;
    headless::Context ui(1232, 784, 1.0f);
    watch::Watcher w;
    w.inventory.devices = {dev("AA:00:00:00:00:01", "10.0.0.1")};
    scan::Scanner scanner;
    devices_ui::DevicesView view;
    view.sort = sort_ui::Choice{6, true};
    ui.frame([&] { view.ui(w, scanner); });
    ui.frame([&] { view.ui(w, scanner); });
    i18n::LANG = i18n::Lang::De;
    ui.frame([&] { view.ui(w, scanner); });
    ui.frame([&] { view.ui(w, scanner); });
    ImGuiContext& g = *GImGui;
    ImGuiTable* t = nullptr;
    for (int n = 0; n < g.Tables.GetMapSize() && !t; ++n) t = g.Tables.TryGetMapData(n);
    ASSERT_NE(t, nullptr);
    const float given = t->Columns[6].WidthGiven;
    float need = 0;
    ui.frame([&] { need = sort_ui::header_width("Zuletzt gesehen"); }); // measured inside a frame
    EXPECT_GE(given + 1.0f, need);
    i18n::LANG = i18n::Lang::En;
}

} // namespace
