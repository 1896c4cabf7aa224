#include "platform/neigh.h"

#include "platform/process.h"

namespace platform {

std::string neigh_show(const std::string& address)
{
    RunResult r =
        run({"/usr/sbin/ip", "-4", "neigh", "show", address}, RunOptions{std::chrono::milliseconds(5000)});
    if (!r.started) return {};
    std::string_view s = r.output;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

} // namespace platform
