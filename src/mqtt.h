// MQTT settings and messages (the publisher itself follows with the MQTT module).
#pragma once

#include <cstdint>
#include <string>

namespace mqtt {

// Stored with the inventory's settings in "watch.conf".
struct Config {
    std::string host;
    std::string user;
    std::string base = "Q7/v1/ombrix";
    std::uint16_t port = 1883;
    bool enabled = false;
};

// One PUBLISH to send.
struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
};

} // namespace mqtt
