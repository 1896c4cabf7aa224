// Secrets in the desktop's Secret Service (libsecret), by service and account.
// Never a plain-text fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The error texts of our own, for failures the Secret Service gives no words for.
inline constexpr std::string_view SECRET_NO_SERVICE = "no Secret Service";
inline constexpr std::string_view SECRET_NOT_STORED = "the secret was not stored";

// The stored secret; none when there is no item or no Secret Service.
std::optional<std::string> secret_load(const std::string& service, const std::string& account);
// Replaces the item in one step; on failure the old secret stays and the error text is given.
std::optional<std::string> secret_store(const std::string& service, const std::string& account,
                                        const std::string& secret);

} // namespace platform
