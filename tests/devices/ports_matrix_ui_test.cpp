// labels: unit
// The port matrix's tooltips without a window: the pointer over a port header
// shows a tooltip whose first line is in the strong colour (STRONG_TEXT) and
// whose last line, the click hint, is in TEXT_GREY below it.
#include "base/i18n.h"
#include "base/ip_text.h"
#include "devices/ports_matrix.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "kit/style_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Vertical extent, in pixels, of the vertices of each colour in a window's draw list.
std::map<ImU32, std::pair<float, float>> extents(const ImGuiWindow* w)
{
    std::map<ImU32, std::pair<float, float>> out;
    for (const auto& v : w->DrawList->VtxBuffer) {
        auto [it, fresh] = out.try_emplace(v.col, v.pos.y, v.pos.y);
        it->second.first = std::min(it->second.first, v.pos.y);
        it->second.second = std::max(it->second.second, v.pos.y);
    }
    return out;
}

TEST(PortsMatrixTips, FirstLinesStrongPortHintGrey)
{
    i18n::LANG = i18n::Lang::En;
    headless::Context ui(1200, 800, 1.0f);
    watch::Watcher w;
    watch::Device d;
    d.key = "AA:00:00:00:00:01";
    d.ip = *ip_text::parse("10.0.0.1");
    d.online = true;
    d.ports = d.known_ports = "1883";
    w.inventory.devices = {d};
    const std::vector<std::size_t> indices{0};
    bool offline = false;
    sort_ui::Sort sort;
    auto frame = [&](ImVec2 mouse) {
        ImGui::GetIO().MousePos = mouse;
        ui.frame([&] { ports_matrix::ui(w, indices, offline, "1883", sort); });
    };
    frame(ImVec2(-FLT_MAX, -FLT_MAX));

    // The grid is the first thing in its scroll area: the header of column 0
    // is centred 235 points right of the area's content start.
    ImGuiContext& g = *GImGui;
    const ImGuiWindow* area = nullptr;
    for (const ImGuiWindow* win : g.Windows)
        if (std::string_view(win->Name).find("##matrix_scroll") != std::string_view::npos) area = win;
    ASSERT_NE(area, nullptr);
    const ImVec2 header(area->DC.CursorStartPos.x + 235.0f, area->DC.CursorStartPos.y + 10.0f);
    frame(header);
    frame(header);

    const ImGuiWindow* tip = nullptr;
    for (const ImGuiWindow* win : g.Windows)
        if (std::string_view(win->Name).rfind("##Tooltip_", 0) == 0 && win->Active) tip = win;
    ASSERT_NE(tip, nullptr) << "no tooltip over the port header";
    const auto by_colour = extents(tip);
    const auto strong = by_colour.find(style_ui::STRONG_TEXT);
    const auto grey = by_colour.find(style_ui::TEXT_GREY);
    ASSERT_NE(strong, by_colour.end()) << "the first line is not in the strong colour";
    ASSERT_NE(grey, by_colour.end()) << "no grey hint line";
    EXPECT_LT(strong->second.second, grey->second.first) << "the strong line comes first";

    // The cell's tooltip starts with the device in the strong colour too.
    const ImVec2 cell(header.x, area->DC.CursorStartPos.y + 36.0f + 11.0f);
    frame(cell);
    frame(cell);
    tip = nullptr;
    for (const ImGuiWindow* win : g.Windows)
        if (std::string_view(win->Name).rfind("##Tooltip_", 0) == 0 && win->Active) tip = win;
    ASSERT_NE(tip, nullptr) << "no tooltip over the cell";
    EXPECT_TRUE(extents(tip).count(style_ui::STRONG_TEXT)) << "the cell tip's first line is not strong";
}

} // namespace
