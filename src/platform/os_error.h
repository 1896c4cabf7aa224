// The text of an operating-system error as the program shows it: the
// system's description followed by its number, "Permission denied (os error
// 13)", so a report names the exact error whatever the locale's wording.
#pragma once

#include <string>

namespace platform {

std::string os_error(int err);

} // namespace platform
