// The settings panel (mirror port and router sources, while idle) and the
// access setup panel (capture sources without capture rights) of the traffic
// tab. Text fields save when they lose the keyboard focus or on Enter; drag
// fields, checkboxes and combo entries when they change. The SNMP community
// goes to the Secret Service only, never into "traffic.conf", on a thread of
// its own (a locked keyring waits for its password dialog).
#include "base/i18n.h"
#include "base/keychain.h"
#include "kit/dashboard_ui.h"
#include "kit/window.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"
#include "traffic/router.h"
#include "traffic/ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace traffic::ui {

namespace d = dashboard_ui;

bool mirror_candidate(std::string_view name)
{
    for (std::string_view p : {"veth", "docker", "br-", "virbr", "tun", "wg"})
        if (name.starts_with(p)) return false;
    return name != "lo";
}

std::string target_address()
{
    // Offline, the scanner's fallback address would read as ours: say unknown.
    if (auto own = scan::routed_ip()) return Ip::v4(*own).text();
    return i18n::tr("unbekannt", "unknown");
}

i18n::Text save_community(const std::string& router_host, std::string& input, const KeychainStore& store)
{
    const std::string identity = router_identity(router_host);
    auto err = store(SNMP_SERVICE, identity, input);
    input.clear();
    if (err) return keychain::error_text(*err);
    return {"Community gespeichert für ", "Community saved for ", identity};
}

void begin_community_save(TrafficView& view, const std::string& router_host, const KeychainStore& store)
{
    if (view.community_store || view.community_input.empty()) return;
    auto job = std::make_shared<CommunityStore>();
    view.community_storing = std::exchange(view.community_input, std::string());
    try {
        std::thread([job, host = router_host, secret = view.community_storing, store] {
            i18n::Text message;
            try {
                std::string input = secret;
                message = save_community(host, input, store);
            } catch (const std::exception& e) {
                message = keychain::error_text(e.what());
            } catch (...) {
                message = keychain::error_text("?");
            }
            std::lock_guard lock(job->mutex);
            job->message = std::move(message);
        }).detach();
    } catch (const std::exception& e) {
        view.status_message = i18n::Text{"", "", e.what()};
        view.community_storing.clear();
        return;
    }
    view.community_store = std::move(job);
}

bool poll_community_save(TrafficView& view)
{
    if (!view.community_store) return false;
    std::optional<i18n::Text> message;
    {
        std::lock_guard lock(view.community_store->mutex);
        message = view.community_store->message;
    }
    if (!message) return true;
    view.status_message = std::move(message);
    view.community_store.reset();
    view.community_storing.clear();
    return false;
}

std::optional<std::string> community_for_start(TrafficView& view, const std::string& router_host,
                                               const KeychainStore& store)
{
    // A store under way ends before a newer community may go to the keychain:
    // the newer one then stays in the entry, and the run uses it all the same.
    if (!view.community_input.empty()) {
        std::string typed = view.community_input;
        begin_community_save(view, router_host, store);
        return typed;
    }
    if (view.community_store) return view.community_storing;
    return std::nullopt;
}

