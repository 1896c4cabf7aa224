// The card kit: units and text helpers, the card frame, the KPI card and the
// bar list.
//
// [SECTION] units and text helpers
// [SECTION] card frame
// [SECTION] KPI card and bar list
#include "kit/dashboard_ui.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>

#include <imgui_internal.h>

#include "base/i18n.h"
#include "kit/style_ui.h"

namespace dashboard_ui {

// [SECTION] units and text helpers

namespace {

float font_px(const ImFont* f)
{
    return f->FontSize * f->Scale * ImGui::GetIO().FontGlobalScale;
}

} // namespace

float zoom()
{
    return style_ui::zoom();
}

ImFont* font(float size, bool bold)
{
    return style_ui::font_at(size, bold);
}

ImVec2 text_size(ImFont* f, std::string_view text)
{
    return f->CalcTextSizeA(font_px(f), FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void text_at(ImDrawList* dl, ImFont* f, ImVec2 at, Anchor anchor, ImU32 colour, std::string_view text)
{
    ImVec2 s = text_size(f, text);
    float x = at.x, y = at.y;
    switch (anchor) {
    case Anchor::LeftTop:
        break;
    case Anchor::LeftCenter:
        y -= s.y * 0.5f;
        break;
    case Anchor::LeftBottom:
        y -= s.y;
        break;
    case Anchor::CenterTop:
        x -= s.x * 0.5f;
        break;
    case Anchor::CenterBottom:
        x -= s.x * 0.5f;
        y -= s.y;
        break;
    case Anchor::Center:
        x -= s.x * 0.5f;
        y -= s.y * 0.5f;
        break;
    case Anchor::RightTop:
        x -= s.x;
        break;
    case Anchor::RightCenter:
        x -= s.x;
        y -= s.y * 0.5f;
        break;
    }
    dl->AddText(f, font_px(f), ImVec2(std::round(x), std::round(y)), colour, text.data(),
                text.data() + text.size());
}

void label(std::string_view text, float size, ImU32 colour, bool bold)
{
    ImGui::PushFont(font(size, bold));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void strong(std::string_view text)
{
    ImGui::PushFont(font(13.5f, true));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopFont();
}

void begin_tooltip()
{
    ImGui::BeginTooltip();
    // The toolkit moves a tooltip back inside the display (less its safe
    // area) when it fits; the wrap keeps the window itself narrow enough.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float room = ImGui::GetIO().DisplaySize.x - 2 * st.DisplaySafeAreaPadding.x -
                       2 * st.WindowPadding.x - 2 * st.WindowBorderSize - 2;
    ImGui::PushTextWrapPos(st.WindowPadding.x + std::max(room, ImGui::GetFontSize()));
}

void end_tooltip()
{
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void tooltip(std::string_view text)
{
    begin_tooltip();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    end_tooltip();
}

void space(float points)
{
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points));
}

void wrap_next(float next_width, float spacing)
{
    float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
    ImGui::SameLine(0.0f, spacing);
    if (ImGui::GetCursorScreenPos().x + next_width > right) {
        // Break from the end of the last item, not from the gap SameLine put
        // after it: NewLine counts the cursor's x as used width, which would
        // widen the enclosing group (a card) past its content by that gap.
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        w->DC.CursorPos.x = w->DC.CursorPosPrevLine.x;
        ImGui::NewLine();
    }
}

bool choice(const char* label, bool selected)
{
    ImVec2 s = ImGui::CalcTextSize(label, nullptr, true);
    return ImGui::Selectable(label, selected, 0, s);
}

void vseparator(float spacing)
{
    ImGui::SameLine(0, pt(spacing));
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0, pt(spacing));
}

// [SECTION] card frame

CardScope::CardScope(std::string_view title, float height) : height_(height)
{
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    dl_ = w->DrawList;
    saved_work_max_ = w->WorkRect.Max.x;
    saved_content_max_ = w->ContentRegionRect.Max.x;
    origin_ = ImGui::GetCursorScreenPos();
    splitter_.Split(dl_, 2);
    splitter_.SetCurrentChannel(dl_, 1);
    const float m = pt(15.0f); // 14 margin + 1 stroke
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(origin_.x + m, origin_.y + m));
    ImGui::BeginGroup();
    // Until the body says otherwise, the content fills what is left.
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = saved_content_max_ - m;
    if (!title.empty()) {
        label(title, 14.0f, TEXT_DARK, true);
        space(8.0f);
    }
}

CardResponse CardScope::finish()
{
    finished_ = true;
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float m = pt(15.0f);
    ImGui::EndGroup();
    ImVec2 inner_max = ImGui::GetItemRectMax();
    // A card of fixed height is as wide as the body's content width says,
    // whatever the content drew.
    if (height_ > 0.0f) inner_max.x = w->ContentRegionRect.Max.x;
    w->WorkRect.Max.x = saved_work_max_;
    w->ContentRegionRect.Max.x = saved_content_max_;
    ImVec2 outer_max(std::max(inner_max.x, origin_.x + m) + m, std::max(inner_max.y, origin_.y + m) + m);
    if (height_ > 0.0f) outer_max = ImVec2(inner_max.x + m, origin_.y + pt(height_));
    ImGui::SetCursorScreenPos(ImVec2(origin_.x, outer_max.y));
    ImGui::ItemSize(ImVec2(outer_max.x - origin_.x, 0.0f));
    // A fixed height holds even when the content would be taller.
    if (height_ > 0.0f) w->DC.CursorMaxPos = ImVec2(outer_max.x, outer_max.y);
    ImGui::EndGroup();

    splitter_.SetCurrentChannel(dl_, 0);
    const float z = zoom();
    dl_->AddRectFilled(origin_, outer_max, WHITE, 10.0f * z);
    float h = 0.5f * z;
    dl_->AddRect(ImVec2(origin_.x + h, origin_.y + h), ImVec2(outer_max.x - h, outer_max.y - h), CARD_STROKE,
                 10.0f * z, 0, z);
    splitter_.Merge(dl_);

    CardResponse r;
    r.min = origin_;
    r.max = outer_max;
    r.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                ImGui::IsMouseHoveringRect(r.min, r.max);
    return r;
}

CardScope::~CardScope()
{
    if (!finished_) finish();
}

void set_content_width(float points)
{
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    float left = w->Pos.x + w->DC.Indent.x + w->DC.ColumnsOffset.x;
    float right = left + pt(points);
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = right;
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, right);
}

