/*
 * Keeps credentials in the desktop's Secret Service through libsecret's blocking password calls,
 * one item per field name and profile. Each method copies its string_view arguments into
 * std::strings so the NUL-terminated attribute lists can point at them. It passes the shared
 * static schema and turns libsecret's GError and result into a CredentialLookup or
 * CredentialWrite. Failures are logged by field name, never with the secret.
 */
#include "frame/settings/libsecret_credential_store.hpp"

#include "core/log.hpp"

#include <libsecret/secret.h>

namespace parvel::frame {
namespace {

// A function-local static is built once and lives until exit, so the pointer given to every
// libsecret call stays valid; the entry with a null name ends the attribute list.
const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {"app.parvel.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"field", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// `error` may be null because a store call can report failure without setting one, so a fixed text
// stands in for its message.
void logFailure(std::string_view what, std::string_view name, GError* error) {
    core::logWarn("sleutelbos: " + std::string(what) + " van " + std::string(name) +
                  " mislukt: " + (error != nullptr ? error->message : "onbekende fout"));
}

} // namespace

LibsecretCredentialStore::LibsecretCredentialStore(std::string profile)
    : profile_(std::move(profile)) {}

CredentialLookup LibsecretCredentialStore::lookup(std::string_view name) {
    std::string field(name);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(credentialSchema(), nullptr, &error, "field", field.c_str(),
                                    "profile", profile_.c_str(), nullptr);
    // The error is checked before the result, so an unreachable store reads as Unavailable and not
    // as Absent.
    if (error != nullptr) {
        logFailure("opvragen", name, error);
        g_error_free(error);
        return CredentialLookup::unavailable();
    }
    if (secret == nullptr)
        return CredentialLookup::absent();
    // The secret is copied out before the library's buffer is freed on the next line.
    std::string value(secret);
    secret_password_free(secret); // wipes the library's copy
    return CredentialLookup::found(std::move(value));
}

CredentialWrite LibsecretCredentialStore::store(std::string_view name, std::string_view secret) {
    std::string field(name);
    std::string value(secret);
    // The label is the item's display name in the store; it carries only the field name, never the
    // secret.
    std::string label = "Parvel: " + field;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
        &error, "field", field.c_str(), "profile", profile_.c_str(), nullptr);
    // A false result with no error still counts as Refused, and the error is freed only when one
    // was set.
    if (error != nullptr || !stored) {
        logFailure("opslaan", name, error);
        if (error != nullptr)
            g_error_free(error);
        return CredentialWrite::Refused;
    }
    return CredentialWrite::Confirmed;
}

CredentialWrite LibsecretCredentialStore::clear(std::string_view name) {
    std::string field(name);
    GError* error = nullptr;
    // The boolean result, false when nothing matched, is ignored, so clearing an absent item comes
    // back Confirmed as the interface promises.
    secret_password_clear_sync(credentialSchema(), nullptr, &error, "field", field.c_str(),
                               "profile", profile_.c_str(), nullptr);
    if (error != nullptr) {
        logFailure("wissen", name, error);
        g_error_free(error);
        return CredentialWrite::Refused;
    }
    return CredentialWrite::Confirmed;
}

} // namespace parvel::frame
