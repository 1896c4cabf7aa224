#include "traffic/bpf.h"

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

bool have_access()
{
    return platform::packet::have_access();
}

std::string err(const std::string& what)
{
    return what + ": " + platform::packet::os_error(errno);
}

} // namespace traffic::bpf
