// Secrets (the MQTT password, SNMP communities) kept out of the settings
// files, in the desktop's Secret Service by service and account. There is no
// plain-text fallback: without a Secret Service nothing is stored.
#pragma once

#include "base/i18n.h"

#include <optional>
#include <string>
#include <string_view>

namespace keychain {

// store()'s error for an empty account: nothing is asked of the Secret Service.
inline constexpr std::string_view NO_USER = "no user";

// The stored secret as text (invalid UTF-8 replaced); empty when the account is
// empty (without asking the Secret Service), there is no item, or no Secret Service.
std::string load(const std::string& service, const std::string& account);

// Replaces the item of service and account with `secret` in one step; on
// failure the old item stays. None on success, else "no user" (empty account)
// or "keychain error <reason>".
std::optional<std::string> store(const std::string& service, const std::string& account,
                                 std::string_view secret);

// An error of store() as the user reads it: "Keychain error: " before the
// Secret Service's own words, kept unchanged (they come in its language),
// "Keychain: " before any other; our own words ("no user", the Secret Service
// missing) read whole in both languages. Each in the language of the moment
// the text is drawn.
i18n::Text error_text(std::string_view error);

} // namespace keychain
