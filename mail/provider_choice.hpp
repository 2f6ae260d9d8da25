#pragma once
// Which provider serves mail right now, and which mailbox the backend session should hold.
// The choice is made again for every repository, so sign-in, sign-out and account changes take
// effect with the next call without further action.

#include "core/scheduler.hpp"
#include "frame/settings/settings_state.hpp"
#include "mail/mail_provider.hpp"
#include "mail/records.hpp"
#include "session/records.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace parvel::mail {

class DemoMailProvider;

enum class ProviderKind { Demo, Backend };
enum class SignInStatus { NotAuthenticated, Authenticated };

// Everything the choice looks at.
struct ProviderChoiceInputs {
    frame::RealProvider realProvider = frame::RealProvider::Mock;
    std::vector<Account> accounts;
    SignInStatus signIn = SignInStatus::NotAuthenticated;
};

// The build-time mail-provider setting (empty when unset). Anything but "mock" only earns a
// warning: the provider is chosen under the integrations settings.
std::string_view buildTimeMailProviderSetting();

// The rule alone: backend for a pending real provider, a Gmail or Outlook account, or a signed-in
// user; the demo otherwise.
ProviderKind chooseMailProviderKind(const ProviderChoiceInputs& inputs);

// The two single instances, each made on first use. The backend provider is installed by the
// code that builds it; until then `backend()` is an UnavailableMailProvider, so a signed-in user
// sees no mail rather than the demo's.
class MailProviders {
public:
    // `scheduler` must outlive this and every task its providers hand out.
    explicit MailProviders(core::Scheduler& scheduler,
                           std::string_view buildSetting = buildTimeMailProviderSetting());
    ~MailProviders();

    std::shared_ptr<DemoMailProvider> demo();
    std::shared_ptr<MailProvider> backend();
    bool hasBackendProvider() const { return backend_ != nullptr; }
    void installBackendProvider(std::shared_ptr<MailProvider> provider);

    // Logs the build-time setting warning (once per run, not on every repository).
    void warnAboutBuildSetting();

private:
    core::Scheduler& scheduler_;
    std::string buildSetting_;
    bool warned_ = false;
    std::shared_ptr<DemoMailProvider> demo_;
    std::shared_ptr<MailProvider> backend_;
    std::shared_ptr<MailProvider> unavailable_;
};

struct ChosenProvider {
    ProviderKind kind = ProviderKind::Demo;
    std::shared_ptr<MailProvider> provider;
    // False when the backend is called for but none is installed: lists are empty, actions fail
    // with code PROVIDER_UNAVAILABLE.
    bool available = true;
};

ChosenProvider chooseMailProvider(MailProviders& providers, const ProviderChoiceInputs& inputs);

// The mailbox the backend session should be aligned with: the active account when it names a
// Gmail or Outlook mailbox (by type, by its connection, or by its external id), else the demo
// account with the type the pending real provider implies.
MailboxCredentials resolveActiveMailbox(const std::vector<Account>& accounts,
                                        std::string_view activeAccountId,
                                        const std::vector<session::Connection>& connections,
                                        frame::RealProvider realProvider);

} // namespace parvel::mail
