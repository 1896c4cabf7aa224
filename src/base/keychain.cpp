#include "base/keychain.h"

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/secret.h"

namespace keychain {

std::string load(const std::string& service, const std::string& account)
{
    if (account.empty()) return {};
    auto secret = platform::secret_load(service, account);
    return secret ? utf8::repair(*secret) : std::string();
}

std::optional<std::string> store(const std::string& service, const std::string& account,
                                 std::string_view secret)
{
    if (account.empty()) return std::string("no user");
    if (auto err = platform::secret_store(service, account, std::string(secret)))
        return "keychain error " + *err;
    return std::nullopt;
}

} // namespace keychain
