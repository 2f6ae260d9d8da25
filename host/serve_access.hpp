#pragma once
// Who may use serve mode: only the person who started it. Any program or user account that can
// reach the port could otherwise read the signed-in mailbox, so every request must show that it
// came from someone who saw the key `parvel serve` printed: the key once in the address, then a
// cookie that only this key yields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parvel::host {

// A fresh key: 192 bits from libsodium's generator, as 48 lower-case hex digits.
std::string newAccessKey();
// Whether a text has the shape of a key (lower-case hex, at least 128 bits), so a damaged key
// file is replaced instead of yielding a weak key.
bool looksLikeAccessKey(std::string_view text);

// The key in a key file: the address with "?key=…" that writeKeyFile wrote, or a bare key on
// the first line. Nothing when the file is missing or holds no usable key.
std::optional<std::string> readKeyFile(const std::string& path);
// Writes the address (with its key) for scripts and tests; the file is readable by its owner
// only, also when it existed with wider rights. Throws std::runtime_error (Dutch).
void writeKeyFile(const std::string& path, const std::string& address);

// Whether a listening address reaches this computer only ("localhost", 127.0.0.0/8, ::1).
bool isLoopbackHost(std::string_view host);

class ServeAccess {
public:
    // `port` names the cookie: browsers send a cookie to every port of a host, and two servers
    // on one machine must not overwrite each other's.
    ServeAccess(std::string key, std::uint16_t port);

    const std::string& key() const { return key_; }
    // Compares in constant time, so the answer's timing tells nothing about the key.
    bool isKey(std::string_view candidate) const;
    // Whether a Cookie header carries this server's cookie with the right value.
    bool admitsCookieHeader(std::string_view cookieHeader) const;
    // "parvel-toegang-5175=<value>": what a browser sends back.
    std::string cookie() const { return cookieName_ + "=" + cookieValue_; }
    // HttpOnly keeps it from scripts; SameSite=Strict keeps other sites' pages from using it.
    std::string setCookieHeader() const;

private:
    std::string key_;
    std::string cookieName_;
    // Derived from the key, so it is valid exactly as long as the key is: a new key each run,
    // unless a key file keeps it (then a page open across a restart reconnects).
    std::string cookieValue_;
};

// The address with everything but the key parameter: where a request that brought the right
// key is sent on, so the key leaves the address bar and the history.
std::string addressWithoutKey(std::string_view path, std::string_view rawQuery);
// The value of the first "key" parameter of a raw query, if there is one.
std::optional<std::string> keyParameter(std::string_view rawQuery);

// The short Dutch page shown to a browser that has no access.
extern const char* const kNoAccessPage;
// The same, for a page reached from another site: SameSite=Strict holds the cookie back on such
// a navigation (an OAuth return, a link in a mail), so the page reloads itself once, as a
// same-site navigation that carries it.
extern const char* const kNoAccessCrossSitePage;

} // namespace parvel::host
