#include "reading/tracker_address.hpp"

#include "core/text.hpp"
#include "reading/url_parts.hpp"

#include <algorithm>

namespace parvel::reading {
namespace {

// A fragment counts only where a label of the host starts: "track." names a tracking host in
// "track.example.com" and "x.track.example.com", not in "moneytrack.example".
bool hostHasFragmentAtLabel(std::string_view host, std::string_view fragment) {
    for (std::size_t at = host.find(fragment); at != std::string_view::npos;
         at = host.find(fragment, at + 1))
        if (at == 0 || host[at - 1] == '.')
            return true;
    return false;
}

// The domain itself or a host below it; never a longer name that merely ends the same way.
bool hostIsWithin(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

// A query that carries an identifier (a recipient, a message, a campaign): a value of eight or
// more characters with a digit in it. Sizes and versions ("w=600", "v=2") are no identifier.
bool queryHasIdentifier(std::string_view query) {
    std::size_t run = 0;
    bool digit = false;
    for (char c : query) {
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '%' || c == '.' ||
                           c == '~';
        if (!token) {
            run = 0;
            digit = false;
            continue;
        }
        ++run;
        digit = digit || (c >= '0' && c <= '9');
        if (run >= 8 && digit)
            return true;
    }
    return false;
}

std::string_view queryOf(std::string_view address) {
    std::size_t q = address.find('?');
    if (q == std::string_view::npos)
        return {};
    std::size_t hash = address.find('#', q);
    return address.substr(q + 1,
                          hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
}

} // namespace

bool isTrackerAddress(std::string_view address) {
    if (trimmedOfControls(address).empty())
        return false;
    auto url = resolveUrl(address);
    // A data: address carries its own bytes and tells nobody anything; its base64 text would
    // otherwise hit the path fragments by chance ("/e/" in a signature logo).
    if (!url || url->scheme == "data")
        return false;
    if (std::any_of(kGenericTrackerHostFragments.begin(), kGenericTrackerHostFragments.end(),
                    [&](std::string_view f) { return hostHasFragmentAtLabel(url->host, f); }) ||
        std::any_of(kTrackerDomains.begin(), kTrackerDomains.end(),
                    [&](std::string_view d) { return hostIsWithin(url->host, d); }))
        return true;
    const std::string path = core::lowerAscii(url->path);
    // Path fragments are ordinary in image paths ("/u/" of an avatar, "/e/" of a CDN): alone
    // they prove nothing, together with an identifier in the query they mark a tracker.
    if (url->hasQuery && queryHasIdentifier(queryOf(url->full)) &&
        std::any_of(kTrackerPathFragments.begin(), kTrackerPathFragments.end(),
                    [&](std::string_view f) { return path.find(f) != std::string::npos; }))
        return true;
    return url->hasQuery && std::any_of(kTrackerQueryPaths.begin(), kTrackerQueryPaths.end(),
                                        [&](std::string_view end) { return path.ends_with(end); });
}

} // namespace parvel::reading
