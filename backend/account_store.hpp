#pragma once
// Accounts and sessions. Passwords are kept only as Argon2id hashes; session tokens are 256
// random bits, handed out once and stored only as a hash; a revoked token never works again.

#include "backend/backend_options.hpp"
#include "backend/sqlite_database.hpp"
#include "core/scheduler.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace parvel::backend {

struct UserRecord {
    std::int64_t id = 0;
    session::User user;
};

// Input the caller should show as it stands (Dutch), with the status it deserves.
class AccountError : public std::runtime_error {
public:
    AccountError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class AccountStore {
public:
    // `clock` dates users and sessions (the scheduler's clock, virtual in tests); both must
    // outlive the store.
    AccountStore(Database& db, PasswordCost cost, const core::Scheduler& clock);

    // Throws AccountError 400 for unusable input and 409 for a taken address.
    UserRecord registerUser(const std::string& email, const std::string& password,
                            const std::optional<std::string>& displayName);
    // Nothing when the address is unknown or the password does not match.
    std::optional<UserRecord> verifyLogin(const std::string& email, const std::string& password);
    std::optional<UserRecord> findByEmail(const std::string& email);
    std::optional<UserRecord> findById(std::int64_t id);
    void setPassword(std::int64_t userId, const std::string& password);

    // A fresh random token for the user; only its hash is stored.
    std::string createSession(std::int64_t userId);
    std::optional<UserRecord> userForToken(const std::string& token);
    // Ends the session of this token (no effect for an unknown one).
    void revokeSession(const std::string& token);

private:
    std::string hashPassword(const std::string& password) const;

    std::string nowIso() const { return core::toIsoString(clock_.now()); }

    Database& db_;
    PasswordCost cost_;
    const core::Scheduler& clock_;
};

// Trimmed and lower-cased: the key under which an address is unique.
std::string emailKey(std::string_view email);
// 2·n hexadecimal characters from n random bytes.
std::string randomHex(std::size_t bytes);

} // namespace parvel::backend
