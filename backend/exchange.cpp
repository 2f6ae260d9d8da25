/*
 * Wraps one libsoup server request and its reply. The constructor splits the URI path into
 * percent-decoded segments and parses the query into a map where the first value of a name wins.
 * Headers, cookies, the body and the peer address are read from the message only when asked for.
 * Each reply method sets the status and body on that same message and records that a reply was
 * given. Path segments and query values both go through percentDecoded; query text first has '+'
 * turned into a blank.
 */
#include "backend/exchange.hpp"

#include <libsoup/soup.h>

namespace parvel::backend {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Query texts decode "+" as a blank as forms do; path segments keep it.
std::optional<std::string> decodeQueryValue(std::string_view text) {
    std::string spaced(text);
    for (auto& c : spaced)
        if (c == '+')
            c = ' ';
    // The '+' swap happens before decoding, so an encoded "%2B" still comes out as a literal '+'.
    return percentDecoded(spaced);
}

} // namespace

// Plain characters are copied and each "%XY" becomes one byte. One bad escape rejects the whole
// component, so callers get either a fully decoded text or nothing.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters. For "a%4" (size 3) at i=1, i+2 is 3, which is not
        // below the size, so the text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        // Both digits must be hex, and "%00" is refused, so a decoded value never holds a NUL
        // byte.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // This skips both digits, and the loop's own increment moves past the last one, so "%41b"
        // yields "Ab".
        i += 2;
    }
    return out;
}

// Letters and digits as std::isalnum judges them, plus - _ . ~, are kept. Every other byte becomes
// an uppercase %XY escape, so a UTF-8 "é" (C3 A9) turns into "%C3%A9".
std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Exchange::Exchange(SoupServerMessage* message) : message_(message) {
    method_ = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    rawPath_ = g_uri_get_path(uri) ? g_uri_get_path(uri) : "/";
    rawQuery_ = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";

    // Leading and repeated slashes are skipped, so "//a//b/" gives exactly the segments "a" and
    // "b", with no empty entries.
    std::string_view rest = rawPath_;
    while (!rest.empty()) {
        if (rest.front() == '/') {
            rest.remove_prefix(1);
            continue;
        }
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        // A malformed piece is left out of segments_ but does not stop the loop. Only pathValid_
        // records the failure, so later segments still follow.
        if (auto decoded = percentDecoded(piece))
            segments_.push_back(std::move(*decoded));
        else
            pathValid_ = false;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }

    std::string_view q = rawQuery_;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const auto pair = q.substr(0, amp);
        const auto eq = pair.find('=');
        auto name = decodeQueryValue(pair.substr(0, eq));
        // A pair without '=' counts as the name with an empty value, so "?flag" gives flag = "".
        auto value = eq == std::string_view::npos ? std::optional<std::string>{""}
                                                  : decodeQueryValue(pair.substr(eq + 1));
        // The first occurrence of a name wins; a malformed pair is ignored.
        if (name && value && !name->empty())
            query_.emplace(std::move(*name), std::move(*value));
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    }
}

std::optional<std::string> Exchange::query(std::string_view name) const {
    auto it = query_.find(std::string(name));
    if (it == query_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Exchange::header(std::string_view name) const {
    const std::string key(name);
    const char* value = soup_message_headers_get_one(
        soup_server_message_get_request_headers(message_), key.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The Cookie header is scanned as ';'-separated name=value pairs, with only leading blanks
// stripped. The first exact, case-sensitive match wins: for "a=1; b=2", cookie("b") gives "2".
// Values come back as sent, not decoded.
std::optional<std::string> Exchange::cookie(std::string_view name) const {
    const auto header = this->header("Cookie");
    if (!header)
        return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        auto pair = rest.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }
    return std::nullopt;
}

std::string_view Exchange::body() const {
    SoupMessageBody* body = soup_server_message_get_request_body(message_);
    if (!body)
        return {};
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    g_bytes_unref(bytes); // the body keeps its own flattened copy alive
    return data ? std::string_view(data, size) : std::string_view{};
}

// The result is true only for an IP socket address that is loopback. A missing or non-IP peer
// address counts as not loopback.
bool Exchange::fromLoopback() const {
    GSocketAddress* address = soup_server_message_get_remote_address(message_);
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address))
        return false;
    GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
    return g_inet_address_get_is_loopback(inet);
}

nlohmann::json Exchange::jsonBody() const {
    const auto text = body();
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return nlohmann::json::object();
    // Parsing with exceptions turned off yields a discarded value on bad input, which becomes a
    // 400 instead of an escaping parse exception.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        throw HttpError(400, "Ongeldige JSON in het verzoek.");
    if (!parsed.is_object())
        throw HttpError(400, "Het verzoek moet een JSON-object zijn.");
    return parsed;
}

void Exchange::replyJsonText(int status, std::string text) {
    soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message_, "application/json; charset=utf-8", SOUP_MEMORY_COPY,
                                     text.data(), text.size());
    replied_ = true;
}

void Exchange::replyJson(int status, const nlohmann::json& value) {
    // Compact output (-1). The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing,
    // so stored text with bad bytes can still be serialised.
    replyJsonText(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Exchange::replyError(int status, const std::string& message) {
    replyJson(status, nlohmann::json{{"error", message}});
}

void Exchange::replyBytes(int status, const std::string& contentType, std::string bytes) {
    soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message_, contentType.c_str(), SOUP_MEMORY_COPY, bytes.data(),
                                     bytes.size());
    replied_ = true;
}

void Exchange::replyHtml(int status, const std::string& html,
                         const std::vector<std::string>& formTargets) {
    // The page's own origin is always allowed, and each extra target is appended after a blank.
    std::string formAction = "form-action 'self'";
    for (const auto& origin : formTargets)
        formAction += " " + origin;
    // These headers are set before replyBytes writes the body. default-src 'none' blocks every
    // load except the inline styles that style-src allows.
    setHeader("Content-Security-Policy",
              "default-src 'none'; style-src 'unsafe-inline'; " + formAction);
    setHeader("X-Frame-Options", "DENY");
    replyBytes(status, "text/html; charset=utf-8", html);
}

void Exchange::redirect(const std::string& location) {
    // This sets a 303 See Other with this Location, so the client follows it with a GET. The
    // redirect counts as the reply.
    soup_server_message_set_redirect(message_, SOUP_STATUS_SEE_OTHER, location.c_str());
    replied_ = true;
}

// Any earlier value of the response header is replaced, not added to. This does not mark the
// exchange as replied.
void Exchange::setHeader(const std::string& name, const std::string& value) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message_), name.c_str(),
                                 value.c_str());
}

} // namespace parvel::backend
