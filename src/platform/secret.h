// Secrets in the desktop's Secret Service (libsecret), by service and account.
// Never a plain-text fallback.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The stored secret; none when there is no item or no Secret Service.
std::optional<std::string> secret_load(const std::string& service, const std::string& account);
// Replaces the item in one step; on failure the old secret stays and the error text is given.
std::optional<std::string> secret_store(const std::string& service, const std::string& account,
                                        const std::string& secret);

} // namespace platform
