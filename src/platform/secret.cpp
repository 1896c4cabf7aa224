#include "platform/secret.h"

#include "platform/process.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

// Items carry exactly the string attributes `service` and `account` and no
// schema name, the same set `secret-tool store service S account A` makes, so
// either side replaces the other's item instead of adding a second one, and
// `secret-tool lookup service S account A` reads ours.
GHashTable* attributes(const std::string& service, const std::string& account)
{
    GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(a, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(a, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return a;
}

std::string take_error(GError* error, std::string_view fallback)
{
    std::string text = error && error->message ? utf8_lossy(error->message) : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

} // namespace

std::optional<std::string> secret_load(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!svc) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GHashTable* attrs = attributes(service, account);
    SecretValue* value = secret_service_lookup_sync(svc, nullptr, attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    g_clear_error(&error);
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
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!svc) return take_error(error, SECRET_NO_SERVICE);
    // One CreateItem with replace: the Secret Service swaps the item whole, so a
    // failure leaves the old secret where it was.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GHashTable* attrs = attributes(service, account);
    const std::string label = service + " (" + account + ")";
    gboolean ok = secret_service_store_sync(svc, nullptr, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value, nullptr, &error);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    g_object_unref(svc);
    if (ok && !error) return std::nullopt;
    return take_error(error, SECRET_NOT_STORED);
}

} // namespace platform
