#include "reading/tracker_address.hpp"

#include "reading/url_parts.hpp"

#include <algorithm>

namespace parvel::reading {
namespace {

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& fragments) {
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](std::string_view f) { return text.find(f) != std::string_view::npos; });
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
    if (containsAny(url->host, kGenericTrackerHostFragments) ||
        containsAny(url->host, kTrackerDomains))
        return true;
    const std::string path = core::lowerAscii(url->path);
    if (containsAny(path, kTrackerPathFragments))
        return true;
    return url->hasQuery && std::any_of(kTrackerQueryPaths.begin(), kTrackerQueryPaths.end(),
                                        [&](std::string_view end) { return path.ends_with(end); });
}

} // namespace parvel::reading
