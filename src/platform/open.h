// Opens an address or a file with the desktop's default program (xdg-open).
#pragma once

#include <optional>
#include <string>

namespace platform {

// Starts xdg-open for `text` detached (the child is reaped); none on success,
// else the error text. The text is always one argument, never an option.
std::optional<std::string> open_url_or_file(const std::string& text);

} // namespace platform
