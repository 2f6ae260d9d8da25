/*
 * Chooses between the demo and backend mail providers and works out which mailbox credentials the
 * backend session should use. chooseMailProvider applies the rule in chooseMailProviderKind and
 * takes the instance from MailProviders, which makes each provider on first use.
 * resolveActiveMailbox looks at the active account, or else the first one, and tries its provider
 * type, its connection and its external id in that order before falling back to the demo account.
 */
#include "mail/provider_choice.hpp"

#include "core/log.hpp"
#include "mail/demo_mail_provider.hpp"
#include "mail/identifiers.hpp"
#include "mail/unavailable_mail_provider.hpp"

#include <algorithm>

#ifndef PARVEL_MAIL_PROVIDER
// When nothing is set at build time the setting is empty, and warnAboutBuildSetting stays silent.
#define PARVEL_MAIL_PROVIDER ""
#endif

namespace parvel::mail {
namespace {

bool isRealMailbox(AccountProviderType type) {
    return type == AccountProviderType::Gmail || type == AccountProviderType::Outlook;
}

// "gmail" or "outlook" before the first ":" of an external id.
std::optional<CredentialsType> providerOfExternalId(std::string_view externalId) {
    // For example "gmail:x" gives Gmail, while "imap:x" or an id with no colon gives nothing.
    const auto colon = externalId.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto provider = externalId.substr(0, colon);
    if (provider == "gmail")
        return CredentialsType::Gmail;
    if (provider == "outlook")
        return CredentialsType::Outlook;
    return std::nullopt;
}

// Unlike resolveActiveMailbox, a connection id alone does not count here; only the provider type
// or the external id prefix does.
bool namesRealMailbox(const Account& account) {
    if (account.providerType && isRealMailbox(*account.providerType))
        return true;
    return account.externalAccountId && (account.externalAccountId->starts_with("gmail:") ||
                                         account.externalAccountId->starts_with("outlook:"));
}

// Any connection kind other than Outlook is treated as Gmail.
CredentialsType credentialsOf(session::MailProviderKind provider) {
    return provider == session::MailProviderKind::Outlook ? CredentialsType::Outlook
                                                          : CredentialsType::Gmail;
}

CredentialsType fallbackType(frame::RealProvider realProvider) {
    switch (realProvider) {
    case frame::RealProvider::GmailPending:
        return CredentialsType::Gmail;
    case frame::RealProvider::OutlookPending:
        return CredentialsType::Outlook;
    case frame::RealProvider::ImapPending:
        return CredentialsType::Imap;
    // Mock, and any value the switch does not list, falls back to mock credentials.
    case frame::RealProvider::Mock:
        break;
    }
    return CredentialsType::Mock;
}

// An unknown active id falls back to the first account; only an empty list gives null.
const Account* activeAccountOf(const std::vector<Account>& accounts, std::string_view activeId) {
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& a) { return a.id == activeId; });
    if (it != accounts.end())
        return &*it;
    return accounts.empty() ? nullptr : &accounts.front();
}

} // namespace

std::string_view buildTimeMailProviderSetting() {
    return PARVEL_MAIL_PROVIDER;
}

ProviderKind chooseMailProviderKind(const ProviderChoiceInputs& inputs) {
    // Any one of the three signs is enough for the backend; the checks differ only in what they
    // look at, not in their result.
    if (inputs.realProvider == frame::RealProvider::GmailPending ||
        inputs.realProvider == frame::RealProvider::OutlookPending)
        return ProviderKind::Backend;
    if (std::any_of(inputs.accounts.begin(), inputs.accounts.end(), namesRealMailbox))
        return ProviderKind::Backend;
    if (inputs.signIn == SignInStatus::Authenticated)
        return ProviderKind::Backend;
    return ProviderKind::Demo;
}

MailProviders::MailProviders(core::Scheduler& scheduler, std::string_view buildSetting)
    : scheduler_(scheduler), buildSetting_(buildSetting) {}

MailProviders::~MailProviders() = default;

std::shared_ptr<DemoMailProvider> MailProviders::demo() {
    // Made once and then shared, so every caller gets the same demo mailbox.
    if (!demo_)
        demo_ = std::make_shared<DemoMailProvider>(scheduler_);
    return demo_;
}

std::shared_ptr<MailProvider> MailProviders::backend() {
    if (backend_)
        return backend_;
    // A single unavailable provider is made on demand and returned until a backend is installed.
    if (!unavailable_)
        unavailable_ = std::make_shared<UnavailableMailProvider>();
    return unavailable_;
}

void MailProviders::installBackendProvider(std::shared_ptr<MailProvider> provider) {
    backend_ = std::move(provider);
}

void MailProviders::warnAboutBuildSetting() {
    // Empty or "mock" needs no warning; warned_ limits the log to the first call that warns.
    if (warned_ || buildSetting_.empty() || buildSetting_ == "mock")
        return;
    warned_ = true;
    core::logWarn("mail-provider instelling \"" + buildSetting_ +
                  "\" wordt genegeerd; de provider kies je onder Integraties");
}

ChosenProvider chooseMailProvider(MailProviders& providers, const ProviderChoiceInputs& inputs) {
    providers.warnAboutBuildSetting();
    if (chooseMailProviderKind(inputs) == ProviderKind::Demo)
        return {ProviderKind::Demo, providers.demo(), true};
    // available is false when no backend is installed, telling callers they got the unavailable
    // provider.
    return {ProviderKind::Backend, providers.backend(), providers.hasBackendProvider()};
}

MailboxCredentials resolveActiveMailbox(const std::vector<Account>& accounts,
                                        std::string_view activeAccountId,
                                        const std::vector<session::Connection>& connections,
                                        frame::RealProvider realProvider) {
    if (const Account* active = activeAccountOf(accounts, activeAccountId)) {
        // The account's own type wins over its connection and its external id.
        if (active->providerType && isRealMailbox(*active->providerType))
            return {active->id, *active->providerType == AccountProviderType::Outlook
                                    ? CredentialsType::Outlook
                                    : CredentialsType::Gmail};
        if (active->providerConnectionId) {
            auto connection = std::find_if(
                connections.begin(), connections.end(),
                [&](const session::Connection& c) { return c.id == active->providerConnectionId; });
            // A connection id that matches no listed connection falls through to the external id.
            if (connection != connections.end())
                return {active->id, credentialsOf(connection->provider)};
        }
        if (active->externalAccountId)
            if (auto type = providerOfExternalId(*active->externalAccountId))
                return {active->id, *type};
    }
    // With no account, or one naming no Gmail or Outlook mailbox, the demo account id is paired
    // with the type implied by the pending real provider.
    return {std::string(kDemoAccountId), fallbackType(realProvider)};
}

} // namespace parvel::mail
