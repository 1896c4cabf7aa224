// The watcher's publishing: topics and serial of this computer, the event and
// summary payloads and messages, the test message, and the hand-over to the
// background publisher (mqtt.h). GUI thread.
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "inventory/mqtt.h"
#include "inventory/watch.h"
#include "scanner/scan.h"
#include "scanner/vendor.h"

#include <chrono>

namespace watch {

namespace {

std::uint32_t own_address(const Hooks& hooks)
{
    return hooks.local_ip ? hooks.local_ip() : scan::local_ip();
}

std::uint64_t now_seconds(const Hooks& hooks)
{
    if (hooks.unix_now) return hooks.unix_now();
    return unix_time::now();
}

} // namespace

std::string event_payload(const Inventory& inventory, const Event& event)
{
    const Device* d = inventory.find(event.key);
    std::string out;
    out.reserve(256);
    out += "{\"ts\":" + std::to_string(event.ts);
    out += ",\"kind\":" + mqtt::js(kind_name(event.kind));
    out += ",\"device\":" + mqtt::js(event.key);
    out += ",\"mac\":" + (d && d->mac ? mqtt::js(*d->mac) : std::string("null"));
    out += ",\"ip\":" + mqtt::js(d ? ip_text::dotted(d->ip) : std::string());
    out += ",\"name\":" + mqtt::js(inventory.name(event.key));
    out += ",\"vendor\":" + mqtt::js(d ? vendor::display(d->vendor) : std::string());
    out += ",\"old\":" + mqtt::js(event.old);
    out += ",\"new\":" + mqtt::js(event.new_);
    out += std::string(",\"alarm\":") + (inventory.alarm(event) ? "true" : "false");
    out += std::string(",\"known\":") + (d && d->trusted ? "true" : "false");
    out += ",\"text\":" + mqtt::js(inventory.describe(event));
    out += "}";
    return out;
}

std::string summary_payload(const Inventory& inventory, const std::vector<ScanStat>& history,
                            std::uint64_t now, std::uint32_t host)
{
    std::uint64_t online = 0, unknown = 0, open_ports = 0;
    for (const auto& d : inventory.devices) {
        if (!d.online) continue;
        ++online;
        if (!d.trusted) ++unknown;
        open_ports += port_set(d.ports).size();
    }
    std::uint64_t scanned = history.empty() ? 0 : history.back().scanned;
    std::uint64_t fresh = history.empty() ? 0 : history.back().new_;
    return "{\"ts\":" + std::to_string(now) + ",\"devices\":" + std::to_string(inventory.devices.size()) +
           ",\"online\":" + std::to_string(online) + ",\"unknown\":" + std::to_string(unknown) +
           ",\"open_ports\":" + std::to_string(open_ports) + ",\"scanned\":" + std::to_string(scanned) +
           ",\"new\":" + std::to_string(fresh) + ",\"host\":" + mqtt::js(ip_text::dotted(host)) + "}";
}

void send_test_message(Watcher& watcher)
{
    watcher.save();
    watcher.publish({watcher.summary_message()});
}

std::string Watcher::serial() const
{
    return mqtt::serial_for_ip(own_address(hooks));
}

std::string Watcher::topic(int number) const
{
    return mqtt::topic_for(mqtt.base, number, serial());
}

mqtt::Message Watcher::event_message(const Event& e) const
{
    return mqtt::Message{topic(1), event_payload(inventory, e), false};
}

mqtt::Message Watcher::summary_message() const
{
    return mqtt::Message{topic(2),
                         summary_payload(inventory, history, now_seconds(hooks), own_address(hooks)), true};
}

void Watcher::publish(std::vector<mqtt::Message> messages)
{
    mqtt::publish(mqtt, std::move(messages), mqtt_status, mqtt::client_id(serial()));
}

} // namespace watch
