// The device inventory: every device the scanner has seen, the changes found by
// each merged sweep, the scan history, the inventory's files and the per-frame
// watcher that merges finished sweeps and starts automatic ones.
//
// Threads: everything here runs on the GUI thread, except `mqtt_status`, which
// the MQTT sender thread writes under its own mutex.
//
//   [SECTION] model
//   [SECTION] merge
//   [SECTION] texts
//   [SECTION] files
//   [SECTION] watcher
//   [SECTION] publishing (watch_publish.cpp, watch_mqtt_ui.cpp)
#pragma once

#include "inventory/mqtt.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace scan {
struct Row;
class Scanner;
} // namespace scan

namespace watch {

// [SECTION] model

// IPv4 addresses are host-order numbers (192.168.1.10 is 0xC0A8010A).
using Ipv4 = std::uint32_t;

// One remembered device; fields in the column order of "devices.tsv".
struct Device {
    std::string key;                // the MAC text, or "ip:" and the dotted address
    std::optional<std::string> mac; // none for "ip:" devices
    std::string vendor;             // scanner's raw vendor text (may be "<private>")
    std::string label;              // the user's name, empty until set
    Ipv4 ip = 0;                    // lowest address of the last sweep that saw it
    std::string hostname;
    std::string ports;            // open ports of the last sweep that saw it
    std::uint64_t first_seen = 0; // Unix seconds
    std::uint64_t last_seen = 0;
    bool trusted = false; // "known" in the UI
    bool online = false;
    std::vector<Ipv4> ips;   // all addresses of the last sweep that saw it, ascending
    std::string known_ports; // every port ever seen open

    bool operator==(const Device&) const = default;
};

enum class EventKind : std::uint8_t {
    New = 0,
    Back = 1,
    Gone = 2,
    Ip = 3,
    Name = 4,
    Ports = 5,
    Takeover = 6
};

// One change found by a merge; fields in the column order of "events.tsv".
// (`new` is a keyword, hence `new_`.)
struct Event {
    std::uint64_t ts = 0;
    std::string key;
    EventKind kind = EventKind::New;
    std::string old;
    std::string new_;

    bool operator==(const Event&) const = default;
};

// The counters of one merged sweep, in the column order of "history.tsv".
struct ScanStat {
    std::uint64_t ts = 0;
    std::uint64_t scanned = 0;
    std::uint64_t alive = 0;
    std::uint64_t open_ports = 0;
    std::uint64_t unknown = 0;
    std::uint64_t new_ = 0;

    bool operator==(const ScanStat&) const = default;
};

// One live scanner row reduced for merging; placeholders become empty texts.
struct Seen {
    std::string hostname;
    std::string ports;
    std::string vendor;
    std::optional<std::string> mac;
    Ipv4 ip = 0;
};

// [SECTION] merge

// One Seen per alive row, in row order; MAC texts upper-cased.
std::vector<Seen> seen_from(const std::vector<scan::Row>& rows);
// The address of every row, alive or not, in row order.
std::vector<Ipv4> row_ips(const std::vector<scan::Row>& rows);
// The MAC when present, else "ip:" and the dotted address.
std::string key_of(const Seen& s);
// The text split at ",", pieces trimmed, empty pieces dropped.
std::set<std::string> port_set(std::string_view ports);
// The pieces in numeric port order (numbers first, then everything else),
// joined by ",".
std::string join_ports(const std::set<std::string>& ports);

class Inventory {
public:
    std::vector<Device> devices; // order of first sighting (or the file's order)
    std::vector<Event> events;   // oldest first
    // Counts changes of `devices`: a merge raises it, and so does every view
    // that edits devices (names, the known flag, forgetting), so views can
    // cache what they derive from the list. GUI thread, as the list itself.
    std::uint64_t version = 0;

    // Merges one sweep: the sightings, every address the sweep covered, the
    // merge time. Changes `devices` and gives the new events in the order they
    // arose; `events` and the history are left to the caller.
    std::vector<Event> apply(const std::vector<Seen>& seen, const std::unordered_set<Ipv4>& covered,
                             std::uint64_t now);

