//   [SECTION] texts
//   [SECTION] controls row
//   [SECTION] timeline area
//   [SECTION] legend
#include "overview/presence_ui.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "inventory/watch.h"
#include "overview/dashboard_tab_ui.h"
#include "overview/overview.h"
#include "overview/presence.h"

namespace presence_ui {

using namespace dashboard_ui;

namespace {

constexpr ImU32 TAKEOVER_RED = palette::u32(palette::TAKEOVER_RED);
constexpr ImU32 HIGHLIGHT_FILL = palette::u32(palette::HIGHLIGHT_FILL);
constexpr ImU32 GONE_GREY = palette::u32(palette::GONE_GREY);

// A marker of events that all concern known devices is drawn at 40 %.
ImU32 faded(ImU32 c, bool full)
{
    if (full) return c;
    return (c & 0x00FFFFFFu) | (static_cast<ImU32>(std::lround(255 * 0.4)) << IM_COL32_A_SHIFT);
}

} // namespace

// [SECTION] texts

std::string duration(std::uint64_t s)
{
    if (s < 3600) return std::to_string(s / 60) + " min";
    if (s >= 172800)
        return std::to_string(s / 86400) + " " + i18n::tr("Tage", "days") + " " +
               std::to_string(s % 86400 / 3600) + " h";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu h %02llu min", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60));
    return buf;
}

void card_ui(watch::Watcher& watcher, View& view)
{
    const float z = zoom();
    const std::uint64_t now = unix_time::now();
    const std::uint64_t window = view.window ? presence::WEEK : presence::DAY;
    const std::uint64_t w0 = presence::sub0(now, window);
    const auto& inv = watcher.inventory;

    // [SECTION] controls row
    if (choice(i18n::tr("24 Stunden###pres_day", "24 hours###pres_day"), !view.window)) view.window = false;
    ImGui::SameLine();
    if (choice(i18n::tr("7 Tage###pres_week", "7 days###pres_week"), view.window)) view.window = true;
    vseparator();
    ImGui::Checkbox(
        i18n::tr("nur Geräte mit Wechseln###pres_changed", "only devices that changed###pres_changed"),
        &view.changed_only);
    if (ImGui::IsItemHovered())
        tooltip(i18n::tr("Blendet Geräte aus, die im Zeitraum durchgehend online waren (z. B. Server)",
                         "Hides devices that were online all the time (e.g. servers)"));
    if (watcher.auto_minutes == 0) {
        const char* off =
            i18n::tr("Automatischer Scan ist aus \u2013 die Zeitleiste füllt sich nur bei Scans.",
                     "Automatic scan is off \u2013 the timeline only fills when you scan.");
        const char* button = i18n::tr("Alle 5 min scannen###pres_auto", "Scan every 5 min###pres_auto");
        float w = text_size(font(12.0f), off).x;
        wrap_next(w + pt(12));
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine(0, pt(6));
        label(off, 12.0f, TEXT_GREY);
        wrap_next(ImGui::CalcTextSize(button, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2);
        if (ImGui::Button(button)) {
            watcher.auto_minutes = 5;
            watcher.save();
        }
    }
    space(6);

    // [SECTION] timeline area
    std::vector<presence::DeviceState> states;
    states.reserve(inv.devices.size());
    std::unordered_map<std::string_view, bool> known;
    known.reserve(inv.devices.size());
    for (const auto& d : inv.devices) {
        states.push_back({d.key, d.first_seen, d.last_seen, d.online});
        known.try_emplace(d.key, d.trusted);
    }
    std::vector<std::uint64_t> scans;
    scans.reserve(watcher.history.size());
    for (const auto& s : watcher.history) scans.push_back(s.ts);
    const auto model = presence::build(states, scans, inv.events, now, window, watcher.auto_minutes);
    const auto shown = presence::shown_rows(model.rows, view.changed_only, view.show_all);

    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float rw = wpx / z;
    const float rh = 118.0f + 20.0f * static_cast<float>(shown.rows.size());
    const float L = 190.0f, A = rw - 8.0f, Wp = A - L, P = 18.0f, Y = 118.0f;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##timeline", ImVec2(wpx, rh * z));
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const ImVec2 m = ImGui::GetMousePos();
    const float mx = (m.x - o.x) / z, my = (m.y - o.y) / z;
    auto Pt = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    auto X = [&](std::uint64_t t) { return presence::x_of(t, w0, window, L, Wp); };
    auto lane_y = [&](presence::Lane l) { return P + 18.0f * static_cast<float>(l) + 9.0f; };

    const auto bins = presence::bins(inv.events, w0, now, window, Wp, [&](std::string_view key) {
        auto it = known.find(key);
        return it != known.end() && it->second;
    });
    std::vector<std::array<float, 2>> centres;
    centres.reserve(bins.size());
    for (const auto& b : bins) centres.push_back({X(b.mid), lane_y(b.lane)});
    std::optional<std::size_t> hit;
    if (hovered) hit = presence::marker_at(centres, mx, my);

    if (clicked) {
        if (hit) {
            std::vector<std::string> keys;
            for (auto i : bins[*hit].events) keys.push_back(inv.events[i].key);
            if (keys == view.highlight)
                view.highlight.clear();
            else
                view.highlight = std::move(keys);
        } else {
            view.highlight.clear();
        }
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, Pt(rw, rh), true);

    // Not-measured bands, neighbours closer than a pixel merged into one.
    std::vector<std::array<float, 2>> bands;
    bands.reserve(model.gaps.size());
    for (const auto& g : model.gaps) bands.push_back({X(g.first), X(g.second)});
    for (const auto& b : overview::merge_bands(bands, 1.0f / z))
        hatch_band(dl, o.x + b[0] * z, o.x + b[1] * z, o.y + P * z, o.y + rh * z);

    ImFont* f11 = font(11.0f);
    ImFont* f12 = font(12.0f);
    for (auto t : presence::ticks(w0, now, view.window)) {
        float x = X(t);
        if (x > A - 40) break;
        dl->AddLine(Pt(x, P), Pt(x, rh), GRID_GREY, z);
        text_at(dl, f11, Pt(x, 2), Anchor::CenterTop, TEXT_GREY, presence::tick_label(t, view.window));
    }
    text_at(dl, f11, Pt(A, 2), Anchor::RightTop, TEXT_GREY, i18n::tr("jetzt", "now"));

    std::array<bool, presence::LANES> lane_used{};
    for (const auto& b : bins) lane_used[static_cast<std::size_t>(b.lane)] = true;
    for (int l = 0; l < presence::LANES; ++l) {
        auto lane = static_cast<presence::Lane>(l);
        bool red = lane == presence::Lane::Takeover && lane_used[static_cast<std::size_t>(l)];
        text_at(dl, f12, Pt(4, lane_y(lane)), Anchor::LeftCenter, red ? TAKEOVER_RED : TEXT_GREY,
                presence::lane_label(lane));
        if (!lane_used[static_cast<std::size_t>(l)])
            text_at(dl, f12, Pt(L + 6, lane_y(lane)), Anchor::LeftCenter, TEXT_GREY, "\u2013");
    }

    ImFont* f105 = font(10.5f);
    // Each marker's neighbours in its lane, for placing the counts: the
    // previous marker's right edge and the next one's left edge.
    auto radius = [&](std::size_t i) { return bins[i].events.size() >= 2 ? 7.0f : 4.5f; };
    std::vector<std::optional<float>> prev_right(bins.size()), next_left(bins.size());
    {
        std::vector<std::size_t> by_x(bins.size());
        for (std::size_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
        std::stable_sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) {
            if (bins[a].lane != bins[b].lane) return bins[a].lane < bins[b].lane;
            return centres[a][0] < centres[b][0];
        });
        for (std::size_t k = 1; k < by_x.size(); ++k) {
            const std::size_t a = by_x[k - 1], b = by_x[k];
            if (bins[a].lane != bins[b].lane) continue;
            prev_right[b] = centres[a][0] + radius(a);
            next_left[a] = centres[b][0] - radius(b);
        }
    }
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const auto& b = bins[i];
        const bool many = b.events.size() >= 2;
        const float r = many ? 7.0f : 4.5f;
        const float x = centres[i][0], y = centres[i][1];
        switch (b.lane) {
        case presence::Lane::Takeover:
            dl->AddQuadFilled(Pt(x, y - r - 1), Pt(x + r + 1, y), Pt(x, y + r + 1), Pt(x - r - 1, y),
                              faded(TAKEOVER_RED, b.has_unknown));
            break;
        case presence::Lane::New:
            dl->AddCircleFilled(Pt(x, y), r * z, faded(HOT_ORANGE, b.has_unknown));
            break;
        case presence::Lane::Ports:
            dl->AddRectFilled(Pt(x - 0.9f * r, y - 0.9f * r), Pt(x + 0.9f * r, y + 0.9f * r),
                              faded(HOT_ORANGE, b.has_unknown), 2.0f * z);
            break;
        case presence::Lane::Changed:
            dl->AddCircleFilled(Pt(x, y), r * z, faded(ACCENT_BLUE, b.has_unknown));
            break;
        case presence::Lane::GoneBack: {
            float hw = many ? 2.5f : 1.5f;
            dl->AddRectFilled(Pt(x - hw, y - 1.1f * r), Pt(x + hw, y + 1.1f * r),
                              faded(GONE_GREY, b.has_unknown), 1.0f * z);
            break;
        }
        }
        if (many) {
            const std::string n = std::to_string(b.events.size());
            switch (presence::count_side(x, text_size(f105, n).x / z, rw, prev_right[i], next_left[i])) {
            case presence::CountSide::Left:
                text_at(dl, f105, Pt(x - 9, y), Anchor::RightCenter, TEXT_GREY, n);
                break;
            case presence::CountSide::Right:
                text_at(dl, f105, Pt(x + 9, y), Anchor::LeftCenter, TEXT_GREY, n);
                break;
            case presence::CountSide::None:
                break;
            }
        }
    }

