/*
 * Creates, stores and recognizes the serve-mode access key, and derives the cookie that stands in
 * for it after the first visit. newAccessKey and writeKeyFile produce a key and its file;
 * readKeyFile gets it back through looksLikeAccessKey and keyParameter. ServeAccess keeps the key,
 * turns it once into an HMAC-SHA256 cookie value, and compares candidates in constant time. The
 * query helpers share forEachQueryPart, which splits a raw query on '&' and '=' and unescapes each
 * name and value. The two HTML pages for refused browsers close the file.
 */
#include "host/serve_access.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace parvel::host {
namespace {

// 24 bytes give 192 bits, or 48 hex digits, which lies inside the 32 to 128 digits
// looksLikeAccessKey accepts, so a fresh key always passes its own shape check.
constexpr std::size_t kKeyBytes = 24;
constexpr std::size_t kMinKeyHexDigits = 32; // 128 bits
constexpr std::size_t kMaxKeyHexDigits = 128;

// Called before every use of libsodium's generator or HMAC here; a negative result means the
// library cannot be used at all.
void initSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium kan niet starten");
}

// sodium_bin2hex writes a terminating NUL, so the buffer is one longer than the digits and
// pop_back removes it: 24 bytes give a 49-character buffer and 48 digits.
std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

// Only spaces and tabs count; any other character at either end stays in the view.
std::string_view trimmedSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// '+' becomes a space before the percent escapes are decoded, as in form encoding, so "a+b%2Bc"
// turns into "a b+c".
std::string unescaped(std::string_view part) {
    std::string text(part);
    for (auto& c : text)
        if (c == '+')
            c = ' ';
    char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
    if (!decoded)
        return text; // a broken escape is kept as it was: it can never equal "key"
    std::string out(decoded);
    g_free(decoded);
    return out;
}

// raw keeps the part exactly as it arrived, so addressWithoutKey can copy the parameters it keeps
// without re-encoding them.
struct QueryPart {
    std::string_view raw;
    std::string name;
    std::string value;
};

// For "a=1&key=x&b" this visits (a, 1), (key, x) and (b, empty); "a&&b" also visits an empty part
// between the two '&', while a trailing '&' adds none.
template <typename Visit> void forEachQueryPart(std::string_view query, Visit visit) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto raw = query.substr(0, amp);
        auto eq = raw.find('=');
        visit(QueryPart{raw, unescaped(raw.substr(0, eq)),
                        eq == std::string_view::npos ? "" : unescaped(raw.substr(eq + 1))});
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
}

} // namespace

// The raw bytes are wiped from the stack once their hex copy exists.
std::string newAccessKey() {
    initSodium();
    unsigned char bytes[kKeyBytes];
    randombytes_buf(bytes, sizeof bytes);
    auto key = hex(bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return key;
}

// Upper-case hex is refused, so a key must be written exactly as newAccessKey spells it; 48
// lower-case digits pass, 31 do not.
bool looksLikeAccessKey(std::string_view text) {
    if (text.size() < kMinKeyHexDigits || text.size() > kMaxKeyHexDigits)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<std::string> readKeyFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string firstLine;
    std::getline(in, firstLine);
    auto line = trimmedSpaces(firstLine);
    if (looksLikeAccessKey(line))
        return std::string(line);
    auto query = line.find('?');
    if (query == std::string_view::npos)
        return std::nullopt;
    auto key = keyParameter(line.substr(query + 1));
    if (key && looksLikeAccessKey(*key))
        return key;
    return std::nullopt;
}

void writeKeyFile(const std::string& path, const std::string& address) {
    // O_NOFOLLOW: a link planted at the path must not send the key somewhere else.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("kan " + path + " niet schrijven: " + std::strerror(errno));
    std::string text = address + "\n";
    // The mode given to open applies only when the file is created, so fchmod narrows a file that
    // already existed with wider rights before the key is written into it.
    bool ok = ::fchmod(fd, 0600) == 0;
    // Handles short writes by continuing from the count written; EINTR retries, and a zero or
    // negative result stops the loop with ok false.
    for (std::size_t done = 0; ok && done < text.size();) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // errno is kept before close, which may change it, so the message names the write's own
    // failure.
    int saved = errno;
    // close runs even after a failed write, so the descriptor is always released, and a failing
    // close counts as a failed write too.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        throw std::runtime_error("kan " + path + " niet schrijven: " + std::strerror(saved));
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost")
        return true;
    std::string text(host);
    GInetAddress* address = g_inet_address_new_from_string(text.c_str());
    if (!address)
        return false;
    bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

// The cookie value is HMAC-SHA256 keyed with the access key over a fixed purpose text: the same
// key always gives the same 64 hex digits, and the value shows nothing of the key. Port 5175 names
// the cookie "parvel-toegang-5175".
ServeAccess::ServeAccess(std::string key, std::uint16_t port)
    : key_(std::move(key)), cookieName_("parvel-toegang-" + std::to_string(port)) {
    initSodium();
    static constexpr std::string_view kPurpose = "parvel serve cookie";
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()),
                                key_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kPurpose.data()),
                                  kPurpose.size());
    crypto_auth_hmacsha256_final(&state, mac);
    cookieValue_ = hex(mac, sizeof mac);
}

