#pragma once
// Credentials in the Secret Service of the desktop session (gnome-keyring, KWallet, …) through
// libsecret. Each is filed under the schema "app.parvel.Credential" with the attributes
// `field` (the settings field's name) and `profile` (so two profiles of one user stay apart).

#include "frame/settings/credential_store.hpp"

#include <string>

namespace parvel::frame {

class LibsecretCredentialStore final : public CredentialStore {
public:
    // `profile` tells profiles apart, e.g. the profile folder's path.
    explicit LibsecretCredentialStore(std::string profile);

    // These block on the session bus for one round trip; errors are logged without the secret.
    CredentialLookup lookup(std::string_view name) override;
    CredentialWrite store(std::string_view name, std::string_view secret) override;
    CredentialWrite clear(std::string_view name) override;

private:
    std::string profile_;
};

} // namespace parvel::frame