namespace {

bool port_drag(const char* id, std::uint16_t& port, int min)
{
    int v = port;
    ImGui::SetNextItemWidth(d::pt(70));
    if (!ImGui::DragInt(id, &v, 0.25f, min, 65535, "%d", ImGuiSliderFlags_AlwaysClamp)) return false;
    v = std::clamp(v, min, 65535);
    if (v == port) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

// A hinted field's width: `width` points, or more when its hint needs it, so
// a longer wording of the hint ("im Schlüsselbund") is never cut off.
float hinted_width(float width, const char* hint)
{
    return std::max(d::pt(width), ImGui::CalcTextSize(hint).x + ImGui::GetStyle().FramePadding.x * 2.0f);
}

// A text field that reports a finished edit: focus lost or Enter. The value
// changes with every keystroke; `pending` marks an edit not yet finished, which
// TrafficView::on_close saves when the window closes first.
bool text_field(const char* id, const char* hint, std::string& value, float width, bool& pending,
                ImU32 colour = 0)
{
    ImGui::SetNextItemWidth(hinted_width(width, hint));
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    if (ImGui::InputTextWithHint(id, hint, &value)) pending = true;
    if (colour) ImGui::PopStyleColor();
    return ImGui::IsItemDeactivatedAfterEdit();
}

void tip(const char* text)
{
    if (ImGui::IsItemHovered()) d::tooltip(text);
}

// A field's label: on the current row when the label and a field fit,
// else on the next; `row_start` begins a row of its own.
void label(const char* text, bool row_start = false)
{
    if (!row_start) d::wrap_next(ImGui::CalcTextSize(text).x + d::pt(120));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

} // namespace

void settings_panel(TrafficView& view, Monitor& monitor, Source source, const KeychainStore& store)
{
    Opts& o = monitor.opts;
    bool changed = false;
    if (source == Source::Mirror) {
        label(i18n::tr("Mirror-Schnittstelle:", "Mirror interface:"), true);
        ImGui::SetNextItemWidth(d::pt(220));
        if (ImGui::BeginCombo("##mirror_iface", o.mirror_iface.c_str())) {
            for (const auto& i : lladdr::interfaces()) {
                if (!mirror_candidate(i.name)) continue;
                std::string addrs;
                for (const auto a : i.ipv4) addrs += (addrs.empty() ? "" : ", ") + Ip::v4(a).text();
                if (addrs.empty()) addrs = i18n::tr("ohne IP", "no IP");
                if (ImGui::Selectable(cat(i.name, "  (", addrs, ")").c_str(), i.name == o.mirror_iface) &&
                    i.name != o.mirror_iface) {
                    o.mirror_iface = i.name;
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
    } else {
        label("Router:", true);
        changed |= text_field("##router_host", "192.168.1.1", o.router_host, 110, view.unsaved_edit);
        ImGui::SameLine();
        label(i18n::tr("SNMP-Community:", "SNMP community:"));
        const char* in_keychain = i18n::tr("im Schlüsselbund", "in keychain");
        ImGui::SetNextItemWidth(hinted_width(110, in_keychain));
        // Enter saves, as in every other field of the panel.
        const bool entered =
            ImGui::InputTextWithHint("##community", in_keychain, &view.community_input,
                                     ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
        tip(i18n::tr(
            "Lese-Kennwort für SNMP v2c. Nichts gespeichert = „public“; antwortet der Router nicht, "
            "versucht die App UPnP.",
            "Read password for SNMP v2c. Nothing saved = \"public\"; if the router does not answer, the "
            "app tries UPnP."));
        const bool storing = poll_community_save(view);
        if (storing) {
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(i18n::tr("wird gespeichert…", "saving…"));
            ImGui::SameLine();
            spinner();
            // The outcome shows without input.
            window::request_frame_after(std::chrono::milliseconds(100));
        } else if (!view.community_input.empty()) {
            ImGui::SameLine();
            if (ImGui::Button(i18n::tr("Speichern", "Save")) || entered)
                begin_community_save(view, o.router_host, store);
        }
        ImGui::SameLine();
        label("Port:");
        changed |= port_drag("##snmp_port", o.snmp_port, 1);
        ImGui::SameLine();
        label("Switches:");
        const bool bad = !o.switch_ips().has_value();
        changed |= text_field("##switches", i18n::tr("automatisch", "automatic"), o.switches, 130,
                              view.unsaved_edit, bad ? IM_COL32(208, 59, 59, 255) : 0);
        tip(i18n::tr(
            "Switches werden unter den Geräten des Routers automatisch gesucht (SNMP, Community „public“ "
            "oder für IP+MAC gespeichert). Hier zusätzliche Switch-Adressen eintragen, durch Komma "
            "getrennt. Gilt ab dem nächsten Start.",
            "Switches are looked for among the router's devices automatically (SNMP, community \"public\" "
            "or saved for IP+MAC). Add more switch addresses here, comma-separated. Applies from the next "
            "start."));
        ImGui::SameLine();
        changed |= ImGui::Checkbox(i18n::tr("Verbindungen per Flow-Export", "Connections via flow export"),
                                   &o.router_flows);
        tip(i18n::tr("Wenn der Router NetFlow/IPFIX/sFlow an diesen Computer schickt",
                     "If the router sends NetFlow/IPFIX/sFlow to this computer"));
        if (view.status_message) {
            // On the row when it fits, else on a line of its own, wrapped at
            // the panel's edge (a keychain error can be long).
            const std::string message = view.status_message->str();
            d::wrap_next(ImGui::CalcTextSize(message.c_str()).x);
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(message.c_str());
            ImGui::PopTextWrapPos();
        }
        if (o.router_flows) {
            label("NetFlow/IPFIX UDP:", true);
            changed |= port_drag("##flow_port", o.flow_port, 1);
            ImGui::SameLine();
            label("sFlow UDP:");
            changed |= port_drag("##sflow_port", o.sflow_port, 0);
            tip(i18n::tr("0 = aus", "0 = off"));
            ImGui::SameLine();
            label(i18n::tr("Weitere Absender:", "More exporters:"));
            changed |= text_field("##exporters", i18n::tr("leer = Router", "empty = router"), o.exporters,
                                  160, view.unsaved_edit);
            tip(i18n::tr(
                "Nur Flow-Daten von diesen Adressen (leer: vom Router) werden angenommen. Schwacher Schutz: "
                "UDP-Absender lassen sich im LAN fälschen.",
                "Only flow data from these addresses (empty: from the router) is accepted. Weak protection: "
                "UDP senders can be spoofed on the LAN."));
        }
    }
    if (source == Source::Mirror || o.router_flows) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(i18n::tr("Lokales Netz:", "Local network:"));
        ImGui::SameLine();
        changed |= text_field("##local_net", "192.168.10.0/24", o.local_net, 130, view.unsaved_edit);
        tip(i18n::tr("Das überwachte Netz. Geräte darin gelten als „innen“.",
                     "The monitored network. Devices in it count as \"inside\"."));
        if (!stats::Lan::from_cidr(o.local_net)) {
            ImGui::SameLine();
            ImGui::TextColored(ImColor(200, 60, 60), "%s", i18n::tr("ungültig", "invalid"));
        }
    }
    d::space(4);
    ImGui::PushTextWrapPos(0);
    const char* expl =
        source == Source::Mirror
            ? i18n::tr(
                  "Am verwalteten Switch einen Port als Spiegel (Mirror/SPAN) des Uplinks zum Router "
                  "einrichten "
                  "und diesen Computer dort per Kabel (z. B. USB-Ethernet-Adapter) anschließen. Die App "
                  "schaltet "
                  "die Schnittstelle in den Promiscuous-Modus und sieht dann den gespiegelten Verkehr aller "
                  "Geräte – vollständig, mit DNS- und TLS-Namen.",
                  "On the managed switch, set up a port as mirror (SPAN) of the uplink to the router and "
                  "connect "
                  "this computer there by cable (e.g. USB Ethernet adapter). The app puts the interface into "
                  "promiscuous mode and then sees the mirrored traffic of all devices – complete, with DNS "
                  "and "
                  "TLS names.")
        : !o.router_flows
            ? i18n::tr("SNMP im Router einschalten (z. B. TP-Link Omada: Settings → Services → SNMP; "
                       "MikroTik: IP → "
                       "SNMP; OPNsense: Dienste → Net-SNMP), am besten mit eigener Lese-Community – v2c "
                       "überträgt sie "
                       "unverschlüsselt. Ohne SNMP versucht die App UPnP (nur Internet-Gesamtmenge).",
                       "Switch on SNMP in the router (e.g. TP-Link Omada: Settings → Services → SNMP; "
                       "MikroTik: IP → "
                       "SNMP; OPNsense: Services → Net-SNMP), ideally with its own read-only community – v2c "
                       "sends it "
                       "unencrypted. Without SNMP the app tries UPnP (internet totals only).")
            : i18n::tr(
                  "SNMP: im Router einschalten, am besten mit eigener Lese-Community (v2c überträgt sie "
                  "unverschlüsselt). Flow-Export: diesen Computer als Ziel (Collector) eintragen. MikroTik: "
                  "IP → "
                  "Traffic Flow (v9/IPFIX). OPNsense: Reporting → NetFlow. pfSense: softflowd. Cisco: „flow "
                  "exporter“. Omada/Ubiquiti-Switches: sFlow. Flow-Daten sind nicht signiert – Werte sind "
                  "ein "
                  "Lagebild, kein Beweis.",
                  "SNMP: switch it on in the router, ideally with its own read-only community (v2c sends it "
                  "unencrypted). Flow export: enter this computer as target (collector). MikroTik: IP → "
                  "Traffic "
                  "Flow (v9/IPFIX). OPNsense: Reporting → NetFlow. pfSense: softflowd. Cisco: \"flow "
                  "exporter\". Omada/Ubiquiti switches: sFlow. Flow data is not signed – values are a "
                  "picture "
                  "of the situation, not proof.");
    d::label(expl, 12, d::TEXT_GREY);
    ImGui::PopTextWrapPos();
    if (source == Source::Router && o.router_flows)
        d::label(cat(i18n::tr("Ziel-Adresse dieses Computers:", "This computer's target address:"), " ",
                     target_address()),
                 12, d::TEXT_DARK, true);
    if (changed) {
        (void)o.save();
        view.unsaved_edit = false;
    }
}

void access_panel(Monitor& monitor)
{
    d::strong(i18n::tr("Einmalige Einrichtung nötig", "One-time setup needed"));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(i18n::tr(
        "Linux erlaubt den Mitschnitt nur mit besonderem Recht. Die Einrichtung gibt dem Programm einmalig "
        "das Recht zum Mitschnitt (Capability cap_net_raw). Damit sieht die App den Verkehr dieses Computers "
        "und an einem Mirror-Port den aller Geräte: Sie schaltet die Schnittstelle in den Promiscuous-Modus. "
        "Sie werden nach dem Administrator-Passwort gefragt.",
        "Linux lets only privileged programs capture traffic. The setup gives this program the capture right "
        "once (capability cap_net_raw). With it the app sees this computer's traffic and, at a mirror port, "
        "that of all devices: it puts the interface into promiscuous mode. You will be asked for the "
        "administrator password."));
    ImGui::PopTextWrapPos();
    // The buttons go on to a next row where the panel is too narrow.
    const bool busy = monitor.setup_busy->load();
    const float pad = ImGui::GetStyle().FramePadding.x * 2;
    ImGui::BeginDisabled(busy);
    if (ImGui::Button(i18n::tr("Zugriff einrichten (Admin)", "Set up access (admin)")))
        monitor.run_setup(false);
    ImGui::EndDisabled();
    const char* again = i18n::tr("Erneut prüfen", "Check again");
    d::wrap_next(ImGui::CalcTextSize(again).x + pad);
    if (ImGui::Button(again)) monitor.access = 2;
    if (busy) {
        d::wrap_next(d::pt(16));
        spinner();
    }
    // The result on lines of its own, wrapped: a failure holds the system's
    // words and the command to type instead.
    if (auto msg = monitor.setup_msg->get()) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(msg->text().c_str());
        ImGui::PopTextWrapPos();
    }
}

} // namespace traffic::ui
