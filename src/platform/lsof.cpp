#include "platform/lsof.h"

#include "platform/process.h"

namespace platform {

std::optional<std::string> lsof_internet()
{
    RunOptions opts;
    opts.deadline = std::chrono::seconds(5);
    auto r = run({LSOF, "-nP", "-i", "-F", "cPn", "-b", "-w"}, opts);
    if (!r.started || r.timed_out) return std::nullopt;
    return std::move(r.output);
}

} // namespace platform
