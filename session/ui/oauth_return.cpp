/*
 * Reads the mail-connected return parameters from a start-page address, and builds the address
 * with them taken out.
 */
#include "session/ui/oauth_return.hpp"

namespace parvel::session::ui {

std::optional<OAuthReturn> readOAuthReturn(const frame::Address& address) {
    if (address.queryParam("mail_connected") != "1")
        return std::nullopt;
    OAuthReturn found;
    if (auto provider = address.queryParam("provider"))
        found.provider = parseProviderName(*provider);
    auto id = address.queryParam("connectionId");
    // An empty connectionId counts as none, so the import falls back to the first connection of
    // the provider.
    if (id && !id->empty())
        found.connectionId = std::move(id);
    return found;
}

frame::Address withoutOAuthReturn(const frame::Address& address) {
    return address.withoutQueryParams({"mail_connected", "provider", "connectionId"});
}

} // namespace parvel::session::ui
