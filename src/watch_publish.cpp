// Placeholder definitions of the watcher's MQTT members until the MQTT
// publisher lands; that module replaces this file with the real ones.
#include "watch.h"

namespace watch {

std::string Watcher::topic(int) const { return {}; }
std::string Watcher::serial() const { return "0"; }
mqtt::Message Watcher::event_message(const Event&) const { return {}; }
mqtt::Message Watcher::summary_message() const { return {}; }
void Watcher::publish(std::vector<mqtt::Message>) {}

} // namespace watch