bool ServeAccess::isKey(std::string_view candidate) const {
    // The length is no secret (every key of a run has the same), so only equal lengths compare.
    return candidate.size() == key_.size() &&
           sodium_memcmp(candidate.data(), key_.data(), key_.size()) == 0;
}

// Each ';'-separated pair is trimmed and its name compared exactly; every pair with this server's
// name is checked, and one right value admits even when another pair of that name holds a wrong
// one.
bool ServeAccess::admitsCookieHeader(std::string_view header) const {
    bool admitted = false;
    while (!header.empty()) {
        auto semi = header.find(';');
        auto pair = trimmedSpaces(header.substr(0, semi));
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName_) {
            auto value = pair.substr(eq + 1);
            admitted = admitted ||
                       (value.size() == cookieValue_.size() &&
                        sodium_memcmp(value.data(), cookieValue_.data(), cookieValue_.size()) == 0);
        }
        if (semi == std::string_view::npos)
            break;
        header.remove_prefix(semi + 1);
    }
    return admitted;
}

// No Expires or Max-Age is set, so the browser keeps the cookie for its session only.
std::string ServeAccess::setCookieHeader() const {
    return cookie() + "; Path=/; HttpOnly; SameSite=Strict";
}

// Every part whose unescaped name is "key" is dropped, not just the first: path "/inbox" with
// "key=abc&tab=2" gives "/inbox?tab=2", and an empty path becomes "/".
std::string addressWithoutKey(std::string_view path, std::string_view rawQuery) {
    std::string kept;
    forEachQueryPart(rawQuery, [&](const QueryPart& part) {
        if (part.name == "key")
            return;
        kept += (kept.empty() ? "" : "&") + std::string(part.raw);
    });
    std::string address(path.empty() ? "/" : path);
    return kept.empty() ? address : address + "?" + kept;
}

// The name is compared after unescaping; a bare "key" without '=' yields an engaged empty string,
// and later key parameters are ignored.
std::optional<std::string> keyParameter(std::string_view rawQuery) {
    std::optional<std::string> key;
    forEachQueryPart(rawQuery, [&](const QueryPart& part) {
        if (!key && part.name == "key")
            key = part.value;
    });
    return key;
}

// Static pages: no script of ours, nothing from the network, readable in either theme.
#define PARVEL_NO_ACCESS_HEAD                                                                      \
    "<!doctype html>\n<html lang=\"nl\"><head><meta charset=\"utf-8\">"                            \
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"                     \
    "<meta name=\"color-scheme\" content=\"light dark\"><title>Parvel</title><style>"              \
    "body{font:16px/1.5 system-ui,sans-serif;margin:0;display:grid;place-items:center;"            \
    "min-height:100vh;background:Canvas;color:CanvasText}"                                         \
    "main{max-width:34rem;padding:2rem}h1{font-size:1.35rem;margin:0 0 .75rem}"                    \
    "code{font:.95em ui-monospace,monospace;padding:.1em .3em;border-radius:4px;"                  \
    "background:color-mix(in srgb,CanvasText 10%,transparent)}"                                    \
    "</style>"
#define PARVEL_NO_ACCESS_BODY                                                                      \
    "<main><h1>Open het adres dat <code>parvel serve</code> toonde</h1>"                           \
    "<p>Parvel laat alleen toe wie het programma startte. Open het volledige adres met de "        \
    "sleutel (<code>http://127.0.0.1:5175/?key=…</code>) dat <code>parvel serve</code> bij het " \
    "starten in de terminal toonde, of dat in het sleutelbestand staat.</p>"                       \
    "<p>Is Parvel opnieuw gestart? Dan hoort er een nieuw adres bij.</p></main>"

// Both pages are built by joining string literals at compile time, so they live for the whole
// program.
const char* const kNoAccessPage =
    PARVEL_NO_ACCESS_HEAD "</head><body>" PARVEL_NO_ACCESS_BODY "</body></html>\n";
// location.replace reloads the same address without adding a history entry; the reload comes from
// this page itself, so it is no longer cross-site and, if access is still missing, gets the plain
// page without a script, which ends the loop.
const char* const kNoAccessCrossSitePage =
    PARVEL_NO_ACCESS_HEAD "<script>location.replace(location.href)</script></head><body>" //
    PARVEL_NO_ACCESS_BODY "</body></html>\n";

#undef PARVEL_NO_ACCESS_HEAD
#undef PARVEL_NO_ACCESS_BODY

} // namespace parvel::host
