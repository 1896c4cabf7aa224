#include "traffic/bpf.h"

#include "base/text.h"
#include "platform/os_error.h"
#include "platform/process.h"

#include <cerrno>

namespace traffic::bpf {

std::variant<Bpf, std::string> Bpf::open_with(const std::string& iface, bool promiscuous)
{
    std::string error;
    auto cap = platform::packet::Capture::open(iface, promiscuous, error);
    if (!cap) return error;
    Bpf b;
    b.dlt = cap->link_type();
    b.cap_ = std::move(cap);
    return b;
}

std::optional<std::string> Bpf::read(const FrameFn& fn)
{
    return cap_->read(fn);
}

std::uint64_t Bpf::dropped()
{
    dropped_ += cap_->counters().drops;
    return dropped_;
}

bool have_access()
{
    return platform::packet::have_access();
}

std::string err(const std::string& what)
{
    return what + ": " + platform::os_error(errno);
}

std::vector<std::string> setup_command(const std::string& exe, bool undo)
{
    return platform::admin::capability_command(exe, undo);
}

std::vector<std::string> admin_argv(const std::vector<std::string>& command, bool as_root,
                                    const std::string& pkexec)
{
    if (as_root) return command;
    std::vector<std::string> argv{pkexec};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::optional<std::string> run_admin(const std::vector<std::string>& argv)
{
    platform::RunOptions o;
    // pkexec shows its password dialog and waits for the user.
    o.deadline = std::chrono::minutes(10);
    o.capture_stderr = true;
    const auto r = platform::run(argv, o);
    if (!r.started) return r.error;
    if (r.timed_out) return std::string("timed out");
    if (r.exit_code == 0) return std::nullopt;
    const auto text = std::string(text::trim(r.output));
    if (!text.empty()) return text;
    return "exit status " + std::to_string(r.exit_code);
}

} // namespace traffic::bpf
