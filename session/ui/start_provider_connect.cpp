#include "session/ui/start_provider_connect.hpp"

#include "core/log.hpp"
#include "session/provider_connect.hpp"

namespace parvel::session::ui {
namespace {

constexpr int kFramesBeforeLeaving = 2;

bool configured(const OAuthStatus& status, MailProviderKind provider) {
    return provider == MailProviderKind::Gmail ? status.gmail : status.outlook;
}

core::Task<void> navigateToProvider(SessionUi ui, MailProviderKind provider, int months) {
    std::string code;
    try {
        auto asking = ui.backend.requestHandoffCode();
        code = co_await std::move(asking);
    } catch (const core::Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        core::logWarn(std::string("geen overdrachtscode, de server vraagt zelf om in te loggen: ") +
                      e.what());
    }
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
