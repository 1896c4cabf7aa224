// labels: unit
// The settings panel driven through the whole tab, headless, as a user would:
// a text field saves "traffic.conf" when it loses the focus, on Enter and
// when the window closes, never while typing; "Save" hands the community to
// the keychain (a fake here) and empties the entry either way; drag fields
// keep their ranges.
#include "base/i18n.h"
#include "inventory/watch.h"
#include "support/imgui_probe.h"
#include "support/temp_home.h"
#include "traffic/router.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using probe::Driver;

class SettingsPanel : public ::testing::Test {
protected:
    SettingsPanel()
    {
        i18n::LANG = i18n::Lang::En;
        monitor.source = traffic::Source::Router;
        monitor.access = 1;
        monitor.opts.router_host = "10.0.0.1";
        view.gateway_cache.looked_up = true; // nothing to look up in a unit test
        view.keychain_store = [this](const std::string& service, const std::string& account,
                                     const std::string& secret) {
            stored.push_back(service + "|" + account + "|" + secret);
            return keychain_answer;
        };
        ui.frame();
    }

    // "traffic.conf" as written, empty when it does not exist.
    std::string file() const
    {
        std::ifstream in(*traffic::opts_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool saved() const { return fs::exists(*traffic::opts_path()); }
    void forget_file() const { fs::remove(*traffic::opts_path()); }

    static ImGuiID in_panel(const char* label) { return Driver::id("##headless", label); }
    // The band of the top bar and the settings panel.
    static ImRect panel() { return ImRect(0, 0, 1200, 200); }
    // A point of the central panel where nothing is.
    static ImVec2 elsewhere() { return ImVec2(600, 760); }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    std::vector<std::string> stored;
    std::optional<std::string> keychain_answer;
    Driver ui{[this] { view.ui(monitor, inventory); }};
};

TEST_F(SettingsPanel, TextFieldSavesOnFocusLossEnterAndClose)
{
    forget_file();
    const ImGuiID host = in_panel("##router_host");
    ASSERT_TRUE(ui.click(host));
    ui.press(Driver::END);
    ui.type("0");
    ui.frame();
    EXPECT_EQ(monitor.opts.router_host, "10.0.0.10");
    EXPECT_FALSE(saved()) << "typing alone saves nothing";

    ui.click(elsewhere());
    EXPECT_NE(file().find("router_host=10.0.0.10\n"), std::string::npos) << file();
    forget_file();
    for (int i = 0; i < 3; ++i) ui.frame();
    EXPECT_FALSE(saved()) << "one save per finished edit";

    ASSERT_TRUE(ui.click(host));
    ui.press(Driver::END);
    ui.type("1");
    ui.press(Driver::ENTER);
    EXPECT_NE(file().find("router_host=10.0.0.101\n"), std::string::npos);
    forget_file();

    // The window closes while the field still has the focus.
    ASSERT_TRUE(ui.click(host));
    ui.press(Driver::END);
    ui.type("2");
    EXPECT_FALSE(saved());
    view.on_close(monitor);
    EXPECT_NE(file().find("router_host=10.0.0.1012\n"), std::string::npos);
    forget_file();
    view.on_close(monitor);
    EXPECT_FALSE(saved()) << "nothing pending, nothing written at close";
}

TEST_F(SettingsPanel, CommunityGoesToTheKeychainOnlyAndTheEntryEmpties)
{
    const ImGuiID save = in_panel("Save");
    EXPECT_FALSE(ui.find(save, panel())) << "no Save while the entry is empty";
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("s3cret");
    ASSERT_TRUE(ui.click(save));
    ASSERT_EQ(stored.size(), 1u);
    const std::string identity = traffic::router_identity("10.0.0.1");
    EXPECT_EQ(stored[0], std::string(traffic::SNMP_SERVICE) + "|" + identity + "|s3cret");
    EXPECT_TRUE(view.community_input.empty());
    EXPECT_EQ(view.status_message, "Community saved for " + identity);
    EXPECT_EQ(file().find("s3cret"), std::string::npos);

    keychain_answer = "keychain error 5";
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("other");
    ASSERT_TRUE(ui.click(save));
    EXPECT_EQ(view.status_message, "keychain error 5");
    EXPECT_TRUE(view.community_input.empty());
    EXPECT_FALSE(ui.find(save, panel()));
}

TEST_F(SettingsPanel, FlowPortsKeepTheirRangesAndCheckboxSaves)
{
    forget_file();
    ASSERT_TRUE(ui.click(in_panel("Connections via flow export")));
    EXPECT_TRUE(monitor.opts.router_flows);
    EXPECT_NE(file().find("router_flows=1\n"), std::string::npos) << file();
    ui.frame();
    // A double click turns a drag field into a text entry; 0 typed there.
    auto enter_zero = [&](const char* id) {
        auto p = ui.find(in_panel(id), panel());
        ASSERT_TRUE(p) << id;
        ui.click(*p);
        ui.click(*p);
        ui.type("0");
        ui.press(Driver::ENTER);
    };
    enter_zero("##sflow_port");
    EXPECT_EQ(monitor.opts.sflow_port, 0) << "0 switches sFlow off";
    enter_zero("##flow_port");
    EXPECT_EQ(monitor.opts.flow_port, 1) << "NetFlow/IPFIX needs a port";
    EXPECT_NE(file().find("sflow_port=0\n"), std::string::npos) << file();
    EXPECT_NE(file().find("flow_port=1\n"), std::string::npos) << file();
}

// Every hinted field of the router row shows its whole hint in both
// languages: the field is at least as wide as the hint and its padding.
TEST_F(SettingsPanel, HintsFitTheirFieldsInBothLanguages)
{
    struct Field {
        const char* id;
        const char* de;
        const char* en;
    };
    for (const auto lang : {i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        ui.frame();
        for (const Field& f : {Field{"##router_host", "192.168.1.1", "192.168.1.1"},
                               Field{"##community", "im Schlüsselbund", "in keychain"},
                               Field{"##switches", "automatisch", "automatic"}}) {
            const char* hint = lang == i18n::Lang::De ? f.de : f.en;
            SCOPED_TRACE(hint);
            const ImGuiID id = in_panel(f.id);
            const auto p = ui.find(id, panel());
            ASSERT_TRUE(p);
            // The field's extent along the row: where the pointer still hovers it.
            float left = p->x, right = p->x;
            while (ui.hover(ImVec2(left - 1, p->y)), Driver::hovered() == id) --left;
            while (ui.hover(ImVec2(right + 1, p->y)), Driver::hovered() == id) ++right;
            const float need = ImGui::CalcTextSize(hint).x + ImGui::GetStyle().FramePadding.x * 2.0f;
            EXPECT_GE(right - left + 1, need);
        }
    }
}

} // namespace
