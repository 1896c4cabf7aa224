// The card kit without a window: a KPI card is width × 92 points whatever it
// shows (with or without a change, a long number, a long caption), at every
// text size; a card without a fixed height still follows its content, as
// the traffic views' cards need; a wrapping row that breaks after a
// full-width item does not count the gap after that item as content.
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

// Outer width of a card whose body is `body`, drawn in a 1000-pixel window.
float card_width(const std::function<void()>& body)
{
    headless::Context ctx(1000, 600, 1.0f);
    float width = 0;
    ctx.frame([&] {
        const auto r = dashboard_ui::card("", [&] { body(); });
        width = r.max.x - r.min.x;
    });
    return width;
}

TEST(Card, WrappedRowAfterAFullWidthItemKeepsTheCardWidth)
{
    // The full width that a card leaves to its body.
    float full = 0;
    const float plain = card_width([&] {
        full = ImGui::GetContentRegionAvail().x;
        ImGui::Dummy(ImVec2(full, 10));
    });
    ASSERT_GT(full, 100);
    // A legend after a chart: each entry goes on the same line while it fits.
    const float wrapped = card_width([&] {
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 10));
        for (int i = 0; i < 3; ++i) {
            dashboard_ui::wrap_next(120);
            ImGui::Dummy(ImVec2(120, 10));
        }
    });
    EXPECT_EQ(wrapped, plain);
    // Items that fit stay on one line.
    float spacing = 0;
    const float row = card_width([&] {
        spacing = ImGui::GetStyle().ItemSpacing.x;
        ImGui::Dummy(ImVec2(100, 10));
        dashboard_ui::wrap_next(100);
        ImGui::Dummy(ImVec2(100, 10));
    });
    EXPECT_EQ(row, 200 + spacing + 30);
}

} // namespace
