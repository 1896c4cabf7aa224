// The MQTT settings section drawn headless: frames without any commit write
// nothing, so idle frames never save or reach the keychain.
#include "inventory/mqtt.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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
