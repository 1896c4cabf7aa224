#include "platform/open.h"

#include "platform/process.h"

namespace platform {

std::optional<std::string> open_url_or_file(const std::string& text)
{
    if (text.empty()) return std::string("nothing to open");
    // A relative file name that starts with '-' would read as an option.
    std::string arg = text.front() == '-' ? "./" + text : text;
    return spawn_detached({"/usr/bin/xdg-open", arg});
}

} // namespace platform
