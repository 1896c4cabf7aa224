// labels: unit threads
// The access setup without a window: the explanation says what the capture
// right gives (promiscuous mode, a mirror port's traffic); a failed setup's
// message stands on lines of its own, wrapped inside the window, with the
// command to type instead; every text follows a language switch at once.
// Drawn as the window does with the pointer at rest (only frames something
// asked for), a setup's or an undo's result shows without input, whether it
// ends at once, after a while, or within the frame of its click. The buttons stay inside the window at every
// width, in German too.
#include "base/i18n.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "kit/window.h"
#include "support/imgui_probe.h"
#include "support/temp_home.h"
#include "traffic/monitor.h"
#include "traffic/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using probe::Driver;

struct Drawn {
    std::string text; // the texts of the frame, as the toolkit logs them
    ImRect last;      // the last item: the setup's message
    float right = 0;  // the window's content edge
    float line = 0;   // one text line's height
};

Drawn draw(headless::Context& ui, traffic::Monitor& monitor)
{
    Drawn d;
    ui.frame([&] {
        ImGui::LogToBuffer();
        traffic::ui::access_panel(monitor);
        d.text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        d.last = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        d.right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        d.line = ImGui::GetTextLineHeight();
    });
    return d;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(AccessPanel, FailedSetupWrapsAndSaysWhatToTypeInBothLanguages)
{
    const i18n::Lang old = i18n::LANG.load();
    // A path of the test's own, not where the test runs from. Its English
    // line is as wide as the window's content to the pixel: the toolkit
    // rounds a text's width up to whole pixels, and for such a line one past.
    const std::string exe = "/tmp/ykhqk/build/asan/tests/traffic_ui_access_test";
    traffic::Monitor monitor;
    // What a pkexec that cannot run leaves, as for a user without a polkit agent.
    monitor.setup_msg->set(traffic::setup_failed("No such file or directory", exe, false));
    headless::Context ui{600, 500, 1.0f};
    for (const i18n::Lang lang : {i18n::Lang::En, i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        const Drawn d = draw(ui, monitor);
        const bool en = lang == i18n::Lang::En;
        EXPECT_TRUE(has(d.text, en ? "Cancelled or failed: No such file or directory"
                                   : "Abgebrochen oder fehlgeschlagen: No such file or directory"))
            << d.text;
        EXPECT_TRUE(has(d.text, std::string(en ? "By hand in a terminal: " : "Von Hand im Terminal: ") +
                                    "sudo setcap cap_net_raw=eip " + exe))
            << d.text;
        EXPECT_TRUE(has(d.text, en ? "it puts the interface into promiscuous mode"
                                   : "Sie schaltet die Schnittstelle in den Promiscuous-Modus"))
            << d.text;
        EXPECT_FALSE(has(d.text, en ? "no promiscuous mode" : "kein Promiscuous-Modus")) << d.text;
        // German names the port as the source selector does.
        EXPECT_TRUE(has(d.text, en ? "at a mirror port" : "an einem Mirror-Port")) << d.text;
        EXPECT_FALSE(has(d.text, "Spiegel-Port")) << d.text;
        // The message ends inside the window (up to the pixel the toolkit
        // adds by rounding), on lines of its own.
        EXPECT_LE(d.last.Max.x, d.right + 1.0f);
        EXPECT_GE(d.last.GetHeight(), 2.0f * d.line);
    }
    i18n::LANG = old;
}

// The whole tab drawn headless, with a setup thread that ends when the test
// lets it (none: at once).
class AccessTab : public ::testing::Test {
protected:
    AccessTab()
    {
        i18n::LANG = i18n::Lang::En;
        view.gateway_cache.looked_up = true; // nothing to look up in a unit test
        monitor.setup_job = [gate = gate](bool undo) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait_for(lock, 60s, [&] { return gate->open; });
            return undo ? traffic::SetupText{"Nicht entfernt.", "Not removed."}
                        : traffic::SetupText{"Abgebrochen: nicht berechtigt.", "Cancelled: not authorized."};
        };
    }
    ~AccessTab() override
    {
        open_gate();
        for (int i = 0; i < 3000 && monitor.setup_busy->load(); ++i) std::this_thread::sleep_for(10ms);
        i18n::LANG = i18n::Lang::En;
    }

    void open_gate()
    {
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
    }

    // The frames the window draws with the pointer at rest: each one asked
    // for by a frame before, until none is; `each` runs after every frame.
    // False when frames were still asked for after a minute.
    bool rest(const std::function<void()>& each = {})
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (auto due = window::take_frame_request()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_until(*due);
            ui.frame();
            ++rested;
            if (each) each();
        }
        return true;
    }

    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    std::string text; // the texts of the last frame
    float past = 0;   // how far the widest item of the frame runs past its window's content edge
    int rested = 0;   // frames drawn by rest()
    Driver ui{[this] {
                  ImGui::LogToBuffer();
                  view.ui(monitor, inventory);
                  text = ImGui::GetCurrentContext()->LogBuffer.c_str();
                  ImGui::LogFinish();
                  // The tab's window and the area of its top panels.
                  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
                  past = ImGui::GetCurrentWindow()->DC.CursorMaxPos.x - right;
                  if (ImGuiWindow* top = Driver::window("##traffic_top"))
                      past = std::max(past, top->DC.CursorMaxPos.x -
                                                (top->Pos.x + top->Size.x - top->ScrollbarSizes.x));
              },
              1000, 650};
};

