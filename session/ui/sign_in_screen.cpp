#include "session/ui/sign_in_screen.hpp"

#include "core/text.hpp"

#include "core/html_builder.hpp"

#include <algorithm>

namespace parvel::session::ui {
namespace {

using core::HtmlAttribute;
using core::HtmlBuilder;

constexpr std::string_view kSubmit = "signin.submit";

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

void field(HtmlBuilder& b, std::string_view label, std::string_view bind, std::string_view type,
           const std::string& value, std::string_view placeholder, std::string_view autocomplete,
           std::size_t minLength, bool required) {
    b.open("label", {{"class", "signin-field"}});
    b.element("span", {{"class", "signin-label"}}, label);
    const std::string min = minLength > 0 ? std::to_string(minLength) : std::string();
    b.voidElement("input", {{"class", "signin-input"},
                            {"type", type},
                            {"name", bind},
                            {"data-bind", bind},
                            {"value", value},
                            {"placeholder", placeholder},
                            {"autocomplete", autocomplete},
                            {"minlength", minLength > 0 ? min.c_str() : nullptr},
                            HtmlAttribute::flag("required", required),
                            {"data-keys", "Enter:signin.submit"}});
    b.close("label");
}

} // namespace

std::optional<std::string> signInFormProblem(const SignInForm& form) {
    if (trimmed(form.email).empty())
        return "Vul je e-mailadres in.";
    if (form.password.empty())
        return "Vul je wachtwoord in.";
    const auto minimum =
        form.mode == SignInMode::Register ? kRegisterPasswordMinimum : kLoginPasswordMinimum;
    if (characters(form.password) < minimum)
        return "Je wachtwoord moet minstens " + std::to_string(minimum) + " tekens hebben.";
    return std::nullopt;
}

SignInScreen::SignInScreen(SessionUi& ui) : ui_(ui) {
    auto& engine = ui_.engine;
    engine.on("signin.name",
              [this](const frame::Event& e) { form_.name = e.field("value").value_or(""); });
    engine.on("signin.email",
              [this](const frame::Event& e) { form_.email = e.field("value").value_or(""); });
    engine.on("signin.password",
              [this](const frame::Event& e) { form_.password = e.field("value").value_or(""); });
    engine.on(std::string(kSubmit), [this](const frame::Event&) { submit(); });
    engine.on("signin.toggle", [this](const frame::Event&) {
        form_.mode = form_.mode == SignInMode::Login ? SignInMode::Register : SignInMode::Login;
        form_.error.reset();
    });
    engine.on("signin.web", [this](const frame::Event&) {
        // The web sign-in hand-off comes with deep links; until then say so plainly.
        form_.error = "Inloggen via het web is in deze versie nog niet beschikbaar. Log hier in "
                      "met je e-mailadres en wachtwoord.";
    });
}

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

std::string SignInScreen::html() const {
    const bool registering = form_.mode == SignInMode::Register;
    HtmlBuilder b(2048);
    b.open("main", {{"class", "signin"}});
    b.open("div", {{"class", "signin-card"}, {"data-mode", registering ? "register" : "login"}});
    b.voidElement("img", {{"class", "signin-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"width", 200},
                          {"height", 54}});
    b.element("h1", {{"class", "signin-title"}},
              ui_.text(registering ? "auth.createAccount" : "auth.welcomeBack"));
    // A real form, so password managers offer and save the sign-in; it never submits.
    b.open("form", {{"class", "signin-form"},
                    HtmlAttribute::flag("novalidate", true),
                    {"aria-label", ui_.text(registering ? "auth.register" : "auth.login")}});
    if (registering)
        field(b, ui_.text("common.name"), "signin.name", "text", form_.name,
              ui_.text("auth.namePlaceholder"), "name", 0, false);
    field(b, ui_.text("common.email"), "signin.email", "email", form_.email,
          ui_.text("auth.emailPlaceholder"), "email", 0, true);
    field(b, ui_.text("common.password"), "signin.password", "password", form_.password,
          ui_.text(registering ? "auth.passwordPlaceholderRegister"
                               : "auth.passwordPlaceholderLogin"),
          registering ? "new-password" : "current-password",
          registering ? kRegisterPasswordMinimum : kLoginPasswordMinimum, true);
    // Always present so the box appearing does not move the focused field.
    b.open("div", {{"class", "signin-error"}, {"role", "alert"}});
    if (form_.error)
        b.text(*form_.error);
    b.close("div");
    b.element("button",
              {{"type", "button"},
               {"class", "signin-submit"},
               {"data-cmd", kSubmit},
               HtmlAttribute::flag("disabled", form_.busy),
               {"aria-busy", form_.busy ? "true" : "false"}},
              ui_.text(form_.busy ? "auth.busy" : (registering ? "auth.register" : "auth.login")));
    if (ui_.engine.surface() == frame::Surface::Desktop)
        b.element("button",
                  {{"type", "button"}, {"class", "signin-web"}, {"data-cmd", "signin.web"}},
                  ui_.text("auth.loginViaWeb"));
    b.element("button",
              {{"type", "button"}, {"class", "signin-toggle"}, {"data-cmd", "signin.toggle"}},
              ui_.text(registering ? "auth.toggleToLogin" : "auth.toggleToRegister"));
    b.close("form");
    b.close("div");
    b.close("main");
    return b.take();
}

} // namespace parvel::session::ui
