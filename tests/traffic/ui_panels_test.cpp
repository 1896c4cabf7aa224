// labels: unit threads
// The settings panel driven through the whole tab, headless, as a user would:
// a text field saves "traffic.conf" when it loses the focus, on Enter and
// when the window closes, never while typing; "Save" hands the community to
// the keychain (a fake here) and empties the entry either way; drag fields
// keep their ranges.
#include "base/i18n.h"
#include "inventory/watch.h"
#include "support/held_lock.h"
#include "support/imgui_probe.h"
#include "support/netns.h"
#include "support/temp_home.h"
#include "traffic/router.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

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
        // The store runs on a thread of its own; it may be held back until
        // the test lets it go, as a keyring waiting for its password does.
        view.keychain_store = [this](const std::string& service, const std::string& account,
                                     const std::string& secret) {
            std::unique_lock lock(keychain_mutex);
            keychain_entered = true;
            keychain_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !keychain_held; });
            stored.push_back(service + "|" + account + "|" + secret);
            return keychain_answer;
        };
        ui.frame();
    }
    ~SettingsPanel() override { settle(); }

    // Frames until no store is under way (the outcome is shown).
    void settle()
    {
        release();
        for (int i = 0; i < 3000 && view.community_store; ++i) {
            ui.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(view.community_store) << "the store never ended";
    }
    void hold()
    {
        std::lock_guard lock(keychain_mutex);
        keychain_held = true;
        keychain_entered = false;
    }
    void release()
    {
        {
            std::lock_guard lock(keychain_mutex);
            keychain_held = false;
        }
        keychain_changed.notify_all();
    }
    bool entered()
    {
        std::lock_guard lock(keychain_mutex);
        return keychain_entered;
    }
    std::vector<std::string> stores()
    {
        std::lock_guard lock(keychain_mutex);
        return stored;
    }
    // Saving a community resolves the router's MAC, which may knock at the
    // address: only inside a namespace of our own.
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }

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

    // The panel's items are in the tab's area of the top panels.
    static ImGuiID in_panel(const char* label) { return Driver::id("##traffic_top", label); }
    // The band of the top bar and the settings panel.
    static ImRect panel() { return ImRect(0, 0, 1200, 200); }
    // A point of the central panel where nothing is.
    static ImVec2 elsewhere() { return ImVec2(600, 760); }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    std::mutex keychain_mutex;
    std::condition_variable keychain_changed;
    bool keychain_held = false;
    bool keychain_entered = false;
    std::vector<std::string> stored;            // guarded by keychain_mutex
    std::optional<std::string> keychain_answer; // set only while no store is under way
    Driver ui{[this] { view.ui(monitor, inventory); }};
    std::string drawn() { return ui.drawn(); }
    // The panel's message as the current language reads it; "" when none.
    std::string message() const { return view.status_message ? view.status_message->str() : std::string(); }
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
    settle();
    ASSERT_EQ(stores().size(), 1u);
    const std::string identity = traffic::router_identity("10.0.0.1");
    EXPECT_EQ(stores()[0], std::string(traffic::SNMP_SERVICE) + "|" + identity + "|s3cret");
    EXPECT_TRUE(view.community_input.empty());
    EXPECT_EQ(message(), "Community saved for " + identity);
    EXPECT_EQ(file().find("s3cret"), std::string::npos);

    // Enter saves the field too.
    keychain_answer = "keychain error 5";
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("other");
    ui.press(Driver::ENTER);
    settle();
    ASSERT_EQ(stores().size(), 2u);
    EXPECT_EQ(message(), "Keychain error: 5");
    EXPECT_TRUE(view.community_input.empty());
    EXPECT_FALSE(ui.find(save, panel()));
}

