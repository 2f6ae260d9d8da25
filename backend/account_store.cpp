/*
 * Keeps user accounts and login sessions in the database through prepared statements, and uses
 * libsodium for password hashing, token hashing and randomness. Registration checks and normalises
 * the input, then stores the trimmed address next to its emailKey, so findByEmail and verifyLogin
 * match an address whatever its case or surrounding blanks. createSession hands back a raw random
 * token but stores only its generic hash. userForToken and revokeSession hash the presented token
 * the same way to find the row, and a session counts only while its revoked_at is NULL. The
 * constructor initialises libsodium, which every hashing and random call here depends on.
 */
#include "backend/account_store.hpp"

#include "core/text.hpp"

#include "core/time.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace parvel::backend {
namespace {

constexpr std::size_t kMaxEmailLength = 320;
constexpr std::size_t kMinPasswordLength = 8;
// Hashing megabytes of "password" would be a cheap way to keep the server busy.
constexpr std::size_t kMaxPasswordLength = 1024;
constexpr std::size_t kMaxDisplayNameLength = 200;

// Hashes with libsodium's unkeyed generic hash (BLAKE2b) and returns lower-case hex. The same
// token always gives the same string, which is what lets a session row be found by hash.
std::string tokenHash(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    // Two hex characters per byte, plus the terminating NUL that sodium_bin2hex writes.
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Only a shape check: not empty, at most kMaxEmailLength, an '@' that is neither first nor last,
// and no space or control byte anywhere. 'a@b' passes, while '@b', 'a@' and 'a b@c' fail. Only the
// first '@' is located.
bool plausibleEmail(std::string_view email) {
    const auto at = email.find('@');
    return !email.empty() && email.size() <= kMaxEmailLength && at != std::string_view::npos &&
           at > 0 && at + 1 < email.size() && std::none_of(email.begin(), email.end(), [](char c) {
               // The cast keeps UTF-8 bytes (0x80 and up) from turning negative and falling under
               // ' ', so non-ASCII addresses are not rejected by this test.
               return static_cast<unsigned char>(c) <= ' ';
           });
}

// Reads columns 0 to 2 as id, email and display_name. Every query passed here selects them first
// and in that order, and any further column, such as verifyLogin's hash, is ignored.
UserRecord readUser(Statement& row) {
    UserRecord record;
    record.id = row.integer(0);
    record.user.email = row.text(1);
    record.user.displayName = row.optionalText(2);
    return record;
}

} // namespace

std::string emailKey(std::string_view email) {
    return core::lowerAscii(core::trimmed(email));
}

// Reserves one extra char for the NUL that sodium_bin2hex writes, then pops it, so randomHex(32)
// gives exactly 64 characters.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    randombytes_buf(buffer.data(), buffer.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), buffer.data(), buffer.size());
    hex.pop_back();
    return hex;
}

AccountStore::AccountStore(Database& db, PasswordCost cost, const core::Scheduler& clock)
    : db_(db), cost_(cost), clock_(clock) {
    // libsodium must be initialised before any randombytes or pwhash call. Only a negative result
    // means failure, so an earlier initialisation elsewhere is fine.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium kon niet starten");
}

// Minimal selects libsodium's lowest Argon2id limits, otherwise the interactive ones. The output
// string carries its own parameters and salt, so crypto_pwhash_str_verify accepts hashes made at
// either cost. A failed hash throws instead of returning.
std::string AccountStore::hashPassword(const std::string& password) const {
    const bool minimal = cost_ == PasswordCost::Minimal;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            hash, password.data(), password.size(),
            minimal ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            minimal ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
            crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("wachtwoord kon niet worden versleuteld (geheugen)");
    return hash;
}

