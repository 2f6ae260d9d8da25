#pragma once
// The screen a signed-in user without a mailbox sees: connect Gmail or Outlook, after choosing
// how much history to import in the sync window dialog.

#include "core/html_builder.hpp"
#include "session/ui/session_ui.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parvel::session::ui {

struct SyncWindowChoice {
    int months;
    const char* title;
    const char* subtitle;
};

// In display order.
inline constexpr SyncWindowChoice kSyncWindowChoices[] = {
    {24, "24 maanden", "De volledige laatste twee jaar — meest historische context."},
    {12, "12 maanden", "Het laatste jaar — een ruime, snelle import."},
    {6, "6 maanden", "Recente correspondentie — sneller klaar, minder ruis."},
    {0, "Schoon", "Geen historische mail; alleen nieuwe mails vanaf nu."},
};

class OnboardingScreen {
public:
    // Registers its commands on the run's engine.
    explicit OnboardingScreen(SessionUi& ui);
    ~OnboardingScreen();
    OnboardingScreen(const OnboardingScreen&) = delete;
    OnboardingScreen& operator=(const OnboardingScreen&) = delete;

    // The screen became visible: asks which providers the backend can connect.
    void enter();
    // The screen is no longer shown: a dialog left open closes.
    void leave();

    std::string html() const;
    // The sync window dialog, or empty when it is closed.
    std::string dialogHtml() const;

private:
    void openDialog(MailProviderKind provider);
    void closeDialog();
    void choose(int months);
    bool available(MailProviderKind provider) const;
    void providerButton(core::HtmlBuilder& b, MailProviderKind provider) const;
    core::Task<void> loadStatus();

    SessionUi& ui_;
    bool shown_ = false;
    // Nothing while loading; both false when it could not be fetched.
    std::optional<OAuthStatus> status_;
    std::optional<MailProviderKind> dialogFor_;
    std::optional<MailProviderKind> starting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace parvel::session::ui
