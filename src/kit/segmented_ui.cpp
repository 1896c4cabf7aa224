#include "kit/segmented_ui.h"

#include "kit/style_ui.h"

#include <algorithm>

namespace segmented_ui {

using style_ui::pt;

Layout layout(const std::vector<float>& text_w, float pad, float min_w, float gap, float avail)
{
    Layout out;
    const std::size_t n = text_w.size();
    out.widths.resize(n);
    out.row.assign(n, 0);
    if (n == 0) return out;
    const float gaps = gap * static_cast<float>(n - 1);
    float natural = 0.0f, tight = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        natural += std::max(min_w, text_w[i] + pad * 2.0f);
        tight += text_w[i] + pad * 2.0f;
    }
    if (natural + gaps <= avail) {
        for (std::size_t i = 0; i < n; ++i) out.widths[i] = std::max(min_w, text_w[i] + pad * 2.0f);
        return out;
    }
    if (tight + gaps <= avail) {
        // Between the texts' own widths and the natural ones, in proportion.
        const float f = natural > tight ? (avail - gaps - tight) / (natural - tight) : 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float own = text_w[i] + pad * 2.0f;
            out.widths[i] = own + f * (std::max(min_w, own) - own);
        }
        return out;
    }
    // Wrapped: each row as many entries as fit, each at its text's width.
    float x = 0.0f;
    int row = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = text_w[i] + pad * 2.0f;
        if (x > 0.0f && x + w > avail) {
            ++row;
            x = 0.0f;
        }
        out.widths[i] = w;
        out.row[i] = row;
        x += w + gap;
    }
    out.rows = row + 1;
    return out;
}

namespace {

struct Metrics {
    float margin, gap, h;
    Layout layout;
};

Metrics measure(const std::vector<std::string>& labels, float avail)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    Metrics m;
    m.margin = pt(2.0f);
    m.gap = pt(2.0f);
    m.h = std::max(pt(HEIGHT), ImGui::GetFontSize() + style.FramePadding.y * 2.0f);
    std::vector<float> text_w;
    text_w.reserve(labels.size());
    for (const std::string& l : labels) text_w.push_back(ImGui::CalcTextSize(l.c_str()).x);
    m.layout = layout(text_w, style.FramePadding.x, pt(MIN_WIDTH), m.gap, avail - m.margin * 2.0f);
    return m;
}

} // namespace

float height(const std::vector<std::string>& labels, float avail)
{
    const Metrics m = measure(labels, avail);
    const auto rows = static_cast<float>(m.layout.rows);
    return rows * m.h + (rows - 1.0f) * m.gap + m.margin * 2.0f;
}

int draw(const std::vector<std::string>& labels, int chosen, float avail)
{
    if (avail < 0.0f) avail = ImGui::GetContentRegionAvail().x;
    const Metrics m = measure(labels, avail);
    const Layout& lay = m.layout;

    // The frame spans the widest row.
    std::vector<float> row_w(static_cast<std::size_t>(lay.rows), 0.0f);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        float& w = row_w[static_cast<std::size_t>(lay.row[i])];
        w += (w > 0.0f ? m.gap : 0.0f) + lay.widths[i];
    }
    const float total = row_w.empty() ? 0.0f : *std::max_element(row_w.begin(), row_w.end());
    const auto rows = static_cast<float>(lay.rows);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 frame_max(origin.x + total + m.margin * 2.0f,
                           origin.y + rows * m.h + (rows - 1.0f) * m.gap + m.margin * 2.0f);
    dl->AddRectFilled(origin, frame_max, FRAME_FILL, pt(7.0f));

    int clicked = -1;
    float x = origin.x + m.margin;
    int row = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (lay.row[i] != row) {
            row = lay.row[i];
            x = origin.x + m.margin;
        }
        const ImVec2 a(x, origin.y + m.margin + static_cast<float>(row) * (m.h + m.gap));
        const ImVec2 b(x + lay.widths[i], a.y + m.h);
        ImGui::SetCursorScreenPos(a);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("seg", ImVec2(lay.widths[i], m.h))) clicked = static_cast<int>(i);
        ImGui::PopID();
        if (static_cast<int>(i) == chosen) dl->AddRectFilled(a, b, CHOSEN_FILL, pt(5.0f));
        const ImVec2 ts = ImGui::CalcTextSize(labels[i].c_str());
        dl->AddText(ImVec2(a.x + (lay.widths[i] - ts.x) * 0.5f, a.y + (m.h - ts.y) * 0.5f), LABEL,
                    labels[i].c_str());
        x += lay.widths[i] + m.gap;
    }
    // Leave the cursor after the whole frame, as one item.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(frame_max.x - origin.x, frame_max.y - origin.y));
    return clicked;
}

} // namespace segmented_ui
