#pragma once
// The screen a signed-in user without a mailbox sees: connect Gmail or Outlook, after choosing
// how much history to import in the sync window dialog.

#include "core/html_builder.hpp"
#include "core/task_scope.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "session/ui/session_ui.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parvel::session::ui {

struct SyncWindowChoice {
    int months;
    frame::DutchText title;
    frame::DutchText subtitle;
};

// In display order.
inline constexpr SyncWindowChoice kSyncWindowChoices[] = {
    {24, frame::dutch("24 maanden"),
     frame::dutch("De volledige laatste twee jaar — meest historische context.")},
    {12, frame::dutch("12 maanden"), frame::dutch("Het laatste jaar — een ruime, snelle import.")},
    {6, frame::dutch("6 maanden"),
     frame::dutch("Recente correspondentie — sneller klaar, minder ruis.")},
    {0, frame::dutch("Schoon"),
     frame::dutch("Geen historische mail; alleen nieuwe mails vanaf nu.")},
};

class OnboardingScreen final : public frame::View {
public:
    // Its commands answer on the run's engine for as long as the screen lives.
    explicit OnboardingScreen(SessionUi& ui);
    ~OnboardingScreen() override;
    OnboardingScreen(const OnboardingScreen&) = delete;
    OnboardingScreen& operator=(const OnboardingScreen&) = delete;

    // The screen became visible: asks which providers the backend can connect.
    void enter();
    // The screen is no longer shown: a dialog left open closes.
    void leave();

    void render(frame::Canvas& out) const override;
    // The sync window dialog; draws nothing while it is closed.
    const frame::View& dialog() const { return dialog_; }

private:
    class SyncWindowDialog final : public frame::View {
    public:
        explicit SyncWindowDialog(const OnboardingScreen& screen) : screen_(screen) {}
        void render(frame::Canvas& out) const override;

    private:
        const OnboardingScreen& screen_;
    };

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
    frame::kit::Command connect_;
    frame::kit::Command choose_;
    frame::kit::Command cancel_;
    frame::kit::Command logout_;
    SyncWindowDialog dialog_{*this};
    core::TaskScope tasks_; // last: its tasks end before the members they use
};

} // namespace parvel::session::ui
