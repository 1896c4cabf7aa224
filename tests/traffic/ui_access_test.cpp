// labels: unit
// The access setup panel without a window: the explanation says what the
// capture right gives (promiscuous mode, a mirror port's traffic); a failed
// setup's message stands on lines of its own, wrapped inside the window, with
// the command to type instead naming the real file; every text follows a
// language switch at once.
#include "base/i18n.h"
#include "kit/headless_ui.h"
#include "platform/admin.h"
#include "traffic/monitor.h"
#include "traffic/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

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
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto file = platform::admin::file_at(self);
    ASSERT_TRUE(file);
    traffic::Monitor monitor;
    // pkexec that cannot run, as for a user without a polkit agent.
    monitor.setup_msg->set(traffic::setup_run(false, *file, false, "/nonexistent/pkexec"));
    headless::Context ui{600, 500, 1.0f};
    for (const i18n::Lang lang : {i18n::Lang::En, i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        const Drawn d = draw(ui, monitor);
        const bool en = lang == i18n::Lang::En;
        EXPECT_TRUE(has(d.text, en ? "Cancelled or failed: No such file or directory"
                                   : "Abgebrochen oder fehlgeschlagen: No such file or directory"))
            << d.text;
        EXPECT_TRUE(has(d.text, std::string(en ? "By hand in a terminal: " : "Von Hand im Terminal: ") +
                                    "sudo setcap cap_net_raw=eip " + self))
            << d.text;
        EXPECT_TRUE(has(d.text, en ? "it puts the interface into promiscuous mode"
                                   : "Sie schaltet die Schnittstelle in den Promiscuous-Modus"))
            << d.text;
        EXPECT_FALSE(has(d.text, en ? "no promiscuous mode" : "kein Promiscuous-Modus")) << d.text;
        // The message ends inside the window, on lines of its own.
        EXPECT_LE(d.last.Max.x, d.right + 0.5f);
        EXPECT_GE(d.last.GetHeight(), 2.0f * d.line);
    }
    i18n::LANG = old;
}

} // namespace
