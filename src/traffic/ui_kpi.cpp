// Sections:
//   [SECTION] texts
//   [SECTION] colours
//   [SECTION] rate chart geometry
//   [SECTION] KPI tile
//   [SECTION] rate chart
#include "traffic/ui_kpi.h"

#include "base/i18n.h"
#include "base/text.h"
#include "base/units.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "traffic/stats.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace traffic::ui {

// [SECTION] texts

std::uint64_t whole_rate(double v)
{
    if (!(v > 0)) return 0; // negative, zero and NaN
    // 2^64 as a double: every double at or above it saturates.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

std::string rate(double bytes_per_second)
{
    return stats::bytes(whole_rate(bytes_per_second)) + "/s";
}

// [SECTION] colours

std::uint32_t from_premultiplied(int r, int g, int b, int a)
{
    a = std::clamp(a, 0, 255);
    if (a == 0) return 0;
    auto un = [a](int c) {
        return static_cast<std::uint32_t>(std::min(255, (std::clamp(c, 0, 255) * 255 + a / 2) / a));
    };
    return un(r) | (un(g) << 8) | (un(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
}

std::uint32_t at_percent(std::uint32_t opaque, int percent)
{
    auto scale = [percent](std::uint32_t c) {
        return static_cast<int>((c * static_cast<std::uint32_t>(percent) * 2 + 100) / 200);
    };
    return from_premultiplied(scale(opaque & 0xFF), scale((opaque >> 8) & 0xFF), scale((opaque >> 16) & 0xFF),
                              scale(opaque >> 24));
}

// [SECTION] rate chart geometry

float ChartGeometry::x_of(std::uint64_t t) const
{
    const double d = t > t0 ? static_cast<double>(t - t0) : 0.0;
    return x0 + (x1 - x0) * static_cast<float>(d / static_cast<double>(span));
}

float ChartGeometry::y_of(double v) const
{
    return y1 - (y1 - y0) * static_cast<float>(v / top);
}

ChartGeometry chart_geometry(float w, float h, std::span<const Sample> series,
                             std::optional<std::uint64_t> peak, bool compact)
{
    ChartGeometry g;
    if (compact) {
        g.x0 = 4, g.y0 = 14, g.x1 = w - 4, g.y1 = h - 4;
    } else {
        g.x0 = 64, g.y0 = 6, g.x1 = w - 8, g.y1 = h - 20;
    }
    std::uint64_t p = 0;
    if (peak) {
        p = *peak;
    } else {
        for (const auto& s : series) p = std::max({p, s.in, s.out});
    }
    if (p == 0) p = 1;
    g.peak = p;
    g.top = static_cast<double>(p) * 1.15;
    if (!series.empty()) {
        g.t0 = series.front().t;
        g.tn = series.back().t;
    }
    g.span = std::max(static_cast<float>(g.tn > g.t0 ? g.tn - g.t0 : 0), 1.0f);
    return g;
}

std::array<std::uint64_t, 4> grid_values(double top)
{
    std::array<std::uint64_t, 4> v{};
    for (int i = 0; i < 4; ++i) v[static_cast<std::size_t>(i)] = whole_rate(i * top / 3.0);
    return v;
}

std::array<std::string, 4> grid_labels(double top)
{
    const auto v = grid_values(top);
    std::array<std::string, 4> t;
    for (int extra = 0; extra <= 3; ++extra) {
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = units::bytes(v[i], extra) + "/s";
        bool clash = false;
        for (std::size_t i = 1; i < t.size(); ++i) clash |= v[i] != v[i - 1] && t[i] == t[i - 1];
        if (!clash) break;
    }
    return t;
}

float plot_left(float label_width, float x1)
{
    return std::max(std::min(label_width + 6.0f, x1 - 1.0f), 64.0f);
}

std::optional<std::size_t> nearest_sample(const ChartGeometry& g, std::span<const Sample> series, float px)
{
    std::optional<std::size_t> best;
    float best_d = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const float d = std::fabs(g.x_of(series[i].t) - px);
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

std::uint64_t age(std::uint64_t t, std::uint64_t tn)
{
    return tn > t ? tn - t : 0;
}

std::string time_of_day(std::uint64_t t)
{
    const std::string s = watch::fmt_time(t);
    const auto blank = s.rfind(' ');
    return blank == std::string::npos ? s : s.substr(blank + 1);
}

// [SECTION] KPI tile

namespace {

using dashboard_ui::pt;

// The longest start of `s` that, followed by "…", fits `max_w` pixels in
// font f; the text itself when it fits whole. Cut at character boundaries.
std::string fit(ImFont* f, const std::string& s, float max_w)
{
    return text::fit(s, max_w, [&](std::string_view t) { return dashboard_ui::text_size(f, t).x; });
}

} // namespace

float kpi_value_size(float width, const std::function<float(float)>& value_width)
{
    const float room = width - 30.0f;
    for (float size : KPI_VALUE_SIZES)
        if (value_width(size) <= room) return size;
    return KPI_VALUE_SIZES.back();
}

void kpi(std::string_view caption, std::string value, std::optional<std::string> sub, float width)
{
    ImGui::BeginGroup();
    dashboard_ui::card("", [&] {
        dashboard_ui::set_content_width(width - 30.0f);
        const float start = ImGui::GetCursorPosY();
        dashboard_ui::label(caption, 12.5f, dashboard_ui::TEXT_GREY);
        ImFont* big = dashboard_ui::font(26.0f, true);
        const float room = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
        const float size = kpi_value_size(width, [&](float s) {
            return dashboard_ui::text_size(dashboard_ui::font(s, true), value).x / dashboard_ui::zoom();
        });
        if (size == KPI_VALUE_SIZES.front()) {
            dashboard_ui::label(fit(big, value, room), 26.0f, dashboard_ui::TEXT_DARK, true);
        } else {
            // A smaller value stands on the baseline of the 26-point row, which
            // keeps its height: the tiles of a row stay alike.
            ImFont* small = dashboard_ui::font(size, true);
            const float row = ImGui::GetCursorPosY();
            ImGui::SetCursorPosY(row + std::max(big->Ascent - small->Ascent, 0.0f));
            dashboard_ui::label(fit(small, value, room), size, dashboard_ui::TEXT_DARK, true);
            ImGui::SetCursorPosY(row);
            ImGui::Dummy(ImVec2(0.0f, big->FontSize));
        }
        if (sub) {
            ImGui::PushFont(dashboard_ui::font(12.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, dashboard_ui::TEXT_GREY);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(sub->c_str(), sub->c_str() + sub->size());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            ImGui::PopFont();
        }
        // The content is at least 72 points high, so a row of tiles lines up.
        const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y - start;
        if (used < pt(72.0f)) ImGui::Dummy(ImVec2(0.0f, pt(72.0f) - used - ImGui::GetStyle().ItemSpacing.y));
    });
    ImGui::EndGroup();
}

// [SECTION] rate chart

namespace {

void swatch(ImU32 colour)
{
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(pt(18.0f), pt(12.0f)));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(o.x, o.y + pt(6.0f)), ImVec2(o.x + pt(18.0f), o.y + pt(6.0f)),
                                        colour, pt(2.0f));
}

void legend()
{
    swatch(dashboard_ui::ACCENT_BLUE);
    ImGui::SameLine();
    dashboard_ui::label(i18n::tr("empfangen", "received"), 12.0f, dashboard_ui::TEXT_GREY);
    ImGui::SameLine(0.0f, pt(8.0f));
    swatch(dashboard_ui::HOT_ORANGE);
    ImGui::SameLine();
    dashboard_ui::label(i18n::tr("gesendet", "sent"), 12.0f, dashboard_ui::TEXT_GREY);
    ImGui::SameLine(0.0f, pt(8.0f));
    ImGui::NewLine();
}

} // namespace

ChartResponse canvas(const char* id, float w_px, float h_px)
{
    const ImVec2 local = ImGui::GetCursorPos();
    ImGui::PushID(static_cast<int>(local.y * 8.0f) * 8191 + static_cast<int>(local.x * 8.0f));
    ImGui::InvisibleButton(id, ImVec2(std::max(w_px, 1.0f), std::max(h_px, 1.0f)));
    ImGui::PopID();
    return {ImGui::IsItemHovered(), ImGui::IsItemClicked(ImGuiMouseButton_Left)};
}

ChartResponse rate_lines_ex(std::span<const Sample> series, std::optional<std::uint64_t> peak, float height,
                            bool compact)
{
    using dashboard_ui::Anchor;
    using dashboard_ui::text_at;
    ChartResponse r;
    if (series.size() < 2) {
        dashboard_ui::label(
            i18n::tr("Daten erscheinen nach ein paar Sekunden.", "Data appears after a few seconds."),
            compact ? 11.0f : 14.0f, dashboard_ui::TEXT_GREY);
        r.hovered = ImGui::IsItemHovered();
        r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        return r;
    }
    const float z = dashboard_ui::zoom();
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float hpx = std::max(pt(height), 1.0f);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    r = canvas("##rate", wpx, hpx);

    ChartGeometry g = chart_geometry(wpx / z, hpx / z, series, peak, compact);
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    ImDrawList* dl = ImGui::GetWindowDrawList();

    if (!compact) {
        // Labels too wide for the margin (huge rates) move the plot's left
        // edge, so they stay inside the card.
        ImFont* f = dashboard_ui::font(11.0f);
        const auto values = grid_values(g.top);
        const auto labels = grid_labels(g.top);
        float widest = 0;
        for (const auto& t : labels) widest = std::max(widest, dashboard_ui::text_size(f, t).x / z);
        g.x0 = plot_left(widest, g.x1);
        dl->PushClipRect(o, ImVec2(o.x + wpx, o.y + hpx), true);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float y = g.y_of(static_cast<double>(values[i]));
            dl->AddLine(P(g.x0, y), P(g.x1, y), dashboard_ui::GRID_GREY, z);
            text_at(dl, f, P(g.x0 - 6, y), Anchor::RightCenter, dashboard_ui::TEXT_GREY, labels[i]);
        }
        const std::uint64_t span = g.tn > g.t0 ? g.tn - g.t0 : 0;
        text_at(dl, f, P(g.x0, g.y1 + 4), Anchor::LeftTop, dashboard_ui::TEXT_GREY,
                "\u2212" + std::to_string(span) + " s");
        text_at(dl, f, P(g.x1, g.y1 + 4), Anchor::RightTop, dashboard_ui::TEXT_GREY,
                i18n::tr("jetzt", "now"));
    } else {
        dl->PushClipRect(o, ImVec2(o.x + wpx, o.y + hpx), true);
        dl->AddLine(P(g.x0, g.y1), P(g.x1, g.y1), dashboard_ui::GRID_GREY, z);
        dl->AddLine(P(g.x0, g.y0), P(g.x1, g.y0), dashboard_ui::GRID_GREY, z);
        const ImVec2 at = P(g.x1, g.y0 - 2);
        ImFont* f = dashboard_ui::font(10.0f);
        const std::string peak_text = rate(static_cast<double>(g.peak));
        const ImVec2 s = dashboard_ui::text_size(f, peak_text);
        text_at(dl, f, ImVec2(at.x - s.x, at.y - s.y), Anchor::LeftTop, dashboard_ui::TEXT_GREY, peak_text);
    }

    std::vector<ImVec2> pts(series.size());
    const float thick = compact ? 1.5f : 2.0f;
    for (std::size_t i = 0; i < series.size(); ++i)
        pts[i] = P(g.x_of(series[i].t), g.y_of(static_cast<double>(series[i].in)));
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), dashboard_ui::ACCENT_BLUE, 0, thick * z);
    for (std::size_t i = 0; i < series.size(); ++i)
        pts[i] = P(g.x_of(series[i].t), g.y_of(static_cast<double>(series[i].out)));
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), dashboard_ui::HOT_ORANGE, 0, thick * z);

    const ImVec2 m = ImGui::GetMousePos();
    const float mx = (m.x - o.x) / z, my = (m.y - o.y) / z;
    const bool inside = mx >= g.x0 - 4 && mx <= g.x1 + 4 && my >= g.y0 - 4 && my <= g.y1 + 4;
    std::optional<std::size_t> pick;
    if (r.hovered && inside) pick = nearest_sample(g, series, mx);
    if (pick) {
        const Sample& s = series[*pick];
        const float x = g.x_of(s.t);
        dl->AddLine(P(x, g.y0), P(x, g.y1), dashboard_ui::TEXT_GREY, z);
        for (auto [v, c] :
             {std::pair{s.in, dashboard_ui::ACCENT_BLUE}, std::pair{s.out, dashboard_ui::HOT_ORANGE}}) {
            const ImVec2 at = P(x, g.y_of(static_cast<double>(v)));
            dl->AddCircleFilled(at, 5 * z, dashboard_ui::WHITE, 16);
            dl->AddCircleFilled(at, 4 * z, c, 16);
        }
    }
    dl->PopClipRect();

    if (pick) {
        const Sample& s = series[*pick];
        dashboard_ui::begin_tooltip();
        dashboard_ui::strong(time_of_day(s.t) + " (\u2212" + std::to_string(age(s.t, g.tn)) + " s)");
        const std::string in =
            std::string(i18n::tr("empfangen", "received")) + " " + rate(static_cast<double>(s.in));
        const std::string out =
            std::string(i18n::tr("gesendet", "sent")) + " " + rate(static_cast<double>(s.out));
        ImGui::TextUnformatted(in.c_str());
        ImGui::TextUnformatted(out.c_str());
        dashboard_ui::end_tooltip();
    }
    if (!compact) legend();
    return r;
}

} // namespace traffic::ui
