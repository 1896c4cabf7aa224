// The network tools tab: the tool list on the left, the chosen tool's form
// and the buttons row at the top, the output pane filling the rest.
//
//   [SECTION] forms      one drawing function per tool
//   [SECTION] table      the seven tools: titles, second lines, forms
//   [SECTION] tab        the list, the top panel, the buttons row
//   [SECTION] output     the pane: an incremental copy drawn clipped
//
// GUI thread only. The tab reads `running` once per frame and locks the
// output only inside OutputView::sync (to copy the visible lines), Copy and Clear.
#include "tools/tools_ui.h"
#include "tools/tools.h"

#include "base/i18n.h"
#include "base/text.h"
#include "kit/emoji_ui.h"
#include "kit/style_ui.h"
#include "kit/window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <chrono>
#include <cmath>

namespace tools {

using style_ui::pt;

namespace {

constexpr ImU32 WARNING = IM_COL32(170, 100, 0, 255);
constexpr ImU32 REFUSED = IM_COL32(200, 60, 60, 255);
// Text fields without a width of their own.
constexpr float DEFAULT_FIELD = 200.0f;

// One row of form items that wraps to the next line when an item would not
// fit; `width` is the item's width in pixels.
class Row {
public:
    void item(float width)
    {
        if (!first_) {
            const float spacing = ImGui::GetStyle().ItemSpacing.x;
            const float x = ImGui::GetItemRectMax().x + spacing;
            const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
            if (fits(x, width, right)) ImGui::SameLine();
        }
        first_ = false;
    }

private:
    bool first_ = true;
};

float text_width(const char* s)
{
    return ImGui::CalcTextSize(s, nullptr, true).x;
}

float button_width(const char* s)
{
    return text_width(s) + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void label(Row& row, const char* s)
{
    row.item(text_width(s));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(s);
}

void field(Row& row, const char* id, std::string& value, float width_pt, const char* hint = nullptr)
{
    const float w = pt(width_pt > 0 ? width_pt : DEFAULT_FIELD);
    row.item(w);
    ImGui::SetNextItemWidth(w);
    if (hint != nullptr)
        ImGui::InputTextWithHint(id, hint, &value);
    else
        ImGui::InputText(id, &value);
}

// A combo box of entries; `enabled(i)` false shows an entry that cannot be chosen.
void combo(Row& row, const char* id, std::size_t& value, const std::vector<std::string>& entries,
           float width_pt, const std::function<bool(std::size_t)>& enabled = nullptr)
{
    const float w = pt(width_pt);
    row.item(w);
    ImGui::SetNextItemWidth(w);
    if (value >= entries.size()) value = 0;
    if (ImGui::BeginCombo(id, entries[value].c_str())) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool on = !enabled || enabled(i);
            const ImGuiSelectableFlags flags = on ? 0 : ImGuiSelectableFlags_Disabled;
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(entries[i].c_str(), i == value, flags) && on) value = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

// The action button, drawn only while no job runs. With a reason the button
// cannot be pressed and the reason stands beside it, or, when it does not
// fit there, on lines of its own wrapped at the right edge. True on a click.
bool action(Row& row, const char* label_text, bool running, const std::string* why)
{
    if (running) return false;
    row.item(button_width(label_text));
    ImGui::BeginDisabled(why != nullptr);
    const bool clicked = ImGui::Button(label_text);
    ImGui::EndDisabled();
    if (why) {
        row.item(text_width(why->c_str()));
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, REFUSED);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(why->c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    return clicked && !why;
}

// [SECTION] forms

void scan_form(Tools& t, bool running)
{
    const std::optional<std::string> why = t.blocked();
    Row row;
    label(row, i18n::tr("Ziel:", "Target:"));
    field(row, "##target", t.target, 0);
    label(row, "Ports:");
    field(row, "##ports", t.ports, 100);
    const bool nmap = has_nmap();
    combo(row, "##nm", t.scan_mode,
          {i18n::tr("Eingebaut (schnell)", "Built-in (fast)"),
           i18n::tr("nmap: Schnell (-F)", "nmap: Fast (-F)"),
           i18n::tr("nmap: Dienste+Versionen (-sV)", "nmap: Services+versions (-sV)"),
           i18n::tr("nmap: Betriebssystem (-O, Admin)", "nmap: Operating system (-O, admin)")},
          250, [&](std::size_t i) { return i == 0 || nmap; });
    if (!nmap) t.scan_mode = 0;
    if (action(row, i18n::tr("▶ Scannen###act", "▶ Scan###act"), running, why ? &*why : nullptr)) t.act();
    if (!nmap)
        ImGui::TextDisabled("%s", i18n::tr("(nmap nicht installiert – eingebauter Scan verfügbar)",
                                           "(nmap not installed – built-in scan available)"));
}

void connections_form(Tools& t, bool running)
{
    Row row;
    combo(row, "##ns", t.conn_mode,
          {i18n::tr("Offene Verbindungen (TCP)", "Open connections (TCP)"),
           i18n::tr("Lauschende Ports + Programme", "Listening ports + programs"),
           i18n::tr("Routing-Tabelle", "Routing table"),
           i18n::tr("Schnittstellen-Statistik", "Interface statistics")},
          230);
    if (action(row, i18n::tr("▶ Anzeigen###act", "▶ Show###act"), running, nullptr)) t.act();
}

void trace_form(Tools& t, bool running)
{
    const std::optional<std::string> why = t.blocked();
    Row row;
    label(row, i18n::tr("Ziel:", "Target:"));
    field(row, "##target", t.target, 0);
    if (action(row, i18n::tr("▶ Route verfolgen###act", "▶ Trace route###act"), running,
               why ? &*why : nullptr))
        t.act();
}

void dns_form(Tools& t, bool running)
{
    const std::optional<std::string> why = t.blocked();
    Row row;
    label(row, "Name/IP:");
    field(row, "##target", t.target, 0);
    std::vector<std::string> types(std::begin(DNS_TYPES), std::end(DNS_TYPES));
    combo(row, "##dt", t.dns_type, types, 90);
    label(row, i18n::tr("DNS-Server (optional):", "DNS server (optional):"));
    field(row, "##dns_server", t.dns_server, 110);
    if (action(row, i18n::tr("▶ Abfragen###act", "▶ Look up###act"), running, why ? &*why : nullptr)) t.act();
}

void capture_form(Tools& t, bool running)
{
    const std::optional<std::string> why = t.blocked();
    Row row;
    label(row, i18n::tr("Schnittstelle:", "Interface:"));
    field(row, "##iface", t.iface, 60);
    label(row, "Filter:");
    field(row, "##filter", t.filter, 200,
          i18n::tr("z.B. port 443 oder host 1.2.3.4", "e.g. port 443 or host 1.2.3.4"));
    label(row, i18n::tr("Pakete:", "Packets:"));
    row.item(pt(80));
    ImGui::SetNextItemWidth(pt(80));
    const std::uint32_t lo = 1, hi = 100000;
    ImGui::DragScalar("##packets", ImGuiDataType_U32, &t.packets, 1.0f, &lo, &hi, "%u",
                      ImGuiSliderFlags_AlwaysClamp);
    const char* save =
        i18n::tr("Als Datei speichern & in Wireshark öffnen", "Save to file & open in Wireshark");
    row.item(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(save));
    ImGui::Checkbox(save, &t.save_pcap);
    if (action(row, i18n::tr("▶ Mitschneiden (Admin)###act", "▶ Capture (admin)###act"), running,
               why ? &*why : nullptr))
        t.act();
    if (!running) {
        const char* open = i18n::tr("Wireshark öffnen###ws", "Open Wireshark###ws");
        row.item(button_width(open));
        if (ImGui::Button(open)) t.open_wireshark();
    }
}

void connect_form(Tools& t, bool running)
{
    const std::optional<std::string> why = t.blocked();
    Row row;
    const char* listen = i18n::tr("Lauschen (Server)", "Listen (server)");
    row.item(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(listen));
    ImGui::Checkbox(listen, &t.listen);
    if (!t.listen) {
        label(row, "Host:");
        field(row, "##target", t.target, 0);
    }
    label(row, "Port:");
    field(row, "##nc_port", t.nc_port, 60);
    if (!t.listen) {
        label(row, i18n::tr("Senden:", "Send:"));
        field(row, "##nc_send", t.nc_send, 220);
    }
    if (action(row, i18n::tr("▶ Los###act", "▶ Go###act"), running, why ? &*why : nullptr) &&
        !t.running->load())
        t.act();
}

void firewall_form(Tools& t, bool running)
{
    Row row;
    label(row, i18n::tr("Zeigt die aktiven Firewall-Regeln an (nur lesen).",
                        "Shows the active firewall rules (read only)."));
    if (action(row, i18n::tr("▶ Regeln anzeigen (Admin)###act", "▶ Show rules (admin)###act"), running,
               nullptr))
        t.act();
}

// [SECTION] table

struct ToolEntry {
    const char* de;
    const char* en;
    const char* second_de;
    const char* second_en;
    void (*form)(Tools&, bool);
};

const ToolEntry TOOLS[TOOL_COUNT] = {
    {"🔌 Port-Scan", "🔌 Port scan", "wie nmap", "like nmap", scan_form},
    {"📋 Verbindungen", "📋 Connections", "wie netstat", "like netstat", connections_form},
    {"🗺 Route verfolgen", "🗺 Trace route", "traceroute", "traceroute", trace_form},
    {"📖 DNS-Abfrage", "📖 DNS lookup", "nslookup", "nslookup", dns_form},
    {"📡 Pakete mitschneiden", "📡 Capture packets", "tcpdump / Wireshark", "tcpdump / Wireshark",
     capture_form},
    {"💬 Verbindung testen", "💬 Test connection", "ncat", "ncat", connect_form},
    {"🔥 Firewall-Regeln", "🔥 Firewall rules", "pf / nftables", "pf / nftables", firewall_form},
};

// [SECTION] tab

void tool_list(std::uint8_t& tool)
{
    ImGui::Dummy(ImVec2(0, pt(6.0f)));
    for (std::size_t i = 0; i < TOOL_COUNT; ++i) {
        const ToolEntry& e = TOOLS[i];
        const std::string title = i18n::tr(e.de, e.en);
        const std::string second = std::string("   ") + i18n::tr(e.second_de, e.second_en);
        const float line = ImGui::GetTextLineHeight();
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The selectable carries the click; the title goes over it so its
        // emoji is drawn in colour (characters above U+FFFF).
        if (ImGui::Selectable("##tool", tool == i, 0,
                              ImVec2(0, line * 2.0f + ImGui::GetStyle().ItemSpacing.y)))
            tool = static_cast<std::uint8_t>(i);
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(at);
        emoji_ui::text(title);
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + line + ImGui::GetStyle().ItemSpacing.y));
        ImGui::TextUnformatted(second.c_str());
        ImGui::SetCursorScreenPos(after);
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0, pt(2.0f) - ImGui::GetStyle().ItemSpacing.y));
    }
}