// Checks run in a fixed order: address, password length in bytes, display name, then uniqueness. A
// blank or absent display name is stored as NULL, and a non-blank one is stored trimmed.
UserRecord AccountStore::registerUser(const std::string& email, const std::string& password,
                                      const std::optional<std::string>& displayName) {
    const std::string address(core::trimmed(email));
    if (!plausibleEmail(address))
        throw AccountError(400, "Vul een geldig e-mailadres in.");
    if (password.size() < kMinPasswordLength)
        throw AccountError(400, "Het wachtwoord moet minstens 8 tekens hebben.");
    if (password.size() > kMaxPasswordLength)
        throw AccountError(400, "Het wachtwoord is te lang.");
    std::optional<std::string> name;
    if (displayName && !core::isBlank(*displayName))
        name = core::trimmed(*displayName);
    if (name && name->size() > kMaxDisplayNameLength)
        throw AccountError(400, "De naam is te lang.");
    if (findByEmail(address))
        throw AccountError(409, "Dit e-mailadres is al in gebruik.");

    auto insert = db_.prepare("INSERT INTO users (email, email_key, display_name, "
                              "password_hash, created_at) VALUES (?, ?, ?, ?, ?)");
    // The trimmed address is stored as typed for display, and its key is stored for lookups.
    insert.bind(1, address).bind(2, emailKey(address)).bind(3, name);
    insert.bind(4, hashPassword(password)).bind(5, nowIso());
    insert.run();
    return UserRecord{db_.lastInsertRowId(), session::User{address, name}};
}

std::optional<UserRecord> AccountStore::findByEmail(const std::string& email) {
    auto query = db_.prepare("SELECT id, email, display_name FROM users WHERE email_key = ?");
    query.bind(1, emailKey(email));
    if (!query.step())
        return std::nullopt;
    return readUser(query);
}

std::optional<UserRecord> AccountStore::findById(std::int64_t id) {
    auto query = db_.prepare("SELECT id, email, display_name FROM users WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        return std::nullopt;
    return readUser(query);
}

// An unknown address, a wrong password and an overlong password all give the same nullopt.
// Overlong input is refused before any hashing is done.
std::optional<UserRecord> AccountStore::verifyLogin(const std::string& email,
                                                    const std::string& password) {
    if (password.size() > kMaxPasswordLength)
        return std::nullopt;
    auto query =
        db_.prepare("SELECT id, email, display_name, password_hash FROM users WHERE email_key = ?");
    query.bind(1, emailKey(email));
    if (!query.step())
        return std::nullopt;
    const std::string hash = query.text(3);
    if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0)
        return std::nullopt;
    return readUser(query);
}

// Applies none of registerUser's length checks. An unknown userId updates no row and raises
// nothing, and existing sessions stay valid.
void AccountStore::setPassword(std::int64_t userId, const std::string& password) {
    auto update = db_.prepare("UPDATE users SET password_hash = ? WHERE id = ?");
    update.bind(1, hashPassword(password)).bind(2, userId).run();
}

// The raw 64-character token leaves the store only here. The sessions table keeps just its hash,
// so a token cannot be read back from the store.
std::string AccountStore::createSession(std::int64_t userId) {
    const std::string token = randomHex(32);
    auto insert =
        db_.prepare("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)");
    insert.bind(1, tokenHash(token)).bind(2, userId).bind(3, nowIso()).run();
    return token;
}

std::optional<UserRecord> AccountStore::userForToken(const std::string& token) {
    // Empty tokens and tokens over 256 characters are refused before hashing. Tokens from
    // createSession are 64 characters long.
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    auto query = db_.prepare("SELECT u.id, u.email, u.display_name FROM sessions s "
                             "JOIN users u ON u.id = s.user_id "
                             "WHERE s.token_hash = ? AND s.revoked_at IS NULL");
    query.bind(1, tokenHash(token));
    if (!query.step())
        return std::nullopt;
    return readUser(query);
}

// Only a still-active row is stamped, so revoking twice keeps the first revoked_at.
void AccountStore::revokeSession(const std::string& token) {
    auto update = db_.prepare(
        "UPDATE sessions SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL");
    update.bind(1, nowIso()).bind(2, tokenHash(token)).run();
}

} // namespace parvel::backend
