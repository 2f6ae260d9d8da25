/*
 * Trims the build-time backend address into the base address the client uses, and decides whether
 * a request address lies under that base by a prefix match plus a boundary check.
 */
#include "session/api_base_url.hpp"

#ifndef PARVEL_API_BASE_URL
#define PARVEL_API_BASE_URL ""
#endif

namespace parvel::session {

std::string normalizeApiBaseUrl(std::string_view configured) {
    const auto first = configured.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::string(kLocalApiBaseUrl);
    const auto last = configured.find_last_not_of(" \t\r\n");
    return std::string(configured.substr(first, last - first + 1));
}

std::string defaultApiBaseUrl() {
    return normalizeApiBaseUrl(PARVEL_API_BASE_URL);
}

bool isBackendAddress(std::string_view url, std::string_view baseUrl) {
    if (baseUrl.empty() || !url.starts_with(baseUrl))
        return false;
    if (url.size() == baseUrl.size() || baseUrl.ends_with('/'))
        return true;
    const char next = url[baseUrl.size()];
    return next == '/' || next == '?' || next == '#';
}

} // namespace parvel::session
