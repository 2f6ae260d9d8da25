#pragma once
// The sign-in card in its two modes, sign in and create an account. The form checks its own
// rules (required fields, the password length of the mode) before anything is sent.

#include "core/task_scope.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "session/ui/session_ui.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parvel::session::ui {

enum class SignInMode { Login, Register };

// The app's own sign-in, or the web page that signs in for the desktop app and hands the token
// back to it through a "parvel://auth" link (all in Dutch: it is the hand-off, not the app).
enum class SignInPurpose { App, DesktopHandOff };

inline constexpr std::size_t kRegisterPasswordMinimum = 8;
inline constexpr std::size_t kLoginPasswordMinimum = 1;

struct SignInForm {
    SignInMode mode = SignInMode::Login;
    std::string name;
    std::string email;
    std::string password;
    bool busy = false;
    std::optional<std::string> error;
    // The token handed to the desktop app, once the hand-off signed in.
    std::optional<std::string> handedOff;
};

// The first rule the form breaks, as the text to show; nothing when it may be sent.
std::optional<std::string> signInFormProblem(const SignInForm& form);

class SignInScreen final : public frame::View {
public:
    // Its commands answer on the run's engine for as long as the screen lives.
    explicit SignInScreen(SessionUi& ui, SignInPurpose purpose = SignInPurpose::App);
    ~SignInScreen() override;
    SignInScreen(const SignInScreen&) = delete;
    SignInScreen& operator=(const SignInScreen&) = delete;

    void render(frame::Canvas& out) const override;
    const SignInForm& form() const { return form_; }

private:
    void submit();
    core::Task<void> send(SignInForm form);
    core::Task<void> signIn(const SignInForm& form);
    core::Task<void> signInForHandOff(const SignInForm& form);
    void openDesktopApp() const;
    void renderHandedOff(frame::Canvas& out) const;
    std::string text(frame::TextKey key) const;

    SessionUi& ui_;
    SignInPurpose purpose_;
    SignInForm form_;
    // The hand-off page names its commands apart, so they never shadow the app's own form.
    frame::kit::BoundText name_;
    frame::kit::BoundText email_;
    frame::kit::BoundText password_;
    frame::kit::Command submit_;
    frame::kit::Command toggle_;
    frame::kit::Command web_;
    frame::kit::Command openApp_;
    core::TaskScope tasks_; // last: its tasks end before the members they use
};

} // namespace parvel::session::ui
