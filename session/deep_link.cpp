#include "session/deep_link.hpp"

#include "core/http_client.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace parvel::session {
namespace {

// The deleter is a plain function pointer, so every GPtr must be built with its freeing function,
// such as freeChars.
template <typename T> using GPtr = std::unique_ptr<T, void (*)(T*)>;

void freeChars(char* p) {
    g_free(p);
}

// "parvel://auth" followed by the end, a path, a query or a fragment; any case.
bool isSignInLink(std::string_view url) {
    constexpr std::string_view prefix = "parvel://auth";
    if (url.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (g_ascii_tolower(url[i]) != prefix[i])
            return false;
    return url.size() == prefix.size() ||
           std::string_view("/?#").find(url[prefix.size()]) != std::string_view::npos;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    GPtr<char> decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr),
                       freeChars);
    if (!decoded)
        return std::nullopt;
    return std::string(decoded.get());
}

// The query parameter `token` through a URL parser; nothing when the text is no URL.
std::optional<std::string> tokenFromParsedUrl(const std::string& url) {
    // The query stays encoded here; g_uri_parse_params decodes each value afterwards.
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (!parsed)
        return std::nullopt;
    std::optional<std::string> token;
    if (const char* query = g_uri_get_query(parsed)) {
        if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
            if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "token")))
                token = value;
            g_hash_table_unref(params);
        }
    }
    g_uri_unref(parsed);
    // An empty value, as in "?token=", counts as no token, so readDeepLink still tries the
    // pattern.
    if (token && token->empty())
        token.reset();
    return token;
}

std::optional<std::string> tokenFromPattern(std::string_view url) {
    static const core::Regex pattern("[?&]token=([^&]+)");
    const auto match = pattern.search(url);
    if (!match)
        return std::nullopt;
    return percentDecoded(match->str(1));
}

bool isAcceptableToken(std::string_view token) {
    // Only bytes 0x21 to 0x7e pass: blanks, control bytes and every byte of a multi-byte character
    // fail, whether char is signed or not.
    return !token.empty() && token.size() <= kMaxLinkTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

} // namespace

DeepLinkReading readDeepLink(std::string_view url) {
    if (!isSignInLink(url))
        return {std::nullopt, "geen parvel://auth-link"};
    auto token = tokenFromParsedUrl(std::string(url));
    // The pattern gets a try when GLib cannot parse the text as a URI or the parsed query has no
    // non-empty token.
    if (!token)
        token = tokenFromPattern(url);
    if (!token)
        return {std::nullopt, "geen token in de link"};
    if (!isAcceptableToken(*token))
        return {std::nullopt, "token met ongeldige tekens of lengte"};
    return {std::move(token), {}};
}

std::optional<std::string> extractToken(std::string_view url) {
    return readDeepLink(url).token;
}

std::string signInLinkFor(std::string_view token) {
    return "parvel://auth?token=" + core::encodeUriComponent(token);
}

std::string webSignInAddress(std::string_view configured, std::string_view webAppAddress) {
    const auto address = core::trimmed(configured);
    if (!address.empty())
        return std::string(address);
    auto base = std::string(core::trimmed(webAppAddress));
    while (base.ends_with('/'))
        base.pop_back();
    return base + std::string(kWebSignInPath);
}

} // namespace parvel::session
