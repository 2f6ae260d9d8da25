#include "reading/url_parts.hpp"

#include <glib.h>

#include <string.h>

#include <algorithm>

namespace parvel::reading {
namespace {

std::string browserForm(std::string_view reference) {
    std::string out;
    out.reserve(reference.size());
    for (char c : reference) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        out.push_back(c == '\\' ? '/' : c);
    }
    out = trimmedOfControls(out);
    // "https:host/x", "https:/host/x" and "https:///host/x" all load from "host" in a page that
    // is not itself on that scheme, as the desktop frame is not: give them the two slashes the
    // address parser needs to see that host.
    for (std::string_view scheme : {"https:", "http:"}) {
        if (!core::startsWithIgnoringAsciiCase(out, scheme))
            continue;
        std::size_t rest = scheme.size();
        while (rest < out.size() && out[rest] == '/')
            ++rest;
        if (rest - scheme.size() != 2 && rest < out.size())
            out = out.substr(0, scheme.size()) + "//" + out.substr(rest);
        break;
    }
    return out;
}

} // namespace

std::string trimmedOfControls(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// Runs on whole mail bodies, so it compares in place instead of lower-casing a copy, and jumps
// between candidate first bytes with memchr instead of stopping at every byte.
bool containsNoCase(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return true;
    if (needle.size() > text.size())
        return false;
    const char first = needle.front();
    const char lower = core::lowerAscii(first);
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    const char* const begin = text.data();
    const char* const last = begin + (text.size() - needle.size()); // last possible start
    const std::size_t span = static_cast<std::size_t>(last - begin) + 1;
    const char* nextLower = static_cast<const char*>(memchr(begin, lower, span));
    const char* nextUpper =
        upper == lower ? nullptr : static_cast<const char*>(memchr(begin, upper, span));
    while (nextLower || nextUpper) {
        const char* at = !nextUpper || (nextLower && nextLower < nextUpper) ? nextLower : nextUpper;
        if (core::startsWithIgnoringAsciiCase(std::string_view(at, needle.size()), needle))
            return true;
        const char* from = at + 1;
        const std::size_t left = static_cast<std::size_t>(last + 1 - from);
        if (at == nextLower)
            nextLower = left ? static_cast<const char*>(memchr(from, lower, left)) : nullptr;
        else
            nextUpper = left ? static_cast<const char*>(memchr(from, upper, left)) : nullptr;
    }
    return false;
}

std::optional<UrlParts> resolveUrl(std::string_view reference, std::string_view base) {
    const std::string ref = browserForm(reference);
    const std::string baseText(base.empty() ? kPlaceholderBase : base);
    GError* error = nullptr;
    GUri* baseUri = g_uri_parse(baseText.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error);
    if (!baseUri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GUri* uri = g_uri_parse_relative(baseUri, ref.c_str(), G_URI_FLAGS_PARSE_RELAXED, &error);
    g_uri_unref(baseUri);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = core::lowerAscii(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    parts.host = core::lowerAscii(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
    parts.path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    parts.hasQuery = g_uri_get_query(uri) != nullptr;
    char* text = g_uri_to_string(uri);
    parts.full = text ? text : "";
    g_free(text);
    g_uri_unref(uri);
    return parts;
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isPlainHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// Characters an address may carry literally after its host; anything else (spaces, brackets,
// quotes, bytes past ASCII) goes to the full parser.
bool isPlainAddressChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("-._~:/?#@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Whether an address is plainly a well-formed http(s) address: "http://" or "https://", a host
// of letters, digits, dots and hyphens (no port, no user, no literal), then only plain
// characters and escapes of printable ASCII. Newsletters carry hundreds of such links, and the
// full parser costs far more than this walk. False means "ask the parser", never "not http".
bool isPlainHttpAddress(std::string_view t) {
    std::size_t at = 0;
    if (core::startsWithIgnoringAsciiCase(t, "http://"))
        at = 7;
    else if (core::startsWithIgnoringAsciiCase(t, "https://"))
        at = 8;
    else
        return false;
    const std::size_t hostBegin = at;
    while (at < t.size() && isPlainHostChar(t[at]))
        ++at;
    if (at == hostBegin || (at < t.size() && t[at] != '/' && t[at] != '?' && t[at] != '#'))
        return false;
    while (at < t.size()) {
        const char c = t[at];
        if (c == '%') {
            if (at + 2 >= t.size() || !isHexDigit(t[at + 1]) || !isHexDigit(t[at + 2]))
                return false;
            const int decoded = hexValue(t[at + 1]) * 16 + hexValue(t[at + 2]);
            if (decoded < 0x20 || decoded > 0x7e)
                return false;
            at += 3;
            continue;
        }
        if (!isPlainAddressChar(c))
            return false;
        ++at;
    }
    return true;
}

} // namespace

bool isHttpAddressByParser(std::string_view text) {
    const std::string t = trimmedOfControls(text);
    if (!core::startsWithIgnoringAsciiCase(t, "http:") &&
        !core::startsWithIgnoringAsciiCase(t, "https:"))
        return false;
    // The prefix settles the scheme; what is left is whether it parses, and an absolute
    // address parses the same with or without a base.
    const std::string reference = browserForm(t);
    GUri* uri = g_uri_parse(reference.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!uri)
        return false;
    g_uri_unref(uri);
    return true;
}

bool isHttpAddress(std::string_view text) {
    // Runs for every link of a mail, often more than once.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    if (isPlainHttpAddress(text.substr(begin, end - begin)))
        return true;
    return isHttpAddressByParser(text);
}

} // namespace parvel::reading