    dl->AddLine(Pt(0, Y - 5), Pt(A, Y - 5), GRID_GREY, z);
    for (std::size_t j = 0; j < shown.rows.size(); ++j) {
        const auto& row = model.rows[shown.rows[j]];
        const float top = Y + 20.0f * static_cast<float>(j), c = top + 10.0f;
        bool lit = std::find(view.highlight.begin(), view.highlight.end(), row.key) != view.highlight.end();
        if (lit)
            dl->AddRectFilled(Pt(0, top), Pt(A, top + 20), HIGHLIGHT_FILL);
        else if (j % 2 == 1)
            dl->AddRectFilled(Pt(0, top), Pt(L - 6, top + 20), ROW_BAND);
        text_at(dl, f12, Pt(4, c), Anchor::LeftCenter, row.online ? TEXT_DARK : TEXT_GREY,
                presence::row_name(inv.name(row.key)));
        dl->AddLine(Pt(L, c), Pt(A, c), GRID_GREY, z);
        for (const auto& [s, e] : row.spans)
            dl->AddRectFilled(Pt(X(s), c - 5), Pt(std::max(X(e), X(s) + 2), c + 5), ACCENT_BLUE, 3.0f * z);
        if (row.new_since) {
            dl->AddCircleFilled(Pt(X(*row.new_since), c), 4.5f * z, HOT_ORANGE);
            dl->AddCircle(Pt(X(*row.new_since), c), 4.5f * z, WHITE, 0, 1.5f * z);
        }
    }
    if (shown.rows.empty())
        text_at(dl, f12, Pt(L + 6, Y + 4), Anchor::LeftTop, TEXT_GREY,
                i18n::tr("Im Zeitraum war kein Gerät online gemessen.",
                         "No device was measured online in this period."));
    dl->PopClipRect();

