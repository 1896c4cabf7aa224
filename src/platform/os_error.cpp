#include "platform/os_error.h"

#include <cstring>

namespace platform {

std::string os_error(int err)
{
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

} // namespace platform
