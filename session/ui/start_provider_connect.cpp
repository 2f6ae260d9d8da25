/*
 * Starts connecting a mail provider. startProviderConnect turns down a provider that the known
 * OAuth status marks as not configured; otherwise it runs the caller's hook, shows the hand-off
 * overlay and spawns navigateToProvider. That task asks for a hand-off code, falls back to an
 * empty code with a warning, stops if the run has ended and only then moves the whole view to the
 * provider's connect address.
 */
#include "session/ui/start_provider_connect.hpp"

#include "core/attempt.hpp"

#include "core/log.hpp"
#include "session/provider_connect.hpp"

namespace parvel::session::ui {
namespace {

// The navigate command waits this many frames, so the overlay drawn just before is on screen when
// the view leaves.
constexpr int kFramesBeforeLeaving = 2;

bool configured(const OAuthStatus& status, MailProviderKind provider) {
    return provider == MailProviderKind::Gmail ? status.gmail : status.outlook;
}

// SessionUi is taken by value, so the coroutine keeps its own copy after startProviderConnect has
// returned.
core::Task<void> navigateToProvider(SessionUi ui, MailProviderKind provider, int months) {
    auto asking = core::attempt(ui.backend.requestHandoffCode());
    const auto handoff = co_await std::move(asking);
    if (!handoff)
        core::logWarn("geen overdrachtscode, de server vraagt zelf om in te loggen: " +
                      handoff.describe());
    const std::string code = handoff ? *handoff : std::string();
    // Checked after the await: if the run ended in the meantime this throws, and no navigation
    // happens.
    ui.runEnded.throwIfCancelled();
    ui.engine.command(
        frame::NavigateCommand{providerConnectAddress(ui.backend.baseUrl(), provider, months, code),
                               kFramesBeforeLeaving});
}

} // namespace

std::string_view providerNotConfiguredText(MailProviderKind provider) {
    return provider == MailProviderKind::Gmail
               ? "Gmail-koppeling is op deze server nog niet geconfigureerd — vraag je beheerder "
                 "om OAuth in te stellen."
               : "Outlook-koppeling is op deze server nog niet geconfigureerd — vraag je beheerder "
                 "om OAuth in te stellen.";
}

bool startProviderConnect(SessionUi& ui, MailProviderKind provider,
                          ProviderConnectOptions options) {
    // A status that is still unknown lets every provider through; only a known "not configured"
    // stops here.
    if (options.oauthConfigured && !configured(*options.oauthConfigured, provider)) {
        if (options.onUnavailable)
            options.onUnavailable();
        return false;
    }
    if (options.onBeforeNavigate)
        options.onBeforeNavigate();
    ui.ui.openOauthHandoff(providerName(provider));
    core::spawn(navigateToProvider(ui, provider, options.syncWindowMonths),
                [](std::exception_ptr e) { logBackgroundFailure("koppelen", e); });
    return true;
}

} // namespace parvel::session::ui
