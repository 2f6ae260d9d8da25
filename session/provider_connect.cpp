/*
 * Builds the backend's start address for a provider's OAuth flow. With base "B", Gmail and 6
 * months it gives "B/auth/gmail/start?months=6"; the base is used as given.
 */
#include "session/provider_connect.hpp"

#include "core/http_client.hpp"

namespace parvel::session {

std::string providerConnectAddress(std::string_view baseUrl, MailProviderKind provider,
                                   int months, std::string_view handoffCode) {
    std::string address(baseUrl);
    address += "/auth/";
    address += providerName(provider);
    address += "/start?months=";
    address += std::to_string(months);
    if (!handoffCode.empty()) {
        address += "&code=";
        address += core::encodeUriComponent(handoffCode);
    }
    return address;
}

} // namespace parvel::session
