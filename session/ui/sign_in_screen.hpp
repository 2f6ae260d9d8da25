#pragma once
// The sign-in card in its two modes, sign in and create an account. The form checks its own
// rules (required fields, the password length of the mode) before anything is sent.

#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "session/ui/session_ui.hpp"

#include <memory>
#include <optional>
#include <string>

namespace parvel::session::ui {

enum class SignInMode { Login, Register };

inline constexpr std::size_t kRegisterPasswordMinimum = 8;
inline constexpr std::size_t kLoginPasswordMinimum = 1;

struct SignInForm {
    SignInMode mode = SignInMode::Login;
    std::string name;
    std::string email;
    std::string password;
    bool busy = false;
    std::optional<std::string> error;
};

// The first rule the form breaks, as the text to show; nothing when it may be sent.
std::optional<std::string> signInFormProblem(const SignInForm& form);

class SignInScreen final : public frame::View {
public:
    // Its commands answer on the run's engine for as long as the screen lives.
    explicit SignInScreen(SessionUi& ui);
    ~SignInScreen() override;
    SignInScreen(const SignInScreen&) = delete;
    SignInScreen& operator=(const SignInScreen&) = delete;

    void render(frame::Canvas& out) const override;
    const SignInForm& form() const { return form_; }

private:
    void submit();
    core::Task<void> send(SignInForm form);

    SessionUi& ui_;
    SignInForm form_;
    frame::kit::BoundText name_{ui_.engine, "signin.name", form_.name};
    frame::kit::BoundText email_{ui_.engine, "signin.email", form_.email};
    frame::kit::BoundText password_{ui_.engine, "signin.password", form_.password};
    frame::kit::Command submit_;
    frame::kit::Command toggle_;
    frame::kit::Command web_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace parvel::session::ui