TEST_F(AccessTab, ResultShowsWithoutInputAtOnceOrLater)
{
    struct Case {
        const char* button; // its label, the window's id of it
        const char* window; // the window it is in: the tab's, or the area of the top panels
        std::uint8_t access;
        bool at_once; // the thread ends before the next frame is due
        const char* result;
    };
    for (const Case& c :
         {Case{"Set up access (admin)", "##traffic_top", 0, true, "Cancelled: not authorized."},
          Case{"Remove access…", "##headless", 1, false, "Not removed."}}) {
        SCOPED_TRACE(c.button);
        monitor.access = c.access;
        monitor.source = traffic::Source::ThisMac;
        {
            std::lock_guard lock(gate->mutex);
            gate->open = false;
        }
        ui.frame();
        (void)window::take_frame_request();
        ASSERT_TRUE(ui.click(Driver::id(c.window, c.button)));
        ASSERT_TRUE(monitor.setup_busy->load());
        // The pointer rests off the button (its tooltip would end the log).
        ImGui::GetIO().MousePos = ImVec2(500, 600);
        if (c.at_once) open_gate();
        rested = 0;
        bool drawn_busy = false;
        ASSERT_TRUE(rest([&] {
            // A frame while the thread still runs; then it may end.
            if (monitor.setup_busy->load()) drawn_busy = true;
            if (!c.at_once) open_gate();
        }));
        EXPECT_FALSE(monitor.setup_busy->load());
        EXPECT_TRUE(has(text, c.result)) << "[" << text << "]";
        EXPECT_GT(rested, 0);
        EXPECT_TRUE(drawn_busy || c.at_once);
    }
}

// A setup that fails at once ends within the frame of the click: after the
// frame drew its message area (still empty) and before the frame's end, where
// the busy flag is already clear. Only the count of ended runs, moved when the
// frame ends, can ask for the frame that shows the message. Here the frame
// finds the count moved, the message lands after its message area, and then
// only frames something asked for are drawn.
TEST_F(AccessTab, ARunEndingWithinAFrameShowsWithoutInput)
{
    monitor.source = traffic::Source::ThisMac;
    for (const std::uint8_t access : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(access));
        monitor.access = access;
        monitor.setup_msg->set({"", ""});
        ImGui::GetIO().MousePos = ImVec2(500, 600);
        ui.frame();
        ASSERT_TRUE(rest());
        ASSERT_FALSE(has(text, "Cancelled: not authorized.")) << text;

        monitor.setup_done->fetch_add(1);
        ui.frame(); // the click's frame
        monitor.setup_msg->set({"Abgebrochen: nicht berechtigt.", "Cancelled: not authorized."});
        rested = 0;
        ASSERT_TRUE(rest());
        EXPECT_GT(rested, 0) << "no frame asked for after the run ended";
        EXPECT_TRUE(has(text, "Cancelled: not authorized.")) << "[" << text << "]";
    }
}

TEST_F(AccessTab, ButtonsStayInsideTheWindowInGerman)
{
    i18n::LANG = i18n::Lang::De;
    monitor.source = traffic::Source::ThisMac;
    // "Zugriff entfernen…" in the controls row, then the panel's buttons.
    for (const std::uint8_t access : {std::uint8_t{1}, std::uint8_t{0}}) {
        monitor.access = access;
        // 1000 × 650 as reported, and narrower down to 300 points, where
        // the panel's two buttons no longer fit side by side.
        for (float w = 1000; w >= 300; w -= 4) {
            ImGui::GetIO().DisplaySize = ImVec2(w, 650);
            ui.frame();
            EXPECT_LE(past, 1.0f) << "width " << w << " access " << int(access) << "\n" << text;
        }
    }
}

} // namespace
