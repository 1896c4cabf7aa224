// The about page.
#include "app/legal.h"

#include "base/i18n.h"
#include "kit/style_ui.h"
#include "platform/open.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>

namespace legal {

using style_ui::pt;

namespace {

void gap(float points)
{
    ImGui::Dummy(ImVec2(0, pt(points)));
}

// Wrapped only at blanks: "z.\u00A0B." and "§§\u00A0202a" are joined by
// no-break spaces and never split across lines.
void paragraph(const char* text)
{
    style_ui::paragraph(text);
}

void strong(const char* text)
{
    ImGui::PushFont(style_ui::font(style_ui::Font::Strong));
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

} // namespace

void about_ui(const window::Texture& logo)
{
    const float width = std::min(ImGui::GetContentRegionAvail().x, pt(720.0f));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    gap(10);

    if (logo.id != 0 && logo.height > 0) {
        const float h = pt(40.0f);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo.id)),
                     ImVec2(h * static_cast<float>(logo.width) / static_cast<float>(logo.height), h));
        ImGui::SameLine();
    }
    ImGui::BeginGroup();
    style_ui::text(style_ui::Font::Heading, PRODUCT);
    ImGui::Text("Version %s", VERSION);
    ImGui::EndGroup();

    if (style_ui::hyperlink(SITE)) (void)platform::open_url_or_file(SITE_URL);
    gap(10);
    paragraph(i18n::tr("© 2026 Vantorra Software. Alle Rechte vorbehalten.",
                       "© 2026 Vantorra Software. All rights reserved."));
    gap(6);
    strong(i18n::tr("Haftungsausschluss", "Disclaimer"));
    paragraph(
        i18n::tr("Die Software wird kostenlos und ohne Gewährleistung bereitgestellt. Soweit gesetzlich "
                 "zulässig, haftet Vantorra Software nicht für Schäden durch die Nutzung der Software, etwa "
                 "Datenverlust, Netzwerkstörungen oder fehlerhafte Scan-Ergebnisse.",
                 "The software is provided free of charge and without warranty. To the extent permitted by "
                 "law, Vantorra Software is not liable for damage caused by the use of the software, such as "
                 "data loss, network disruption or incorrect scan results."));
    gap(6);
    strong(i18n::tr("Zulässige Nutzung", "Permitted use"));
    paragraph(i18n::tr(
        "Scannen Sie nur eigene Netze oder Netze, für die Ihnen eine Erlaubnis vorliegt. Unbefugtes Scannen "
        "kann "
        "strafbar sein, z.\u00A0B. nach dem Cybercrimes Act 2020 (Südafrika), §§\u00A0202a–202c StGB "
        "(Deutschland), "
        "dem "
        "Computer Misuse Act (UK) oder dem CFAA (USA).",
        "Only scan your own networks or networks you have permission to scan. Unauthorised scanning may be a "
        "criminal offence, e.g. under the Cybercrimes Act 2020 (South Africa), §§\u00A0202a–202c StGB "
        "(Germany), "
        "the "
        "Computer Misuse Act (UK) or the CFAA (USA)."));
    gap(4);
    paragraph(i18n::tr("Q7 Ombrix sendet keine Daten an Vantorra oder Dritte.",
                       "Q7 Ombrix does not send any data to Vantorra or third parties."));
    gap(6);

    bool first = true;
    for (const Document& d : DOCUMENTS) {
        const auto path = document_path(d.file);
        if (!path) continue;
        if (!first) ImGui::SameLine();
        first = false;
        ImGui::PushID(d.file);
        if (ImGui::Button(i18n::tr(d.de, d.en))) (void)platform::open_url_or_file(path->string());
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
}

} // namespace legal