// [SECTION] KPI card and bar list

namespace {
// Every KPI card is this high (points), whether or not it shows a change, so
// a row of them lines up.
constexpr float KPI_HEIGHT = 92.0f;
} // namespace

void kpi(std::string_view caption, std::uint64_t value, std::optional<std::int64_t> delta, float width,
         std::string_view hint)
{
    bool delta_hovered = false;
    auto r = card(
        "",
        [&] {
            set_content_width(width - 30.0f);
            // Content that does not fit (a huge number, a long caption) is cut at
            // the inner margin rather than stretching the card.
            const ImVec2 inner = ImGui::GetCursorScreenPos();
            ImGui::PushClipRect(inner, ImVec2(inner.x + pt(width - 30.0f), inner.y + pt(KPI_HEIGHT - 30.0f)),
                                true);
            label(caption, 12.5f, TEXT_GREY);
            ImFont* big = font(30.0f, true);
            ImFont* small = font(13.0f);
            std::string v = std::to_string(value);
            float row_y = ImGui::GetCursorPosY();
            float big_h = text_size(big, v).y;
            label(v, 30.0f, TEXT_DARK, true);
            std::string d = bars::delta_text(delta);
            if (!d.empty()) {
                ImGui::SameLine();
                ImGui::SetCursorPosY(row_y + (big_h - text_size(small, d).y) * 0.5f);
                label(d, 13.0f, TEXT_GREY);
                delta_hovered = ImGui::IsItemHovered();
            }
            ImGui::PopClipRect();
        },
        KPI_HEIGHT);
    if (delta_hovered)
        tooltip(i18n::tr("Änderung seit dem vorigen Scan", "Change since the previous scan"));
    else if (r.hovered && !hint.empty())
        tooltip(hint);
}

void bars_fmt(std::span<const BarRow> items, std::string_view empty,
              const std::function<std::string(std::uint64_t)>& fmt_value,
              const std::function<std::string(std::uint64_t)>& fmt_tip)
{
    if (items.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
        ImGui::TextUnformatted(empty.data(), empty.data() + empty.size());
        ImGui::PopStyleColor();
        return;
    }
    const float z = zoom();
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float w = wpx / z;
    const auto lay = bars::bar_layout(w);
    const auto max = bars::bar_max(items);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float h = bars::BAR_ROW_HEIGHT * static_cast<float>(items.size());
    ImGui::Dummy(ImVec2(wpx, h * z));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 m = ImGui::GetMousePos();
    const float mx = (m.x - o.x) / z, my = (m.y - o.y) / z;
    bars::RowsUnder under;
    if (hovered && mx >= 0 && mx <= w) under = bars::rows_under(my, items.size());

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, ImVec2(o.x + wpx, o.y + h * z), true);
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    ImFont* f = font(12.5f);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& row = items[i];
        float y0 = bars::BAR_ROW_HEIGHT * static_cast<float>(i), mid = y0 + 11.0f;
        std::string text = text_size(f, row.label).x > lay.label_limit * z
                               ? bars::cut_label(row.label, lay.char_limit)
                               : row.label;
        text_at(dl, f, P(0, mid), Anchor::LeftCenter, TEXT_DARK, text);
        float len = bars::bar_length(row.value, max, lay.bar_room);
        dl->AddRectFilled(P(lay.label_col, y0 + 4), P(lay.label_col + len, y0 + 18), ACCENT_BLUE, 4.0f * z,
                          ImDrawFlags_RoundCornersRight);
        text_at(dl, f, P(lay.label_col + len + 6, mid), Anchor::LeftCenter, TEXT_GREY, fmt_value(row.value));
        if (under.count && i >= under.first && i < under.first + under.count)
            dl->AddRectFilled(P(0, y0), P(w, y0 + bars::BAR_ROW_HEIGHT), IM_COL32(0, 0, 0, 10), 4.0f * z);
    }
    dl->PopClipRect();
    if (under.count) {
        const auto& row = items[under.first + under.count - 1];
        begin_tooltip();
        strong(row.label);
        std::string tip = fmt_tip(row.value);
        ImGui::TextUnformatted(tip.c_str());
        if (!row.detail.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
            ImGui::TextUnformatted(row.detail.c_str());
            ImGui::PopStyleColor();
        }
        end_tooltip();
    }
}

void bars(std::span<const BarRow> items, std::string_view empty)
{
    bars_fmt(
        items, empty, [](std::uint64_t v) { return std::to_string(v); },
        [](std::uint64_t v) { return std::to_string(v) + " " + i18n::tr("Geräte", "devices"); });
}

} // namespace dashboard_ui
