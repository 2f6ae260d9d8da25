#pragma once
// The address the whole view navigates to when the user connects a mailbox: the backend runs
// the provider's OAuth flow from there and returns to the interface.

#include "session/records.hpp"


#include <string>
#include <string_view>

namespace parvel::session {

// base + "/auth/" + provider + "/start?months=" + months of history to import.
// With a hand-off code (see BackendClient::requestHandoffCode) it is added as "&code=", so the
// backend knows the user without a cookie or a second sign-in.
std::string providerConnectAddress(std::string_view baseUrl, MailProviderKind provider, int months,
                                   std::string_view handoffCode = {});

} // namespace parvel::session
