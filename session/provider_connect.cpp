#include "session/provider_connect.hpp"

namespace parvel::session {

std::string providerConnectAddress(std::string_view baseUrl, MailProviderKind provider,
                                   int months) {
    std::string address(baseUrl);
    address += "/auth/";
    address += providerName(provider);
    address += "/start?months=";
    address += std::to_string(months);
    return address;
}

} // namespace parvel::session