    if (hit) {
        const auto& b = bins[*hit];
        begin_tooltip();
        strong(std::string(presence::lane_label(b.lane)) + " \u00b7 " + std::to_string(b.events.size()));
        for (std::size_t k = 0; k < b.events.size() && k < 10; ++k) {
            const auto& e = inv.events[b.events[k]];
            std::string line = watch::fmt_time(e.ts) + "  " + inv.describe(e);
            ImGui::TextUnformatted(line.c_str());
        }
        if (b.events.size() > 10) {
            std::string more = "+" + std::to_string(b.events.size() - 10) + " " + i18n::tr("weitere", "more");
            ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
            ImGui::TextUnformatted(more.c_str());
            ImGui::PopStyleColor();
        }
        label(i18n::tr("Klicken: betroffene Geräte unten hervorheben", "Click: highlight the devices below"),
              11.0f, TEXT_GREY);
        end_tooltip();
    } else if (hovered && my >= Y) {
        auto idx = static_cast<std::size_t>((my - Y) / 20.0f);
        if (idx < shown.rows.size()) {
            const auto& row = model.rows[shown.rows[idx]];
            float frac = std::clamp((mx - L) / std::max(Wp, 1e-6f), 0.0f, 1.0f);
            std::uint64_t t = w0 + static_cast<std::uint64_t>(std::floor(frac * static_cast<float>(window)));
            begin_tooltip();
            strong(inv.name(row.key));
            if (const auto* d = inv.find(row.key)) {
                std::string line =
                    ip_text::dotted(d->ip) + " \u00b7 " + (d->mac ? *d->mac : std::string("\u2013"));
                ImGui::TextUnformatted(line.c_str());
            }
            if (mx >= L) {
                if (const auto* s = presence::span_near(row.spans, t, window / 200)) {
                    std::string end = s->second >= presence::sub0(now, 60) && row.online
                                          ? std::string(i18n::tr("jetzt", "now"))
                                          : watch::fmt_time(s->second);
                    std::string line = "online " + watch::fmt_time(s->first) + " \u2013 " + end + "  (" +
                                       duration(s->second - s->first) + ")";
                    ImGui::TextUnformatted(line.c_str());
                } else {
                    std::string line =
                        presence::in_gap(model.gaps, t)
                            ? std::string(i18n::tr("keine Messung (kein Scan)", "not measured (no scan)"))
                            : std::string(i18n::tr("offline um", "offline at")) + " " + watch::fmt_time(t);
                    ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
                    ImGui::TextUnformatted(line.c_str());
                    ImGui::PopStyleColor();
                }
                if (row.new_since) {
                    std::string line = std::string(i18n::tr("neu seit", "new since")) + " " +
                                       watch::fmt_time(*row.new_since);
                    ImGui::TextUnformatted(line.c_str());
                }
            }
            end_tooltip();
        }
    }

