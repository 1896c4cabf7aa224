// Desktop notifications through the notification server (notify-send).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "&", "<" and ">" as the server's body markup wants them.
std::string notify_escape(std::string_view text);

// The argument vector: notify-send with the summary "Q7 Ombrix" and the body
// subtitle, line feed, text, both escaped.
std::vector<std::string> notify_argv(std::string_view subtitle, std::string_view text);

// Shows one notification without waiting; the child is reaped in the
// background. Without a server notify-send fails quietly; the error text is
// given only when it could not be started.
std::optional<std::string> notify(std::string_view subtitle, std::string_view text);

} // namespace platform
