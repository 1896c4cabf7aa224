// The upper part of the settings page: language, text size, scan settings.
#include "scanner/scan.h"

#include "app/app_rules.h"
#include "app/ui_scale.h"
#include "base/data_dir.h"
#include "base/i18n.h"
#include "kit/style_ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace scan {

using style_ui::pt;

namespace {

void gap(float points)
{
    ImGui::Dummy(ImVec2(0, pt(points)));
}

// A number field: drag by 0.25 per point, click to type; always kept in range.
template <class T> void number(const char* id, T& value, T lo, T hi)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    const ImGuiDataType type = sizeof(T) == 8 ? ImGuiDataType_U64 : ImGuiDataType_U32;
    ImGui::SetNextItemWidth(pt(120.0f));
    ImGui::DragScalar(id, type, &value, 0.25f, &lo, &hi, nullptr, ImGuiSliderFlags_AlwaysClamp);
    if (value < lo) value = lo;
    if (value > hi) value = hi;
}

} // namespace

void Scanner::settings_ui()
{
    style_ui::text(style_ui::Font::Heading, i18n::tr("Einstellungen", "Settings"));

    // Language.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Sprache / Language");
    ImGui::SameLine();
    const bool english = i18n::english();
    i18n::Lang choice = english ? i18n::Lang::En : i18n::Lang::De;
    ImGui::SetNextItemWidth(pt(140.0f));
    if (ImGui::BeginCombo("##language", english ? "English" : "Deutsch")) {
        if (ImGui::Selectable("Deutsch", !english)) choice = i18n::Lang::De;
        if (ImGui::Selectable("English", english)) choice = i18n::Lang::En;
        ImGui::EndCombo();
    }
    if (choice != (english ? i18n::Lang::En : i18n::Lang::De)) {
        (void)i18n::choose(choice); // a refused write shows in the line below
        message.reset();            // no status text of the old language stays
    }

    // Text size: the preset nearest to the zoom is highlighted; only a click
    // changes (and saves) the size, so a saved size that is no preset stays.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::tr("Schriftgröße", "Text size"));
    const float z = style_ui::zoom();
    const std::size_t shown = app::nearest_preset(z);
    for (std::size_t i = 0; i < app::PRESETS.size(); ++i) {
        const app::Preset& p = app::PRESETS[i];
        ImGui::SameLine();
        const std::string label = std::string(i18n::tr(p.de, p.en)) + "###preset" + std::to_string(i);
        const ImVec2 size(ImGui::CalcTextSize(i18n::tr(p.de, p.en)).x + pt(12.0f), 0);
        if (ImGui::Selectable(label.c_str(), i == shown, 0, size) && std::fabs(p.factor - z) > 0.001f) {
            style_ui::set_zoom(p.factor);
            (void)ui_scale::save(p.factor);
        }
    }
    // The data folder's last refused or failed write (language, text size, port
    // list, statistics), until a later write succeeds.
    if (const auto err = data_dir::last_error().get())
        style_ui::text(style_ui::Font::Small,
                       std::string(i18n::tr("Nicht gespeichert: ", "Not saved: ")) + *err,
                       style_ui::ERROR_RED);
    gap(6);

    // Scan settings: label and control, 20 points between the columns and 8
    // between the rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, pt(10.0f, 4.0f));
    if (ImGui::BeginTable("##scan_settings", 2, ImGuiTableFlags_SizingFixedFit)) {
        auto label = [](const char* de, const char* en) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(i18n::tr(de, en));
            ImGui::TableNextColumn();
        };
        label("Max. gleichzeitige Threads", "Max. parallel threads");
        number<std::uint64_t>("##max_threads", cfg.max_threads, 1, 256);
        label("Verzögerung zwischen Threads (ms)", "Delay between threads (ms)");
        number<std::uint64_t>("##delay_ms", cfg.delay_ms, 0, 1000);
        label("Ping-Anzahl", "Ping count");
        number<std::uint32_t>("##ping_count", cfg.ping_count, 1, 10);
        label("Ping-Timeout (ms)", "Ping timeout (ms)");
        number<std::uint64_t>("##ping_timeout", cfg.ping_timeout_ms, 100, 10000);
        label("Port-Timeout (ms)", "Port timeout (ms)");
        number<std::uint64_t>("##port_timeout", cfg.port_timeout_ms, 50, 10000);
        label("Min. Port-Timeout (ms)", "Min. port timeout (ms)");
        number<std::uint64_t>("##min_port_timeout", cfg.min_port_timeout_ms, 10, 5000);
        label("Ports", "Ports");
        ImGui::SetNextItemWidth(pt(240.0f));
        ImGui::InputText("##ports_setting", &cfg.ports);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    ImGui::Checkbox(
        i18n::tr("Port-Timeout an Ping-Zeit anpassen###adapt", "Adapt port timeout to ping time###adapt"),
        &cfg.adapt_timeout);
    ImGui::Checkbox(i18n::tr("Auch nicht antwortende Hosts scannen###silent",
                             "Also scan hosts that do not answer###silent"),
                    &cfg.scan_silent);
    ImGui::Checkbox(i18n::tr("Broadcast-Adressen (.0 / .255) überspringen###bcast",
                             "Skip broadcast addresses (.0 / .255)###bcast"),
                    &cfg.skip_broadcast);
}

} // namespace scan
