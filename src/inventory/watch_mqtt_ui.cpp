// The MQTT section at the end of the settings page. GUI thread only; the
// decisions (the keychain rule, when the port is saved, the texts) live in
// mqtt.cpp as plain functions.
#include "inventory/watch.h"

#include "base/i18n.h"
#include "base/keychain.h"
#include "base/text.h"
#include "inventory/mqtt.h"
#include "kit/style_ui.h"
#include "kit/window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace watch {

// The protocol module's settings-section logic (stored password, port commit, texts).
using namespace mqtt;

using style_ui::pt;

namespace {

void gap(float points)
{
    ImGui::Dummy(ImVec2(0, pt(points)));
}

void label(const char* de, const char* en)
{
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::tr(de, en));
    ImGui::TableNextColumn();
}

void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// The password row: the buffer goes only to the keychain, never to a file and
// never into a status text. The keychain is asked and written on threads of
// their own (a locked keyring waits for its user); frames follow them.
void password_row(watch::Watcher& w, std::string& password, bool user_active, const MqttKeychain& keychain)
{
    Stored& record = keychain.record ? *keychain.record : stored();
    const std::string account = std::string(text::trim(w.mqtt.user));
    const bool has = stored_has_password(record, w.mqtt.user, user_active, keychain.load, keychain.run);
    // The keychain took the password: it goes. A refused store leaves it in
    // the field, so a user name typed next makes the next try.
    if (take_saved(record)) {
        wipe(password);
        // A field with the keyboard keeps its own copy of the text: let go of
        // it, so the next keystroke cannot bring the stored password back.
        if (ImGui::GetActiveID() == ImGui::GetID("##mqtt_password")) ImGui::ClearActiveID();
    }
    if (busy(record)) window::request_frame_after(std::chrono::milliseconds(100));
    const bool storing = saving(record);
    ImGui::SetNextItemWidth(pt(220.0f));
    // Enter saves, as in the traffic tab's community field. While a store is
    // under way the field holds what is being saved.
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue;
    if (storing) flags |= ImGuiInputTextFlags_ReadOnly;
    const bool entered = ImGui::InputTextWithHint(
        "##mqtt_password", has ? i18n::tr("im Schlüsselbund gespeichert", "stored in the keychain") : "",
        &password, flags);
    if (storing) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(i18n::tr("wird gespeichert…", "saving…"));
        return;
    }
    if (password.empty()) return;
    ImGui::SameLine();
    if (ImGui::Button(i18n::tr("Im Schlüsselbund speichern###mqtt_store", "Save to keychain###mqtt_store")) ||
        entered) {
        begin_store(record, account, password, w.mqtt_status, keychain.store, keychain.run);
        window::request_frame_after(std::chrono::milliseconds(0));
    }
}

} // namespace

MqttKeychain real_mqtt_keychain()
{
    MqttKeychain k;
    k.load = [](const std::string& account) { return keychain::load(KEYCHAIN_SERVICE, account); };
    k.store = [](const std::string& account, const std::string& pw) {
        return keychain::store(KEYCHAIN_SERVICE, account, pw);
    };
    k.run = run_detached;
    k.record = &stored();
    return k;
}

void mqtt_settings_ui(Watcher& w, std::string& password)
{
    mqtt_settings_ui(w, password, real_mqtt_keychain());
}

void mqtt_settings_ui(Watcher& w, std::string& password, const MqttKeychain& keychain)
{
    bool settings_changed = false;

    gap(14.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(6.0f)));
    ImGui::Separator();
    ImGui::PopStyleVar();
    style_ui::text(style_ui::Font::Heading, "MQTT");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        i18n::tr("Sendet die Meldungen des Geräte-Wächters an einen MQTT-Broker (z. B. Mosquitto).",
                 "Sends the device watcher's events to an MQTT broker (e.g. Mosquitto)."));
    ImGui::PopTextWrapPos();
    gap(6.0f);

    if (ImGui::Checkbox(
            i18n::tr("Nach jedem Scan senden###mqtt_enabled", "Send after every scan###mqtt_enabled"),
            &w.mqtt.enabled))
        settings_changed = true;

    bool user_active = false;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, pt(10.0f, 4.0f));
    if (ImGui::BeginTable("##mqtt_settings", 2, ImGuiTableFlags_SizingFixedFit)) {
        label("Broker (Host/IP)", "Broker (host/IP)");
        ImGui::SetNextItemWidth(pt(220.0f));
        ImGui::InputTextWithHint("##mqtt_host", "192.168.2.110", &w.mqtt.host);
        if (ImGui::IsItemDeactivated()) settings_changed = true;

        label("Port", "Port");
        const std::uint16_t lo = 1, hi = 65535;
        if (w.mqtt.port < lo) w.mqtt.port = 1883;
        ImGui::SetNextItemWidth(pt(120.0f));
        const bool changed = ImGui::DragScalar("##mqtt_port", ImGuiDataType_U16, &w.mqtt.port, 0.25f, &lo,
                                               &hi, "%u", ImGuiSliderFlags_AlwaysClamp);
        if (commit_port(changed, ImGui::IsItemActive(), ImGui::IsItemDeactivatedAfterEdit()))
            settings_changed = true;

        label("Benutzer (optional)", "User (optional)");
        ImGui::SetNextItemWidth(pt(220.0f));
        ImGui::InputText("##mqtt_user", &w.mqtt.user);
        user_active = ImGui::IsItemActive();
        if (ImGui::IsItemDeactivated()) settings_changed = true;

        label("Passwort", "Password");
        password_row(w, password, user_active, keychain);

        label("Topic-Basis", "Topic base");
        ImGui::SetNextItemWidth(pt(220.0f));
        ImGui::InputText("##mqtt_base", &w.mqtt.base);
        if (ImGui::IsItemDeactivated()) settings_changed = true;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    // The topics in the monospace style at 11.5 points.
    ImFont* mono = style_ui::font(style_ui::Font::Mono);
    if (mono) ImGui::PushFont(mono);
    ImGui::SetWindowFontScale(11.5f / 12.5f);
    ImGui::TextUnformatted(topics_line(w.mqtt, w.serial()).c_str());
    ImGui::SetWindowFontScale(1.0f);
    if (mono) ImGui::PopFont();

    if (ImGui::Button(i18n::tr("Testnachricht senden###mqtt_test", "Send test message###mqtt_test")))
        send_test_message(w);
    const std::string status = w.mqtt_status->text();
    if (!status.empty()) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(status.c_str());
    }

    if (settings_changed) w.save();
}

} // namespace watch
