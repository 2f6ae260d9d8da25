/*
 * Allows an address only when the text before its first colon, in lower case, is one of four
 * schemes.
 */
#include "frame/engine/host_services.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace parvel::frame {

bool isOpenableUrl(std::string_view url) {
    auto colon = url.find(':');
    // No colon, or an empty scheme, is refused.
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string scheme = core::lowerAscii(url.substr(0, colon));
    constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
    return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

} // namespace parvel::frame
