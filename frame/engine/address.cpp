/*
 * Splits URLs into the path, query and fragment of an Address, joins them back, and reads or
 * removes form-encoded query parameters. Parsing drops any leading scheme and host, then cuts off
 * the fragment, then the query, and forces a single leading slash on the path. The query stays
 * raw. queryParam and withoutQueryParams walk its &-separated pairs with forEachPair and compare
 * names only after decodeFormComponent has decoded them.
 */
#include "frame/engine/address.hpp"

#include <glib.h>

#include <memory>

namespace parvel::frame {
namespace {

std::string decodeFormComponent(std::string_view raw) {
    // '+' turns into a space before unescaping, so an encoded plus ("%2B") still comes out as "+".
    std::string spaced(raw);
    for (char& c : spaced)
        if (c == '+')
            c = ' ';
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(spaced.c_str(), nullptr),
                                                     &g_free);
    // Malformed escapes ("%zz", "%00") decode to nothing: keep the text as it came.
    return decoded ? std::string(decoded.get()) : spaced;
}

std::string_view nameOf(std::string_view pair) {
    auto eq = pair.find('=');
    return eq == std::string_view::npos ? pair : pair.substr(0, eq);
}

// Empty pairs, as in "a=1&&b=2" or after a trailing "&", are skipped.
template <typename Fn> void forEachPair(std::string_view query, Fn&& fn) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        if (!pair.empty())
            fn(pair);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
}

// Where an absolute URL's path begins after "scheme://host", or nothing when `url` has no
// scheme of its own: a "://" inside a path, query or fragment ("/?next=https://…") is data.
std::optional<std::size_t> afterScheme(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url[0]))
        return std::nullopt;
    for (char c : url.substr(0, colon))
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return colon + 3;
}

} // namespace

std::string Address::toUrl() const {
    std::string url = path.empty() ? std::string("/") : path;
    if (!query.empty())
        url += "?" + query;
    if (!fragment.empty())
        url += "#" + fragment;
    return url;
}

Address Address::parse(std::string_view url) {
    Address a;
    if (auto scheme = afterScheme(url)) {
        auto rest = url.substr(*scheme);
        auto slash = rest.find_first_of("/?#");
        url = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    // The fragment is cut first, so a "?" inside the fragment stays part of it.
    if (auto hash = url.find('#'); hash != std::string_view::npos) {
        a.fragment = std::string(url.substr(hash + 1));
        url = url.substr(0, hash);
    }
    if (auto q = url.find('?'); q != std::string_view::npos) {
        a.query = std::string(url.substr(q + 1));
        url = url.substr(0, q);
    }
    // Exactly one leading "/": "//host" (or "/\\host", which browsers read the same way) would
    // name another origin if it ever went back into history.replaceState.
    auto start = url.find_first_not_of("/\\");
    std::string path(1, '/');
    if (start != std::string_view::npos)
        path.append(url.substr(start));
    a.path = std::move(path);
    return a;
}

std::optional<std::string> Address::queryParam(std::string_view name) const {
    std::optional<std::string> found;
    forEachPair(query, [&](std::string_view pair) {
        // Only the first matching pair counts. A name with no "=" ("?flag") gives an empty string,
        // while an absent name gives nothing.
        if (found || decodeFormComponent(nameOf(pair)) != name)
            return;
        auto eq = pair.find('=');
        found =
            eq == std::string_view::npos ? std::string() : decodeFormComponent(pair.substr(eq + 1));
    });
    return found;
}

Address Address::withoutQueryParams(std::initializer_list<std::string_view> names) const {
    Address out = *this;
    out.query.clear();
    forEachPair(query, [&](std::string_view pair) {
        // Names are compared decoded, so "a%62" is removed when asked for "ab". Kept pairs are
        // copied raw.
        auto decoded = decodeFormComponent(nameOf(pair));
        for (auto n : names)
            if (decoded == n)
                return;
        if (!out.query.empty())
            out.query += '&';
        out.query += pair;
    });
    return out;
}

} // namespace parvel::frame
