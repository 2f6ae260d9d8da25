#pragma once
// Connecting a mailbox: the hand-off overlay is drawn, then the whole view goes to the backend's
// OAuth start for the provider, which returns to the start page when the user is done.

#include "session/records.hpp"
#include "session/ui/session_ui.hpp"

#include <functional>
#include <optional>

namespace parvel::session::ui {

struct ProviderConnectOptions {
    // Nothing while the status is still loading: the provider then counts as available.
    std::optional<OAuthStatus> oauthConfigured;
    int syncWindowMonths = 12;
    std::function<void()> onUnavailable;
    std::function<void()> onBeforeNavigate;
};

// The text shown when the backend cannot connect the provider.
std::string_view providerNotConfiguredText(MailProviderKind provider);

// Returns whether the hand-off started. The view leaves two display frames after the overlay
// is drawn; a one-time hand-off code is asked first so the backend knows the user without the
// token in the address (without one, the backend's own sign-in form takes over).
bool startProviderConnect(SessionUi& ui, MailProviderKind provider, ProviderConnectOptions options);

} // namespace parvel::session::ui
