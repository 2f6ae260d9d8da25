#pragma once
// The desktop app's half of signing in through the web: the button that opens the web sign-in
// page in the system browser, and the intake of the "parvel://auth" links that page hands back —
// the ones that started the process and every one that arrives while it runs. One per run of
// the interface; the intake starts once.

#include "core/task_scope.hpp"
#include "session/deep_link_intake.hpp"
#include "session/ui/session_ui.hpp"

#include <string>

namespace parvel::session::ui {

class DeepLinks {
public:
    // `ui` must outlive this object; `webSignInAddress` is where the button leads.
    DeepLinks(SessionUi& ui, std::string webSignInAddress);
    DeepLinks(const DeepLinks&) = delete;
    DeepLinks& operator=(const DeepLinks&) = delete;

    // Opens the web sign-in page; the link it hands back then needs no question.
    void startWebSignIn();
    // Handles the links that started the process, then listens for new ones. Later calls do
    // nothing. Failures are logged, never shown: a link is an offer, not a command.
    void startIntake();

    const std::string& webSignInAddress() const { return address_; }

private:
    DeepLinkIntake::Hooks hooks();
    core::Task<void> takeStartupLinks();
    core::Task<bool> tokenIsValid(std::string token);
    core::Task<bool> confirmSwitch();
    core::Task<void> recheckSession();

    SessionUi& ui_;
    std::string address_;
    DeepLinkIntake intake_;
    bool intakeStarted_ = false;
    core::TaskScope tasks_; // last: gone before what its tasks use
};

} // namespace parvel::session::ui
