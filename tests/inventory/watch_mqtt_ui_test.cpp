// The MQTT settings section drawn headless: frames without any commit write
// nothing, so idle frames never save or reach the keychain; the password goes
// to the keychain (a fake) on "Save to keychain" or Enter and stays in its
// field when the keychain refuses it.
#include "base/i18n.h"
#include "base/keychain.h"
#include "inventory/mqtt.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "support/imgui_probe.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

TEST(MqttSection, IdleFramesSaveNothing)
{
    char tmpl[] = "/tmp/mqtt-ui-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

    watch::Watcher w;
    w.hooks.local_ip = [] { return 0x7F000001u; };
    w.mqtt.host = "broker.test";
    w.mqtt.port = 0; // as a damaged file could leave it: shown and kept as 1883
    w.mqtt_status->set("Sent: 4 messages (2024-05-01 14:03)");
    std::string password = "typed secret";
    {
        headless::Context ctx;
        for (int i = 0; i < 5; ++i) ctx.frame([&] { watch::mqtt_settings_ui(w, password); });
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/Q7 Ombrix/watch.conf"));
    EXPECT_EQ(password, "typed secret"); // kept until stored
    EXPECT_EQ(w.mqtt.port, 1883);
    std::filesystem::remove_all(dir);
}

namespace {

struct Language {
    i18n::Lang old = i18n::LANG.load();
    ~Language() { i18n::LANG = old; }
};

// The id of an item of the section's grid in the test's window.
ImGuiID in_grid(const char* label)
{
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##headless"))
            return ImHashStr(label, 0, ImHashStr("##mqtt_settings", 0, w->ID));
    return 0;
}

} // namespace

TEST(MqttSection, EnterSavesThePasswordAndARefusedSaveKeepsIt)
{
    Language restore;
    i18n::LANG = i18n::Lang::En;
    testsupport::TempHome home;
    watch::Watcher w;
    w.hooks.local_ip = [] { return 0x7F000001u; };
    std::string password;

    // The keychain's own rule for an empty user, a fake keychain for a named one.
    std::vector<std::string> calls;
    std::optional<std::string> answer;
    mqtt::Stored record;
    watch::MqttKeychain fake;
    fake.load = [](const std::string&) { return std::string(); };
    fake.store = [&](const std::string& account, const std::string& pw) -> std::optional<std::string> {
        calls.push_back(account + "|" + pw);
        if (account.empty()) return keychain::store(mqtt::KEYCHAIN_SERVICE, account, pw);
        return answer;
    };
    fake.record = &record; // no runner: each job runs within the frame
    probe::Driver ui([&] { watch::mqtt_settings_ui(w, password, fake); });
    ui.frame();
    const ImGuiID field = in_grid("##mqtt_password");
    const ImGuiID save = in_grid("###mqtt_store");

    // Enter with an empty user: refused, and what was typed stays.
    ASSERT_TRUE(ui.click(field));
    ui.type("s3cret");
    EXPECT_TRUE(calls.empty()) << "typing alone saves nothing";
    ui.press(probe::Driver::ENTER);
    EXPECT_EQ(calls, std::vector<std::string>{"|s3cret"}) << "Enter saves";
    EXPECT_EQ(w.mqtt_status->text(), "Keychain: no user");
    EXPECT_EQ(password, "s3cret");
    EXPECT_NE(ui.drawn().find("Keychain: no user"), std::string::npos);
    // Our own words, so German too.
    i18n::LANG = i18n::Lang::De;
    EXPECT_NE(ui.drawn().find("Schlüsselbund: kein Benutzer"), std::string::npos) << ui.drawn();
    i18n::LANG = i18n::Lang::En;

    // A keychain error (a cancelled unlock dialog): kept too, its lead in the
    // language of the frame, the Secret Service's words unchanged.
    const std::string words = "Object does not exist at path \"/org/freedesktop/secrets/collection/login\"";
    w.mqtt.user = " alice ";
    answer = "keychain error " + words;
    ASSERT_TRUE(ui.click(save));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "alice|s3cret");
    EXPECT_EQ(password, "s3cret");
    EXPECT_NE(ui.drawn().find("Keychain error: " + words), std::string::npos);
    i18n::LANG = i18n::Lang::De;
    EXPECT_NE(ui.drawn().find("Schlüsselbund-Fehler: " + words), std::string::npos);

    // Stored: the field empties.
    answer.reset();
    ASSERT_TRUE(ui.click(field));
    ui.press(probe::Driver::ENTER);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "alice|s3cret");
    EXPECT_EQ(password, "");
    EXPECT_EQ(w.mqtt_status->text(), "Passwort im Schlüsselbund gespeichert.");
    EXPECT_FALSE(ui.find(save)) << "no Save for an empty field";
}
