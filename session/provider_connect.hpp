#pragma once
// The address the whole view navigates to when the user connects a mailbox: the backend runs
// the provider's OAuth flow from there and returns to the interface.

#include "session/records.hpp"

#include <string>
#include <string_view>

namespace parvel::session {

// base + "/auth/" + provider + "/start?months=" + months of history to import.
std::string providerConnectAddress(std::string_view baseUrl, MailProviderKind provider, int months);

} // namespace parvel::session
