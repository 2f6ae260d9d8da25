#include "reading/css_addresses.hpp"

#include "core/regex.hpp"
#include "reading/url_parts.hpp"

namespace parvel::reading {

std::string removeCssUrls(std::string_view css, const AddressTest& drop) {
    if (!containsNoCase(css, "url("))
        return std::string(css);
    static const core::Regex url(R"(url\(\s*['"]?([^'")]+)['"]?\s*\))",
                                 core::RegexFlag::CaseInsensitive);
    return url.replace(css, [&](const core::RegexMatch& m) {
        return drop(trimmed(m[1])) ? std::string() : std::string(m[0]);
    });
}

std::string removeCssAddresses(std::string_view css, const AddressTest& drop) {
    std::string out = removeCssUrls(css, drop);
    static const core::Regex import(R"(@import\s+(["'])([^"']*)\1[^;]*;?)",
                                    core::RegexFlag::CaseInsensitive);
    out = import.replace(out, [&](const core::RegexMatch& m) {
        return drop(trimmed(m[2])) ? std::string() : std::string(m[0]);
    });
    // image-set("https://…") and friends take bare strings.
    static const core::Regex quotedAddress(R"((["'])((?:https?:)?//[^"']*)\1)",
                                           core::RegexFlag::CaseInsensitive);
    return quotedAddress.replace(out, [&](const core::RegexMatch& m) {
        return drop(trimmed(m[2])) ? std::string("\"\"") : std::string(m[0]);
    });
}

} // namespace parvel::reading
