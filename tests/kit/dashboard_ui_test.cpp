// The card kit without a window: a KPI card is width × 92 points whatever it
// shows (with or without a change, a long number, a long caption), at every
// text size; a card without a fixed height still follows its content, as
// the traffic views' cards need.
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

struct KpiCase {
    const char* caption;
    std::uint64_t value;
    std::optional<std::int64_t> delta;
};

TEST(Kpi, EveryCardIsWidthBy92Points)
{
    const KpiCase cases[] = {
        {"Devices online", 12, 3},
        {"New in 24 h", 0, std::nullopt},
        {"Open ports", 18446744073709551615u, -2},
        {"A caption far too long to fit on one line of a narrow card at all", 7, std::nullopt},
    };
    for (const float z : {1.0f, 1.12f, 1.25f, 1.6f}) {
        headless::Context ui{1400, 600, z};
        for (const auto& c : cases) {
            ImVec2 size;
            ui.frame([&] {
                dashboard_ui::kpi(c.caption, c.value, c.delta, 241.0f, "hint");
                size = ImGui::GetItemRectSize();
            });
            EXPECT_NEAR(size.x, 241.0f * z, 1.0f) << c.caption << " at " << z;
            EXPECT_NEAR(size.y, 92.0f * z, 0.5f) << c.caption << " at " << z;
        }
    }
}

TEST(Card, WithoutAHeightFollowsItsContent)
{
    headless::Context ui{800, 600, 1.0f};
    ImVec2 size;
    ui.frame([&] {
        dashboard_ui::card("", [] {
            dashboard_ui::set_content_width(170.0f);
            ImGui::Dummy(ImVec2(10.0f, 150.0f));
        });
        size = ImGui::GetItemRectSize();
    });
    EXPECT_NEAR(size.x, 200.0f, 0.5f);
    EXPECT_NEAR(size.y, 180.0f, 0.5f);
}

} // namespace