    // [SECTION] legend
    space(6);
    ImFont* lf = font(12.0f);
    auto item = [&](bool first, const char* text, auto&& paint) {
        float w = pt(18) + ImGui::GetStyle().ItemSpacing.x + text_size(lf, text).x;
        if (!first) wrap_next(w);
        ImVec2 so = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(pt(18), pt(12)));
        paint(so);
        ImGui::SameLine();
        label(text, 12.0f, TEXT_GREY);
        ImGui::SameLine(0, 0);
        ImGui::Dummy(ImVec2(pt(8), 0));
    };
    item(true, "online", [&](ImVec2 so) {
        dl->AddRectFilled(ImVec2(so.x, so.y + z), ImVec2(so.x + 18 * z, so.y + 11 * z), ACCENT_BLUE,
                          3.0f * z);
    });
    item(false, i18n::tr("zum ersten Mal gesehen", "seen for the first time"),
         [&](ImVec2 so) { dl->AddCircleFilled(ImVec2(so.x + 9 * z, so.y + 6 * z), 4.5f * z, HOT_ORANGE); });
    item(false, i18n::tr("keine Messung (App zu oder kein Scan)", "not measured (app closed or no scan)"),
         [&](ImVec2 so) { hatch_band(dl, so.x, so.x + 18 * z, so.y, so.y + 12 * z); });
    if (shown.hidden > 0) {
        std::string text = view.show_all
                               ? std::string(i18n::tr("weniger zeigen", "show fewer"))
                               : std::string(i18n::tr("alle zeigen", "show all")) + " (" +
                                     std::to_string(shown.hidden) + " " + i18n::tr("weitere", "more") + ")";
        text += "###pres_all";
        wrap_next(ImGui::CalcTextSize(text.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2);
        if (ImGui::Button(text.c_str())) view.show_all = !view.show_all;
    }
}

} // namespace presence_ui
