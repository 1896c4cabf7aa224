#include "platform/secret.h"

#include "platform/process.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

// String attributes `service` and `account`, as `secret-tool lookup service S
// account A` reads them. Items stored by other programs under the same
// attributes (secret-tool store) are found too, whatever their schema name.
const SecretSchema* schema()
{
    static const SecretSchema kSchema = {
        "org.q7ombrix.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

std::string take_error(GError* error, const char* fallback)
{
    std::string text = error && error->message ? utf8_lossy(error->message) : fallback;
    if (error) g_error_free(error);
    return text;
}

} // namespace

std::optional<std::string> secret_load(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return out;
}

std::optional<std::string> secret_store(const std::string& service, const std::string& account,
                                        const std::string& secret)
{
    // One CreateItem with replace: the Secret Service swaps the item whole, so a
    // failure leaves the old secret where it was.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service + " (" + account + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &error, "service", service.c_str(), "account", account.c_str(),
                                                    nullptr);
    secret_value_unref(value);
    if (ok && !error) return std::nullopt;
    return take_error(error, "the secret was not stored");
}

} // namespace platform
