#include "session/ui/sign_in_screen.hpp"

#include "core/text.hpp"
#include "frame/kit/components.hpp"

#include <algorithm>

namespace parvel::session::ui {
namespace {

namespace kit = frame::kit;

std::string trimmed(std::string_view text) {
    return std::string(core::trimmed(text));
}

// Password rules count characters as the browser's minlength does (UTF-16 units are close
// enough here: code points, so "é" counts once).
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::optional<std::string> signInFormProblem(const SignInForm& form) {
    if (trimmed(form.email).empty())
        return std::string(frame::dutch("Vul je e-mailadres in.").text);
    if (form.password.empty())
        return std::string(frame::dutch("Vul je wachtwoord in.").text);
    const auto minimum =
        form.mode == SignInMode::Register ? kRegisterPasswordMinimum : kLoginPasswordMinimum;
    if (characters(form.password) < minimum)
        return std::string(frame::dutch("Je wachtwoord moet minstens ").text) +
               std::to_string(minimum) + std::string(frame::dutch(" tekens hebben.").text);
    return std::nullopt;
}

SignInScreen::SignInScreen(SessionUi& ui)
    : ui_(ui),
      submit_(ui.engine, {.name = "signin.submit"}, [this](const frame::Event&) { submit(); }),
      toggle_(ui.engine, {.name = "signin.toggle"},
              [this](const frame::Event&) {
                  form_.mode =
                      form_.mode == SignInMode::Login ? SignInMode::Register : SignInMode::Login;
                  form_.error.reset();
              }),
      web_(ui.engine, {.name = "signin.web"}, [this](const frame::Event&) {
          // The web sign-in hand-off comes with deep links; until then say so plainly.
          form_.error = std::string(
              frame::dutch("Inloggen via het web is in deze versie nog niet beschikbaar. Log hier "
                           "in met je e-mailadres en wachtwoord.")
                  .text);
      }) {}

SignInScreen::~SignInScreen() {
    *alive_ = false;
}

void SignInScreen::submit() {
    if (form_.busy)
        return;
    form_.error = signInFormProblem(form_);
    if (form_.error) {
        ui_.engine.command(frame::FocusCommand{".signin-input:invalid, .signin-input",
                                               frame::SelectMode::None, 2, core::Millis{0}});
        return;
    }
    form_.busy = true;
    core::spawn(send(form_), [](std::exception_ptr e) { logBackgroundFailure("inloggen", e); });
}

core::Task<void> SignInScreen::send(SignInForm form) {
    const std::weak_ptr<bool> alive = alive_;
    std::exception_ptr failure;
    try {
        if (form.mode == SignInMode::Login) {
            auto signingIn = ui_.auth.login(trimmed(form.email), form.password);
            co_await std::move(signingIn);
        } else {
            const auto name = trimmed(form.name);
            auto registering = ui_.auth.registerUser(
                {trimmed(form.email), form.password,
                 name.empty() ? std::nullopt : std::optional<std::string>(name)});
            co_await std::move(registering);
        }
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        co_return;
    form_.busy = false;
    if (failure)
        form_.error = failureText(ui_, failure);
    ui_.engine.invalidate();
}

void SignInScreen::render(frame::Canvas& b) const {
    const bool registering = form_.mode == SignInMode::Register;
    const std::string enterSubmits = kit::fieldKeys({{"Enter", submit_}});
    b.open("main", {{"class", "signin"}});
    b.open("div", {{"class", "signin-card"}, {"data-mode", registering ? "register" : "login"}});
    kit::logo(b, {.width = 200, .height = 54, .className = "signin-logo"});
    b.element("h1", {{"class", "signin-title"}},
              registering ? ui_.text("auth.createAccount") : ui_.text("auth.welcomeBack"));
    const std::string formName = registering ? ui_.text("auth.register") : ui_.text("auth.login");
    // A real form, so password managers offer and save the sign-in; it never submits.
    b.open("form", {{"class", "signin-form"},
                    core::HtmlAttribute::flag("novalidate", true),
                    {"aria-label", formName}});
    const kit::TextFieldOptions field{
        .className = "signin-field", .labelClass = "signin-label", .inputClass = "signin-input"};
    if (registering) {
        auto name = field;
        name.bound = &name_;
        const auto label = ui_.text("common.name");
        const auto placeholder = ui_.text("auth.namePlaceholder");
        name.label = label;
        name.placeholder = placeholder;
        name.autocomplete = "name";
        name.keys = enterSubmits;
        kit::textField(b, name);
    }
    {
        auto email = field;
        const auto label = ui_.text("common.email");
        const auto placeholder = ui_.text("auth.emailPlaceholder");
        email.bound = &email_;
        email.label = label;
        email.type = "email";
        email.placeholder = placeholder;
        email.autocomplete = "email";
        email.required = true;
        email.keys = enterSubmits;
        kit::textField(b, email);
    }
    {
        auto password = field;
        const auto label = ui_.text("common.password");
        const auto placeholder = registering ? ui_.text("auth.passwordPlaceholderRegister")
                                             : ui_.text("auth.passwordPlaceholderLogin");
        password.bound = &password_;
        password.label = label;
        password.type = "password";
        password.placeholder = placeholder;
        password.autocomplete = registering ? "new-password" : "current-password";
        password.minLength = registering ? kRegisterPasswordMinimum : kLoginPasswordMinimum;
        password.required = true;
        password.keys = enterSubmits;
        kit::textField(b, password);
    }
    // Always present so the box appearing does not move the focused field.
    b.open("div", {{"class", "signin-error"}, {"role", "alert"}});
    if (form_.error)
        b.text(*form_.error);
    b.close("div");
    const auto busyLabel = ui_.text("auth.busy");
    kit::button(b, {.label = formName,
                    .command = &submit_,
                    .kind = kit::ButtonKind::Primary,
                    .busy = form_.busy,
                    .busyLabel = busyLabel,
                    .className = "signin-submit"});
    if (ui_.engine.surface() == frame::Surface::Desktop) {
        const auto web = ui_.text("auth.loginViaWeb");
        kit::button(b, {.label = web, .command = &web_, .className = "signin-web"});
    }
    const auto toggle =
        registering ? ui_.text("auth.toggleToLogin") : ui_.text("auth.toggleToRegister");
    kit::button(b, {.label = toggle,
                    .command = &toggle_,
                    .kind = kit::ButtonKind::Ghost,
                    .className = "signin-toggle"});
    b.close("form");
    b.close("div");
    b.close("main");
}

} // namespace parvel::session::ui
