// labels: unit threads
// The watcher's MQTT messages: JSON payloads, topics, serials, the checks
// before publishing, and the settings section's keychain rule.
#include "base/i18n.h"
#include "inventory/mqtt.h"
#include "inventory/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct English {
    English() { i18n::LANG = i18n::Lang::En; }
    ~English() { i18n::LANG = i18n::Lang::De; }
};

constexpr std::uint32_t ip(int a, int b, int c, int d)
{
    return static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d);
}

TEST(MqttTexts, JsonStringEscapes)
{
    EXPECT_EQ(mqtt::js("a\tb\"c\x01"), "\"a\\tb\\\"c\\u0001\"");
    EXPECT_EQ(mqtt::js("\n\r\\\x1b/ü→"), "\"\\n\\r\\\\\\u001b/ü→\"");
    EXPECT_EQ(mqtt::js(std::string("\0x", 2)), "\"\\u0000x\"");
    EXPECT_EQ(mqtt::js(""), "\"\"");
    // Bytes that are not UTF-8 would make the payload invalid JSON.
    EXPECT_EQ(mqtt::js("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

TEST(MqttTexts, SerialFromMac)
{
    EXPECT_EQ(mqtt::mac_to_serial("00:1A:2B:3C:4D:5E"), 112394521950u);
    EXPECT_EQ(mqtt::mac_to_serial("001a.2b3c.4d5e"), 112394521950u);
    EXPECT_EQ(mqtt::mac_to_serial("FF:FF:FF:FF:FF:FF"), 0xFFFFFFFFFFFFu);
    EXPECT_EQ(mqtt::mac_to_serial("00:1A:2B:3C:4D:5"), std::nullopt);    // 11 digits
    EXPECT_EQ(mqtt::mac_to_serial("00:1A:2B:3C:4D:5E:6"), std::nullopt); // 13 digits
    EXPECT_EQ(mqtt::mac_to_serial(""), std::nullopt);

    EXPECT_EQ(mqtt::serial_of(std::string("00:1A:2B:3C:4D:5E")), "112394521950");
    EXPECT_EQ(mqtt::serial_of(std::nullopt), "0");
    EXPECT_EQ(mqtt::serial_of(std::string("02:00:00:00:00:00")), "0");
    EXPECT_EQ(mqtt::serial_of(std::string("n/a")), "0");
    // The loopback interface has no MAC.
    EXPECT_EQ(mqtt::serial_for_ip(ip(127, 0, 0, 1)), "0");
    EXPECT_EQ(mqtt::client_id("0"), "Q7-Ombrix-0");
}

TEST(MqttTexts, Topics)
{
    EXPECT_EQ(mqtt::topic_for("Q7/v1/ombrix", 1, "112394521950"), "Q7/v1/ombrix/1/112394521950");
    EXPECT_EQ(mqtt::topic_for(" home/lan/// ", 2, "7"), "home/lan/2/7");
    EXPECT_EQ(mqtt::topic_for("/", 1, "0"), "/1/0");

    watch::Watcher w;
    w.hooks.local_ip = [] { return ip(127, 0, 0, 1); };
    w.mqtt.base = "home/lan///";
    EXPECT_EQ(w.topic(1), "home/lan/1/0");
    EXPECT_EQ(w.topic(2), "home/lan/2/0");
    EXPECT_EQ(w.serial(), "0");

    English en;
    mqtt::Config c;
    c.base = "Q7/v1/ombrix/";
    EXPECT_EQ(mqtt::topics_line(c, "42"),
              "Events:  Q7/v1/ombrix/1/42  \u00b7  Summary:  Q7/v1/ombrix/2/42 (retained)");
}

TEST(MqttTexts, PortFromTheSettingsFile)
{
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"1883", 1883},  {"8883", 8883}, {" 1 ", 1},   {"65535", 65535}, {"0", 1883},   {"65536", 1883},
        {"70000", 1883}, {"", 1883},     {"-1", 1883}, {"12a", 1883},    {"+80", 1883},
    };
    for (auto [text, port] : cases) EXPECT_EQ(mqtt::parse_port(text), port) << text;
}

// ---- payloads ---------------------------------------------------------------

TEST(MqttPayload, EventOfAForgottenDevice)
{
    English en;
    watch::Inventory inv;
    for (auto [kind, alarm] :
         {std::pair{watch::EventKind::New, "true"}, std::pair{watch::EventKind::Ports, "true"},
          std::pair{watch::EventKind::Gone, "false"}}) {
        watch::Event e{1714572180, "AA:BB:CC:DD:EE:FF", kind, "", "192.168.1.23"};
        std::string text = inv.describe(e);
        EXPECT_EQ(
            watch::event_payload(inv, e),
            std::string("{\"ts\":1714572180,\"kind\":\"") + std::string(watch::kind_name(kind)) +
                "\",\"device\":\"AA:BB:CC:DD:EE:FF\",\"mac\":null,\"ip\":\"\",\"name\":\"AA:BB:CC:DD:EE:FF\","
                "\"vendor\":\"\",\"old\":\"\",\"new\":\"192.168.1.23\",\"alarm\":" +
                alarm + ",\"known\":false,\"text\":" + mqtt::js(text) + "}");
    }
    watch::Event e{5, "ip:192.168.1.23", watch::EventKind::New, "", "192.168.1.23"};
    EXPECT_EQ(watch::event_payload(inv, e),
              "{\"ts\":5,\"kind\":\"new\",\"device\":\"ip:192.168.1.23\",\"mac\":null,\"ip\":\"\",\"name\":"
              "\"ip:192.168.1.23\",\"vendor\":\"\",\"old\":\"\",\"new\":\"192.168.1.23\",\"alarm\":true,"
              "\"known\":false,\"text\":\"New device: ip:192.168.1.23 (192.168.1.23)\"}");
}

TEST(MqttPayload, EventOfAKnownDeviceEscapesItsTexts)
{
    English en;
    watch::Inventory inv;
    watch::Device d;
    d.key = "00:1A:2B:3C:4D:5E";
    d.mac = d.key;
    d.vendor = "<private>";
    d.label = "Büro \"NAS\"\nzwei";
    d.ip = ip(192, 168, 1, 5);
    d.trusted = true;
    d.online = true;
    inv.devices.push_back(d);
    watch::Event e{1714572180, d.key, watch::EventKind::Ports, "22", "80,443"};
    EXPECT_EQ(
        watch::event_payload(inv, e),
        "{\"ts\":1714572180,\"kind\":\"ports\",\"device\":\"00:1A:2B:3C:4D:5E\",\"mac\":\"00:1A:2B:3C:4D:"
        "5E\","
        "\"ip\":\"192.168.1.5\",\"name\":\"Büro \\\"NAS\\\"\\nzwei\",\"vendor\":\"Random MAC (private)\","
        "\"old\":\"22\",\"new\":\"80,443\",\"alarm\":false,\"known\":true,"
        "\"text\":\"Büro \\\"NAS\\\"\\nzwei: newly open ports 80,443\"}");
    // A take-over is an alarm whatever the flags.
    watch::Event t{1, d.key, watch::EventKind::Takeover, "AA:AA:AA:AA:AA:AA", "192.168.1.5"};
    EXPECT_NE(watch::event_payload(inv, t).find(",\"alarm\":true,\"known\":true,"), std::string::npos);
}

TEST(MqttPayload, Summary)
{
    watch::Inventory inv;
    auto dev = [&](const char* key, bool online, bool trusted, const char* ports) {
        watch::Device d;
        d.key = key;
        d.online = online;
        d.trusted = trusted;
        d.ports = ports;
        inv.devices.push_back(d);
    };
    dev("A", true, false, "22, 80,,");
    dev("B", true, true, "443");
    dev("C", false, false, "8080,9100");
    std::vector<watch::ScanStat> history{{1, 10, 1, 1, 1, 5}, {2, 254, 2, 3, 1, 1}};
    EXPECT_EQ(watch::summary_payload(inv, history, 1714572180, ip(192, 168, 1, 10)),
              "{\"ts\":1714572180,\"devices\":3,\"online\":2,\"unknown\":1,\"open_ports\":3,\"scanned\":254,"
              "\"new\":1,\"host\":\"192.168.1.10\"}");
    EXPECT_EQ(watch::summary_payload(watch::Inventory{}, {}, 0, ip(10, 0, 0, 2)),
              "{\"ts\":0,\"devices\":0,\"online\":0,\"unknown\":0,\"open_ports\":0,\"scanned\":0,\"new\":0,"
              "\"host\":\"10.0.0.2\"}");
}

TEST(MqttPayload, WatcherMessages)
{
    watch::Watcher w;
    w.hooks.local_ip = [] { return ip(127, 0, 0, 1); };
    w.hooks.unix_now = [] { return std::uint64_t{77}; };
    watch::Event e{3, "K", watch::EventKind::Gone, "", "10.0.0.9"};
    auto ev = w.event_message(e);
    EXPECT_EQ(ev.topic, "Q7/v1/ombrix/1/0");
    EXPECT_FALSE(ev.retain);
    EXPECT_EQ(ev.payload, watch::event_payload(w.inventory, e));
    auto sum = w.summary_message();
    EXPECT_EQ(sum.topic, "Q7/v1/ombrix/2/0");
    EXPECT_TRUE(sum.retain);
    EXPECT_EQ(sum.payload.rfind("{\"ts\":77,\"devices\":0,", 0), 0u);
    EXPECT_NE(sum.payload.find("\"host\":\"127.0.0.1\"}"), std::string::npos);
}

// ---- checks before publishing -------------------------------------------------

TEST(MqttPublish, RefusalsChangeOnlyTheStatusLine)
{
    English en;
    const std::string blocked = "Topic base Q7/v1/alarm is blocked (raises alarms).";
    const std::string invalid = "Topic base is invalid: \"+\", \"#\", NUL and invalid UTF-8 are not allowed.";
    struct Case {
        std::string host, base, status;
    };
    const Case cases[] = {
        {"", "Q7/v1/ombrix", "No broker set."},
        {" \t ", "Q7/v1/ombrix", "No broker set."},
        {"b", "Q7/v1/alarm", blocked},
        {"b", " /Q7/v1/alarm/x", blocked},
        {"b", "Q7/v1/alarms", blocked},
        {"b", "home/+/x", invalid},
        {"b", "home/#", invalid},
        {"b", std::string("ho\0me", 5), invalid},
        {"b", "home/\xC3\x28", invalid},
        {"b", std::string(65535, 'a'), "Topic base is longer than 65535 bytes."},
    };
    for (const auto& c : cases) {
        mqtt::Config cfg;
        cfg.host = c.host;
        cfg.base = c.base;
        auto status = std::make_shared<status::Line>();
        EXPECT_FALSE(mqtt::publish(cfg, {{"t", "p", false}}, status, "Q7-Ombrix-0")) << c.base;
        EXPECT_EQ(status->text(), c.status) << c.base;
    }
    // Near misses of the blocked prefix are fine.
    for (const char* base : {"q7/v1/alarm", "Q7/v1/ala", "x/Q7/v1/alarm", "home/lan///", "Q7/v1/ombrix"})
        EXPECT_EQ(mqtt::topic_base_error(base), std::nullopt) << base;

    i18n::LANG = i18n::Lang::De;
    watch::Watcher w;
    w.mqtt.host = "  ";
    w.publish({w.summary_message()});
    EXPECT_EQ(w.mqtt_status->text(), "Kein Broker eingetragen.");
    w.mqtt.host = "b";
    w.mqtt.base = "/Q7/v1/alarm";
    w.publish({});
    EXPECT_EQ(w.mqtt_status->text(), "Topic-Basis Q7/v1/alarm ist gesperrt (löst Alarme aus).");
}

TEST(MqttPublish, ErrorsOfTheExchangeReachTheStatusLine)
{
    English en;
    mqtt::Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = 1; // nothing listens there
    cfg.user = "u";
    auto status = std::make_shared<status::Line>();
    mqtt::publish_now(cfg, {{"t", "p", false}}, status, "Q7-Ombrix-0",
                      [](const std::string&) { return "pw"; });
    EXPECT_EQ(status->text(), "Error: 127.0.0.1:1: Connection refused");
    i18n::LANG = i18n::Lang::De;
    mqtt::publish_now(cfg, {}, status, "Q7-Ombrix-0", [](const std::string&) { return "pw"; });
    EXPECT_EQ(status->text(), "Fehler: 127.0.0.1:1: Connection refused");
}

// ---- the settings section's keychain rule ----------------------------------

TEST(MqttSettings, KeychainIsAskedOncePerCommittedUserName)
{
    mqtt::Stored record;
    std::vector<std::string> asked;
    auto keychain = [&](const std::string& account) {
        asked.push_back(account);
        return account == "alice" ? std::string("pw") : std::string();
    };
    // First frame: asked once, then remembered over many frames.
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_TRUE(mqtt::stored_has_password(record, " alice ", false, keychain));
    EXPECT_EQ(asked, std::vector<std::string>{"alice"});
    // Typing a new name asks nothing, and the old answer is not shown for it.
    for (const char* typed : {"b", "bo", "bob"})
        EXPECT_FALSE(mqtt::stored_has_password(record, typed, true, keychain));
    EXPECT_EQ(asked.size(), 1u);
    // Leaving the field asks for the new name once.
    EXPECT_FALSE(mqtt::stored_has_password(record, "bob", false, keychain));
    EXPECT_FALSE(mqtt::stored_has_password(record, "bob", false, keychain));
    EXPECT_EQ(asked, (std::vector<std::string>{"alice", "bob"}));
    // An empty name never reaches the keychain.
    EXPECT_FALSE(mqtt::stored_has_password(record, "  ", false, keychain));
    EXPECT_EQ(asked.size(), 2u);
    // After a store the keychain is asked again.
    EXPECT_FALSE(mqtt::stored_has_password(record, "alice", true, keychain));
    EXPECT_EQ(asked.size(), 2u);
    mqtt::stored_forget(record);
    EXPECT_TRUE(mqtt::stored_has_password(record, "alice", true, keychain));
    EXPECT_EQ(asked.size(), 3u);
}

// A keychain that waits (a locked keyring's unlock dialog) holds neither the
// look-up nor the store's caller: both run on their own thread, the record
// says what is under way, and a second store waits its turn.
TEST(MqttSettings, KeychainJobsRunOffTheCallingThread)
{
    English en;
    mqtt::Stored record;
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void wait()
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return open; });
        }
        void release()
        {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    mqtt::Runner on_thread = [&](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    auto join_all = [&] {
        for (auto& t : threads) t.join();
        threads.clear();
    };

    Gate unlock_lookup;
    Gate* lookup_gate = &unlock_lookup;
    std::atomic<int> asked{0};
    auto keychain = [&](const std::string&) {
        ++asked;
        lookup_gate->wait();
        return std::string("pw");
    };
    EXPECT_FALSE(mqtt::stored_has_password(record, "alice", false, keychain, on_thread));
    EXPECT_TRUE(mqtt::busy(record));
    EXPECT_FALSE(mqtt::saving(record));
    // Later frames ask nothing more while the answer is on its way.
    EXPECT_FALSE(mqtt::stored_has_password(record, "alice", false, keychain, on_thread));
    EXPECT_EQ(threads.size(), 1u);
    unlock_lookup.release();
    join_all();
    EXPECT_FALSE(mqtt::busy(record));
    EXPECT_TRUE(mqtt::stored_has_password(record, "alice", false, keychain, on_thread));
    EXPECT_EQ(asked.load(), 1);

    Gate unlock_store;
    auto status = std::make_shared<status::Line>();
    std::vector<std::pair<std::string, std::string>> stored;
    auto store = [&](const std::string& account, const std::string& password) -> std::optional<std::string> {
        unlock_store.wait();
        stored.emplace_back(account, password);
        return std::nullopt;
    };
    EXPECT_TRUE(mqtt::begin_store(record, "alice", "secret", status, store, on_thread));
    EXPECT_TRUE(mqtt::saving(record));
    EXPECT_FALSE(mqtt::begin_store(record, "alice", "other", status, store, on_thread));
    EXPECT_EQ(status->get(), std::nullopt);
    unlock_store.release();
    join_all();
    EXPECT_FALSE(mqtt::busy(record));
    EXPECT_EQ(stored, (std::vector<std::pair<std::string, std::string>>{{"alice", "secret"}}));
    EXPECT_EQ(status->text(), "Password saved to the keychain.");
    // The store made the record forget: the next frame asks again.
    Gate unlock_again;
    lookup_gate = &unlock_again;
    EXPECT_FALSE(mqtt::stored_has_password(record, "alice", false, keychain, on_thread));
    unlock_again.release();
    join_all();
    EXPECT_EQ(asked.load(), 2);
}

TEST(MqttSettings, PortIsSavedOnceWhenTheDragEnds)
{
    struct Case {
        bool changed, active, deactivated_after_edit, commit;
    };
    const Case cases[] = {
        {true, true, false, false},  // every step of a drag
        {false, true, false, false}, // held without moving
        {false, false, true, true},  // drag or typed value ended
        {true, false, true, true},
        {true, false, false, true}, // changed without being active (keyboard navigation)
        {false, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mqtt::commit_port(c.changed, c.active, c.deactivated_after_edit), c.commit)
            << c.changed << c.active << c.deactivated_after_edit;
}

TEST(MqttSettings, TestButtonWithoutABrokerSavesThenSaysSo)
{
    English en;
    char tmpl[] = "/tmp/mqtt-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    {
        watch::Watcher w;
        w.hooks.local_ip = [] { return ip(127, 0, 0, 1); };
        w.mqtt.port = 8883;
        watch::send_test_message(w);
        EXPECT_EQ(w.mqtt_status->text(), "No broker set.");
        std::ifstream conf(dir + "/Q7 Ombrix/watch.conf");
        std::string text((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("mqtt_port=8883\n"), std::string::npos) << text;
    }
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

TEST(MqttSettings, StoreStatus)
{
    English en;
    EXPECT_EQ(mqtt::store_status(std::nullopt).str(), "Password saved to the keychain.");
    EXPECT_EQ(mqtt::store_status(std::string("no user")).str(), "Keychain: no user");
    EXPECT_EQ(mqtt::store_status(std::string("keychain error locked")).str(), "Keychain error: locked");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(mqtt::store_status(std::nullopt).str(), "Passwort im Schlüsselbund gespeichert.");
    EXPECT_EQ(mqtt::store_status(std::string("no user")).str(), "Schlüsselbund: kein Benutzer");
    EXPECT_EQ(mqtt::store_status(std::string("keychain error locked")).str(), "Schlüsselbund-Fehler: locked");
}

} // namespace