// A small turning arc while a job runs.
void spinner()
{
    const float r = ImGui::GetTextLineHeight() * 0.4f;
    ImGui::AlignTextToFramePadding();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    ImGui::Dummy(ImVec2(r * 2.0f + 2.0f, h));
    const ImVec2 c(p.x + r + 1.0f, p.y + h * 0.5f);
    const float start = spinner_angle(ImGui::GetTime());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, start, start + 4.5f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

void buttons_row(Tools& t, bool running)
{
    if (running) {
        if (ImGui::Button(i18n::tr("■ Stopp###stop", "■ Stop###stop"))) t.stop();
        ImGui::SameLine();
    }
    if (ImGui::Button(i18n::tr("Ausgabe kopieren###copy", "Copy output###copy")))
        ImGui::SetClipboardText(t.output->copy().c_str());
    ImGui::SameLine();
    if (ImGui::Button(i18n::tr("Leeren###clear", "Clear###clear"))) t.output->clear();
    if (running) {
        ImGui::SameLine();
        spinner();
    }
}

// [SECTION] output

// True when the pane took new lines this frame.
bool output_pane(Tools& t)
{
    ImGui::BeginChild("##tool_output", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(style_ui::font(style_ui::Font::Mono));
    const float lh = ImGui::GetTextLineHeight();
    // At the bottom before this frame's lines arrive: stay there.
    t.follow = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    const ImVec2 top = ImGui::GetCursorPos();
    // The note row (of the last frame's copy) stands above the first line.
    const std::size_t note = t.view.dropped_lines > 0 ? 1 : 0;
    // Only the lines in view are copied and drawn (two more for a part line).
    const auto visible = static_cast<std::size_t>(ImGui::GetWindowHeight() / lh) + 2;
    const auto scrolled = static_cast<std::size_t>(std::max(0.0f, ImGui::GetScrollY() - top.y) / lh);
    std::optional<std::size_t> from;
    if (!t.follow) from = scrolled > note ? scrolled - note : 0;
    const bool changed = t.view.sync(*t.output, from, visible);
    if (t.view.lines == 0) {
        ImGui::PopFont();
        ImGui::TextUnformatted(i18n::tr(
            "Werkzeug links wählen, Felder ausfüllen und auf ▶ klicken.\nDie Ausgabe erscheint hier.",
            "Pick a tool on the left, fill in the fields and click ▶.\nThe output appears here."));
        ImGui::EndChild();
        return changed;
    }
    const std::size_t shift = t.view.dropped_lines > 0 ? 1 : 0;
    if (shift) {
        ImGui::PushStyleColor(ImGuiCol_Text, style_ui::TEXT_GREY);
        ImGui::TextUnformatted(dropped_note(t.view.dropped_lines).c_str());
        ImGui::PopStyleColor();
    }
    for (std::size_t i = 0; i < t.view.rows.size(); ++i) {
        ImGui::SetCursorPos(ImVec2(top.x, top.y + static_cast<float>(shift + t.view.first + i) * lh));
        const std::string& line = t.view.rows[i];
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
    // The whole text's extent: the widest line (every character of the
    // monospace face has the advance of "M") and every line's height.
    const float advance = ImGui::CalcTextSize("M").x;
    ImGui::SetCursorPos(ImVec2(top.x, top.y + static_cast<float>(shift + t.view.lines) * lh));
    ImGui::Dummy(ImVec2(static_cast<float>(t.view.widest) * advance, 0.0f));
    ImGui::PopFont();
    if (changed && t.follow) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    return changed;
}

} // namespace

bool fits(float x, float width, float right)
{
    return x + width <= right;
}

float spinner_angle(double seconds)
{
    return static_cast<float>(std::fmod(seconds * 6.0, 2.0 * 3.14159265358979));
}

void Tools::ui()
{
    ImGui::BeginChild("##tool_list", ImVec2(pt(190.0f), 0), true);
    tool_list(tool);
    ImGui::EndChild();
    // The separator line at the list's right edge.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(b.x, a.y), ImVec2(b.x, b.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0, pt(6.0f) - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushStyleColor(ImGuiCol_Text, WARNING);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        i18n::tr("⚠ Nur Netze und Geräte scannen, die Ihnen gehören oder für die Sie eine Erlaubnis "
                 "haben. Unbefugtes Scannen kann strafbar sein.",
                 "⚠ Only scan networks and devices you own or are authorised to test. "
                 "Unauthorised scanning may be a criminal offence."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, pt(4.0f) - ImGui::GetStyle().ItemSpacing.y));
    const bool busy = running->load();
    TOOLS[tool < TOOL_COUNT ? tool : 0].form(*this, busy);
    buttons_row(*this, busy);
    ImGui::Dummy(ImVec2(0, pt(4.0f) - ImGui::GetStyle().ItemSpacing.y));
    const bool changed = output_pane(*this);
    ImGui::EndGroup();
    // The pane follows a job until its thread has ended: after Stop the job
    // still appends its last lines and the end marker. New lines move the
    // scroll position and the scrollbar only in the next frame, so one more
    // frame is drawn after every change, also without input.
    if (busy || jobs->load() > 0) window::request_frame_after(std::chrono::milliseconds(150));
    if (changed) window::request_frame_after(std::chrono::milliseconds(0));
}

} // namespace tools