// A keyring that waits for its password dialog does not hold up the window:
// the frames go on while the store waits, the panel says it is saving, and a
// Start meanwhile uses the community being saved; one typed and not saved
// yet is used as well, and stays in the entry until the first store ended.
TEST_F(SettingsPanel, StoreWaitingForTheKeyringKeepsTheWindowDrawing)
{
    hold();
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("first");
    ASSERT_TRUE(ui.click(in_panel("Save")));
    for (int i = 0; i < 3000 && !entered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(entered());
    for (int i = 0; i < 5; ++i) ui.frame();
    EXPECT_TRUE(stores().empty()) << "the frames waited for the keychain";
    EXPECT_TRUE(view.community_store);
    EXPECT_TRUE(view.community_input.empty());
    EXPECT_FALSE(ui.find(in_panel("Save"), panel())) << "no second Save while saving";
    EXPECT_EQ(traffic::ui::community_for_start(view, monitor.opts.router_host, view.store_function()),
              "first");

    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("second");
    ui.click(elsewhere()); // the pointer on its way to Start
    EXPECT_EQ(traffic::ui::community_for_start(view, monitor.opts.router_host, view.store_function()),
              "second");
    settle();
    const std::string identity = traffic::router_identity("10.0.0.1");
    ASSERT_EQ(stores().size(), 1u);
    EXPECT_EQ(message(), "Community saved for " + identity);
    EXPECT_EQ(view.community_input, "second") << "kept for the next Save";
    EXPECT_EQ(traffic::ui::community_for_start(view, monitor.opts.router_host, view.store_function()),
              "second");
    settle();
    ASSERT_EQ(stores().size(), 2u);
    EXPECT_NE(stores()[1].find("|second"), std::string::npos);
    EXPECT_EQ(traffic::ui::community_for_start(view, monitor.opts.router_host, view.store_function()),
              std::nullopt);
}

// A cancelled unlock dialog: the lead is drawn in the language of the frame,
// the Secret Service's words after it as they came.
TEST_F(SettingsPanel, KeychainErrorLeadFollowsTheLanguage)
{
    const std::string words = "Object does not exist at path \"/org/freedesktop/secrets/collection/login\"";
    keychain_answer = "keychain error " + words;
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("s3cret");
    ui.press(Driver::ENTER);
    settle();
    EXPECT_EQ(message(), "Keychain error: " + words);
    ui.click(elsewhere()); // the probe reads no texts while a field has the keyboard
    EXPECT_NE(drawn().find("Keychain error: " + words), std::string::npos) << drawn();
    i18n::LANG = i18n::Lang::De;
    EXPECT_NE(drawn().find("Schlüsselbund-Fehler: " + words), std::string::npos) << drawn();
    i18n::LANG = i18n::Lang::En;
}

// A long keychain error wraps inside the window instead of running past its
// right edge.
TEST_F(SettingsPanel, LongKeychainErrorWraps)
{
    keychain_answer = "keychain error " + std::string(40, 'x') + " " +
                      "the collection is locked and the password dialog was dismissed by the user, "
                      "so nothing was stored in the Secret Service this time";
    ASSERT_TRUE(ui.click(in_panel("##community")));
    ui.type("s3cret");
    ui.press(Driver::ENTER);
    settle();
    ASSERT_EQ(message(), "Keychain error: " + keychain_answer->substr(15));
    ui.frame();
    // The widest item of the tab's window and of its top panels' area ends
    // inside that window.
    for (const char* part : {"##headless", "##traffic_top"}) {
        ImGuiWindow* w = Driver::window(part);
        ASSERT_NE(w, nullptr) << part;
        EXPECT_LE(w->DC.CursorMaxPos.x, w->Pos.x + w->Size.x - w->ScrollbarSizes.x)
            << part << ": text past the window's right edge";
    }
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

// With another running copy holding the data folder, a change in the tab
// writes nothing and the tab says so, until a later save succeeds.
TEST_F(SettingsPanel, ARefusedSaveSaysSoInTheTab)
{
    forget_file();
    {
        testsupport::HeldLock other(traffic::opts_path()->parent_path());
        ASSERT_TRUE(ui.click(in_panel("Connections via flow export")));
        EXPECT_TRUE(monitor.opts.router_flows);
        EXPECT_FALSE(saved());
        const std::string text = drawn();
        EXPECT_NE(text.find("Not saved: traffic.conf: "), std::string::npos) << text;
        EXPECT_NE(text.find("another running copy"), std::string::npos) << text;
    }
    ASSERT_TRUE(ui.click(in_panel("Connections via flow export")));
    EXPECT_TRUE(saved());
    EXPECT_EQ(drawn().find("Not saved"), std::string::npos);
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

// The long hover texts of the settings wrap inside the window: the switches
// field explains itself in more words than one line of the window holds.
TEST_F(SettingsPanel, LongHoverTextWrapsInsideTheWindow)
{
    for (const auto lang : {i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        ui.frame();
        ASSERT_TRUE(ui.find(in_panel("##switches"), panel()));
        ui.frame();
        const ImGuiWindow* tip = Driver::tooltip();
        ASSERT_NE(tip, nullptr);
        EXPECT_GE(tip->Pos.x, 0.0f);
        EXPECT_LE(tip->Pos.x + tip->Size.x, ImGui::GetIO().DisplaySize.x);
        EXPECT_GT(tip->Size.y, ImGui::GetTextLineHeight() * 2.0f) << "on one line";
    }
    i18n::LANG = i18n::Lang::En;
}

} // namespace