    // The display name: label, host name, short vendor name, else the key.
    std::string name(std::string_view key) const;
    // The event's one-line text in the current language.
    std::string describe(const Event& e) const;
    // New and Ports of a device that is missing or not known, and every Takeover.
    bool alarm(const Event& e) const;
    // The first device with that key, or null. Valid until `devices` changes.
    const Device* find(std::string_view key) const;
    Device* find(std::string_view key);

private:
    // Key -> position of its first device. A cache: checked on every use and
    // rebuilt when `devices` was changed from outside (edits, forgetting).
    mutable std::unordered_map<std::string, std::size_t> index_;
    mutable std::size_t indexed_size_ = static_cast<std::size_t>(-1);
    std::size_t position(std::string_view key) const; // devices.size() when absent
    void reindex() const;
    void reindex_append_(std::size_t pos) const;
};

// [SECTION] texts

// Local date and time without seconds: "2024-05-01 14:03" (English) or
// "01.05.2024 14:03" (German); the plain number when the conversion fails.
std::string fmt_time(std::uint64_t secs);

// "new", "back", "gone", "ip", "name", "ports", "takeover".
std::string_view kind_name(EventKind k);
std::optional<EventKind> kind_from_name(std::string_view name);

// [SECTION] files

// The data folder (base/data_dir.h); none without a home.
std::optional<std::filesystem::path> dir();

// The readers and writers of the files on their own (for load, save and tests).
std::string devices_text(const std::vector<Device>& devices);
std::vector<Device> read_devices(std::string_view text);
std::string events_text(const std::vector<Event>& events);
std::vector<Event> read_events(std::string_view text);
std::string history_text(const std::vector<ScanStat>& history);
std::vector<ScanStat> read_history(std::string_view text);

// [SECTION] watcher

// What the tick needs from the scanner, so tests can put in a fake.
class ScanPort {
public:
    virtual ~ScanPort() = default;
    virtual bool running() const = 0;
    // No sweep runs and the latest sweep's rows are complete.
    virtual bool idle() const = 0;
    virtual std::uint64_t generation() const = 0;
    virtual std::string from() const = 0;
    virtual std::vector<scan::Row> results() const = 0;
    // Sets `message` to none and starts a sweep (which may refuse a bad range).
    virtual void start_scan() = 0;
    virtual void set_unknown(std::set<std::string> keys) = 0;
};

// The outside world of the tick. load() fills the real ones; tests replace them.
struct Hooks {
    std::function<std::chrono::steady_clock::time_point()> mono;
    std::function<std::uint64_t()> unix_now; // whole seconds, 0 before 1970
    // Shows one desktop notification (subtitle, body); failures are silent.
    std::function<void(const std::string& subtitle, const std::string& body)> notify;
    // hourly::record(net, metric, value, secs).
    std::function<void(const std::string& net, const std::string& metric, double value, double secs)> record;
    // The own address on the default route (fallback network of the hourly record).
    std::function<Ipv4()> local_ip;
};
// The real clock, notification server, hourly store and own address.
Hooks real_hooks();

class Watcher {
public:
    Inventory inventory;
    std::vector<ScanStat> history; // oldest first; at most 2000 after a merge
    mqtt::Config mqtt;
    std::optional<std::string> save_error;
    std::optional<std::chrono::steady_clock::time_point> last_scan;
    std::shared_ptr<status::Line> mqtt_status = std::make_shared<status::Line>();
    std::uint64_t scans_seen = 0;
    std::uint32_t auto_minutes = 0; // 0 is off
    bool notify = true;

    Hooks hooks = real_hooks();

    // Reads the four files over the defaults; never fails. Takes the folder's
    // lock: when another running copy holds it, nothing is ever written and
    // `save_error` says so.
    static Watcher load();
    // Writes the four files; sets `save_error` to none or the first failure.
    void save();

    // Once per frame on the GUI thread: merges a finished sweep, starts a due
    // automatic scan, refreshes the scanner's unknown set. True when the window
    // should repaint at once.
    bool tick(scan::Scanner& scanner);
    bool tick(ScanPort& scanner);

    // Keys of every device not marked as known.
    std::set<std::string> unknown_keys() const;

    // MQTT (defined with the MQTT publisher).
    std::string topic(int number) const;
    std::string serial() const;
    mqtt::Message event_message(const Event& e) const;
    mqtt::Message summary_message() const;
    void publish(std::vector<mqtt::Message> messages);

    // Why files are not written (another copy holds the folder, or a file
    // could not be read at start); none when saving is allowed.
    struct Guard {
        bool locked_out = false;          // another running copy holds the folder
        std::set<std::string> unreadable; // file names that could not be read at load
        std::string reason;               // the text save_error then shows
    };
    Guard guard;

private:
    // Steps of a taken sweep: merge, history, hourly record, notification,
    // MQTT, save.
    void merge(const std::vector<scan::Row>& rows, const std::string& from);
};

// [SECTION] publishing (watch_publish.cpp, watch_mqtt_ui.cpp)

// The 12-key event object on one line (D = the device with the event's key).
std::string event_payload(const Inventory& inventory, const Event& event);
// The 8-key summary object; `now` in Unix seconds, `host` the local IPv4 address
// in host order.
std::string summary_payload(const Inventory& inventory, const std::vector<ScanStat>& history,
                            std::uint64_t now, std::uint32_t host);
// The test button: saves the watcher, then publishes its summary alone.
void send_test_message(Watcher& watcher);
// What the MQTT section asks the keychain through: the look-up, the store,
// the runner of both and the record of answers. The page uses the Secret
// Service, a thread per job and the process-wide record; tests put fakes here.
struct MqttKeychain {
    std::function<std::string(const std::string& account)> load;
    mqtt::PasswordStore store;
    mqtt::Runner run;
    mqtt::Stored* record = nullptr;
};
MqttKeychain real_mqtt_keychain();

// The MQTT section at the end of the settings page (GUI thread): edits the
// watcher's settings in place, saves it when something was committed, keeps
// the password only in the keychain, sends the test message. `password` is
// the page's password buffer: "Save to keychain" or Enter in the field hands
// it to the keychain; it is emptied once the keychain took it and kept when
// the store was refused (no user, a keychain error), for another try.
void mqtt_settings_ui(Watcher& watcher, std::string& password);
void mqtt_settings_ui(Watcher& watcher, std::string& password, const MqttKeychain& keychain);

// "watch.conf": the seven settings lines, and their reading over the current values.
std::string conf_text(const Watcher& w);
void read_conf(std::string_view text, Watcher& w);

// The notification of a merge's alarm texts: (subtitle, body), or none when
// there is no text. The body holds the first three texts and "+N more".
std::optional<std::pair<std::string, std::string>> notification(const std::vector<std::string>& texts);

inline constexpr std::size_t MAX_EVENTS = 20000;
inline constexpr std::size_t MAX_HISTORY = 2000;

} // namespace watch
