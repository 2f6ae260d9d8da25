#pragma once
// Where the credentials that a user types for outside services are kept: the operating system's
// credential store. An interface so that the settings store's handling of refused writes can be
// exercised; the real one is LibsecretCredentialStore.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::frame {

enum class CredentialWrite {
    Confirmed, // the credential store reported success
    Refused,   // it reported an error, or could not be reached
};

struct CredentialLookup {
    enum class Status { Found, Absent, Unavailable };
    Status status = Status::Absent;
    std::string secret; // only with Found

    static CredentialLookup found(std::string secret) { return {Status::Found, std::move(secret)}; }
    static CredentialLookup absent() { return {Status::Absent, {}}; }
    static CredentialLookup unavailable() { return {Status::Unavailable, {}}; }
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret filed under `name`. Never throws; a store that cannot be reached says so.
    virtual CredentialLookup lookup(std::string_view name) = 0;
    // Files `secret` under `name`, replacing what was there. Confirmed only when it is stored.
    virtual CredentialWrite store(std::string_view name, std::string_view secret) = 0;
    // Removes what is filed under `name`; removing nothing is confirmed too.
    virtual CredentialWrite clear(std::string_view name) = 0;
};

} // namespace parvel::frame
