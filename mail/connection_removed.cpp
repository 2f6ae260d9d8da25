/*
 * Applies what follows from the backend removing a connection: it may move the integration
 * setting's real provider, writes any such move through the settings store, and then returns the
 * provider's backend session to idle. Only a pending provider ever moves: with no connections left
 * it falls back to Mock, and when every remaining connection is of the other kind it becomes that
 * kind's pending value.
 */
#include "mail/connection_removed.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

using frame::RealProvider;

// False on an empty list, so an empty list never counts as "only Outlook" or "only Gmail".
bool onlyOf(const std::vector<session::Connection>& connections, session::MailProviderKind kind) {
    return !connections.empty() &&
           std::all_of(connections.begin(), connections.end(),
                       [kind](const session::Connection& c) { return c.provider == kind; });
}

std::optional<RealProvider> followingProvider(RealProvider current,
                                              const std::vector<session::Connection>& remaining) {
    const bool pending =
        current == RealProvider::GmailPending || current == RealProvider::OutlookPending;
    // A provider that is not pending stays as it is even when nothing remains; only a pending one
    // falls back to Mock.
    if (remaining.empty())
        return pending ? std::optional(RealProvider::Mock) : std::nullopt;
    if (current == RealProvider::GmailPending &&
        onlyOf(remaining, session::MailProviderKind::Outlook))
        return RealProvider::OutlookPending;
    if (current == RealProvider::OutlookPending &&
        onlyOf(remaining, session::MailProviderKind::Gmail))
        return RealProvider::GmailPending;
    return std::nullopt;
}

} // namespace

void afterConnectionRemoved(frame::SettingsStore& settings,
                            const std::vector<session::Connection>& remaining,
                            BackendMailProvider& provider) {
    if (auto next = followingProvider(settings.state().integrations.realProvider, remaining)) {
        frame::IntegrationPatch patch;
        patch.realProvider = *next;
        settings.setIntegrations(patch);
    }
    // Runs whether or not the setting changed.
    provider.clearSessionAfterDisconnect();
}

} // namespace parvel::mail
