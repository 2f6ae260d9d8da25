#pragma once
// The start page loaded again at the end of a provider's sign-in carries `mail_connected`,
// `provider` and `connectionId`; they are read once and then taken out of the address.

#include "frame/engine/address.hpp"
#include "session/records.hpp"

#include <optional>
#include <string>

namespace parvel::session::ui {

struct OAuthReturn {
    // Nothing when the provider parameter is missing or names no provider we know.
    std::optional<MailProviderKind> provider;
    std::optional<std::string> connectionId;
};

// Present only when `mail_connected` is "1".
std::optional<OAuthReturn> readOAuthReturn(const frame::Address& address);

// The address without the three parameters; the others keep their order, the fragment stays.
frame::Address withoutOAuthReturn(const frame::Address& address);

} // namespace parvel::session::ui
