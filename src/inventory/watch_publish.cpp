// The watcher's MQTT members: topics and serial of this computer, the event and
// summary messages, and the hand-over to the background publisher. GUI thread.
#include "base/unix_time.h"
#include "inventory/mqtt.h"
#include "inventory/watch.h"
#include "scanner/scan.h"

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
    return mqtt::Message{topic(1), mqtt::event_payload(inventory, e), false};
}

mqtt::Message Watcher::summary_message() const
{
    return mqtt::Message{
        topic(2), mqtt::summary_payload(inventory, history, now_seconds(hooks), own_address(hooks)), true};
}

void Watcher::publish(std::vector<mqtt::Message> messages)
{
    mqtt::publish(mqtt, std::move(messages), mqtt_status, mqtt::client_id(serial()));
}

} // namespace watch
