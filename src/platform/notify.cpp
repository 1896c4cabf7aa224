#include "platform/notify.h"

#include "platform/process.h"

#include <exception>
#include <thread>

namespace platform {

std::string notify_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<std::string> notify_argv(std::string_view subtitle, std::string_view text)
{
    std::string body = notify_escape(subtitle);
    body += '\n';
    body += notify_escape(text);
    // "--" ends the options, so a body starting with "-" is still the body.
    return {"/usr/bin/notify-send", "--app-name=Q7 Ombrix", "--", "Q7 Ombrix", std::move(body)};
}

std::optional<std::string> notify(std::string_view subtitle, std::string_view text)
{
    // A server that does not answer would keep notify-send waiting on D-Bus:
    // a short-lived thread runs it with a deadline, then kills and reaps it.
    try {
        std::thread([argv = notify_argv(subtitle, text)] {
            try {
                RunOptions opts;
                opts.deadline = std::chrono::seconds(10);
                opts.max_output = 4096;
                (void)run(argv, opts);
            } catch (...) {
            }
        }).detach();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

} // namespace platform
