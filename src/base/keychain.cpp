#include "base/keychain.h"

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/secret.h"

namespace keychain {

namespace {

// What store() puts before the Secret Service's words.
constexpr std::string_view ERROR_LEAD = "keychain error ";

} // namespace

std::string load(const std::string& service, const std::string& account)
{
    if (account.empty()) return {};
    auto secret = platform::secret_load(service, account);
    return secret ? utf8::repair(*secret) : std::string();
}

std::optional<std::string> store(const std::string& service, const std::string& account,
                                 std::string_view secret)
{
    if (account.empty()) return std::string(NO_USER);
    if (auto err = platform::secret_store(service, account, std::string(secret)))
        return std::string(ERROR_LEAD) + *err;
    return std::nullopt;
}

i18n::Text error_text(std::string_view error)
{
    if (error.starts_with(ERROR_LEAD)) {
        error.remove_prefix(ERROR_LEAD.size());
        // Our own words where the Secret Service gave none are said in both languages.
        if (error == platform::SECRET_NO_SERVICE)
            return {"Schlüsselbund-Fehler: kein Secret Service", "Keychain error: no Secret Service", {}};
        if (error == platform::SECRET_NOT_STORED)
            return {"Schlüsselbund-Fehler: das Geheimnis wurde nicht gespeichert",
                    "Keychain error: the secret was not stored",
                    {}};
        return {"Schlüsselbund-Fehler: ", "Keychain error: ", std::string(error)};
    }
    if (error == NO_USER) return {"Schlüsselbund: kein Benutzer", "Keychain: no user", {}};
    return {"Schlüsselbund: ", "Keychain: ", std::string(error)};
}

} // namespace keychain
