#include "reading/url_parts.hpp"

#include <glib.h>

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

// Runs on whole mail bodies, so it compares in place instead of lower-casing a copy.
bool containsNoCase(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return true;
    const char first = needle.front();
    const char firstUpper =
        first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (text[i] != first && text[i] != firstUpper)
            continue;
        if (core::startsWithIgnoringAsciiCase(text.substr(i), needle))
            return true;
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

bool isHttpAddress(std::string_view text) {
    const std::string t = trimmedOfControls(text);
    if (!core::startsWithIgnoringAsciiCase(t, "http:") &&
        !core::startsWithIgnoringAsciiCase(t, "https:"))
        return false;
    // The prefix settles the scheme; what is left is whether it parses, and an absolute
    // address parses the same with or without a base (this runs for every link of a mail).
    const std::string reference = browserForm(t);
    GUri* uri = g_uri_parse(reference.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!uri)
        return false;
    g_uri_unref(uri);
    return true;
}

} // namespace parvel::reading
