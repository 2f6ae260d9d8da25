/*
 * Drives the sign-in card. The BoundText fields write straight into form_, and the submit command
 * checks the form with signInFormProblem; when it passes, submit spawns send on tasks_, which
 * awaits either the app's auth service or, for the desktop hand-off, the backend itself. send then
 * clears busy, turns any failure into form_.error and, after a hand-off, opens the desktop app
 * with the token that signInForHandOff left in form_.handedOff. render reads only form_ and
 * purpose_: a stored token switches it to the success card, otherwise it draws the fields, the
 * error box and the buttons. The hand-off purpose keeps every text Dutch and gives every command
 * except the web one the "handoff." prefix.
 */
#include "session/ui/sign_in_screen.hpp"

#include "core/attempt.hpp"
#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/locale/translate.hpp"
#include "session/deep_link.hpp"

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
    // Counts each byte that is not a UTF-8 continuation byte (bit pattern 10xxxxxx), so every
    // ASCII or lead byte counts once. For example "é" is the bytes 0xC3 0xA9: only 0xC3 passes the
    // mask test, giving 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Example: the hand-off purpose with "email" gives "handoff.email", and the app gives
// "signin.email".
std::string commandName(SignInPurpose purpose, std::string_view what) {
    return (purpose == SignInPurpose::DesktopHandOff ? "handoff." : "signin.") + std::string(what);
}

// Thrown when the backend call itself succeeded but no session token could be read afterwards; its
// message is already the Dutch text the hand-off page shows.
struct NoTokenReceived : std::runtime_error {
    NoTokenReceived()
        : std::runtime_error(std::string(frame::dutch("Geen token ontvangen.").text)) {}
};

// The hand-off page speaks Dutch whatever the app's language: the backend's own message, or
// the plain one for anything else (no reply, no token).
std::string handOffFailureText(std::exception_ptr error) {
    // Rethrowing is how the stored exception is sorted by type: ApiError and NoTokenReceived carry
    // their own text, and anything else falls through to the generic message below.
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.message();
    } catch (const NoTokenReceived& e) {
        return e.what();
    } catch (...) {
    }
    return std::string(frame::dutch("Er ging iets mis. Probeer het opnieuw.").text);
}

} // namespace

// Checks in a fixed order and returns at the first broken rule: a blank email (whitespace alone
// counts as blank), then an empty password, then a password shorter than the mode's minimum.
// Example: Register with a 7-character password fails against 8. The password is not trimmed, so
// its spaces count, and the name is never checked.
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

// form_ is declared before the BoundText members, so the fields they bind to already exist here;
// every command captures this and calls back into the live screen.
SignInScreen::SignInScreen(SessionUi& ui, SignInPurpose purpose)
    : ui_(ui), purpose_(purpose), name_(ui.engine, commandName(purpose, "name"), form_.name),
      email_(ui.engine, commandName(purpose, "email"), form_.email),
      password_(ui.engine, commandName(purpose, "password"), form_.password),
      submit_(ui.engine, {.name = commandName(purpose, "submit")},
              [this](const frame::Event&) { submit(); }),
      toggle_(ui.engine, {.name = commandName(purpose, "toggle")},
              [this](const frame::Event&) {
                  // Clearing the error keeps a message about one mode's rules from staying on
                  // screen in the other mode.
                  form_.mode =
                      form_.mode == SignInMode::Login ? SignInMode::Register : SignInMode::Login;
                  form_.error.reset();
              }),
      web_(ui.engine, {.name = "signin.web"},
           [this](const frame::Event&) {
               // Web sign-in is optional on SessionUi; with no handler this command does nothing.
               if (ui_.startWebSignIn)
                   ui_.startWebSignIn();
           }),
      openApp_(ui.engine, {.name = commandName(purpose, "open-app")},
               [this](const frame::Event&) { openDesktopApp(); }) {}

SignInScreen::~SignInScreen() = default;

void SignInScreen::submit() {
    // Presses that come while a send runs are dropped, so Enter in a field and a click on the
    // button can't start two requests.
    if (form_.busy)
        return;
    // Assigning even when the form passes clears the error left by the previous attempt.
    form_.error = signInFormProblem(form_);
    if (form_.error) {
        // Sends focus back to the form's inputs so the user can fix the entry.
        ui_.engine.command(frame::FocusCommand{".signin-input:invalid, .signin-input",
                                               frame::SelectMode::None, 2, core::Millis{0}});
        return;
    }
    // Set before the task starts, so the button renders busy and further submits are ignored until
    // send clears it.
    form_.busy = true;
    // send takes a copy of form_, so edits made during the request don't change what is sent;
    // anything the task itself throws out is only logged.
    tasks_.spawn(send(form_), [](std::exception_ptr e) { logBackgroundFailure("inloggen", e); });
}

core::Task<void> SignInScreen::send(SignInForm form) {
    // core::attempt captures a failed call in the outcome instead of ending send early, so busy is
    // cleared on both paths.
    auto signingIn = core::attempt(
        purpose_ == SignInPurpose::DesktopHandOff ? signInForHandOff(form) : signIn(form));
    const auto outcome = co_await std::move(signingIn);
    const std::exception_ptr failure = outcome.error();
    form_.busy = false;
    // The hand-off page shows the backend's message or a Dutch fallback, while the app screen lets
    // failureText build the message from ui_.
    if (failure && purpose_ == SignInPurpose::DesktopHandOff)
        form_.error = handOffFailureText(failure);
    else if (failure)
        form_.error = failureText(ui_, failure);
    // After a successful hand-off the token is set, so the desktop app is opened at once; the
    // success card keeps a button to open it again.
    if (form_.handedOff)
        openDesktopApp();
    // busy, error and perhaps handedOff changed after the await and outside any event handler, so
    // the view is redrawn explicitly.
    ui_.engine.invalidate();
}

core::Task<void> SignInScreen::signIn(const SignInForm& form) {
    // Each call is bound first: a temporary inside a co_await that throws is destroyed twice.
    if (form.mode == SignInMode::Login) {
        auto signingIn = ui_.auth.login(trimmed(form.email), form.password);
        co_await std::move(signingIn);
        co_return;
    }
    // A blank or whitespace-only name is sent as no name rather than as an empty string.
    const auto name = trimmed(form.name);
    auto registering =
        ui_.auth.registerUser({trimmed(form.email), form.password,
                               name.empty() ? std::nullopt : std::optional<std::string>(name)});
    co_await std::move(registering);
}

// Signs in with the backend directly (the page has no session of its own to check), which
// stores the token in this page's store; that stored token is what the desktop app gets.
core::Task<void> SignInScreen::signInForHandOff(const SignInForm& form) {
    if (form.mode == SignInMode::Login) {
        auto signingIn = ui_.backend.login({trimmed(form.email), form.password});
        co_await std::move(signingIn);
    } else {
        const auto name = trimmed(form.name);
        auto registering = ui_.backend.registerUser(
            {trimmed(form.email), form.password,
             name.empty() ? std::nullopt : std::optional<std::string>(name)});
        co_await std::move(registering);
    }
    // Reads the token that the backend call left in this page's store. Without one there is
    // nothing to hand over, so the task fails with the Dutch no-token message.
    auto token = ui_.backend.sessionToken().read();
    if (!token)
        throw NoTokenReceived();
    // Setting handedOff is what switches render to the success card and lets send open the app.
    form_.handedOff = std::move(token);
}

// Hands the stored token to the desktop app; the operating system opens the app for the link.
void SignInScreen::openDesktopApp() const {
    if (!form_.handedOff)
        return;
    // signInLinkFor builds the deep link that carries the token.
    ui_.engine.command(frame::NavigateCommand{session::signInLinkFor(*form_.handedOff), 1});
}

std::string SignInScreen::text(frame::TextKey key) const {
    // The hand-off page always translates to Dutch with no parameters; the app screen uses the
    // app's current language through ui_.
    if (purpose_ == SignInPurpose::DesktopHandOff)
        return frame::translate(key.view(), {}, frame::Locale::Nl);
    return ui_.text(key);
}

// Replaces the form once a token has been handed over. role status announces the success, and the
// single button runs openApp_ so the user can open the app again.
void SignInScreen::renderHandedOff(frame::Canvas& b) const {
    b.open("main", {{"class", "signin"}});
    b.open("div", {{"class", "signin-card signin-handed-off"}, {"role", "status"}});
    kit::logo(b,
              {.kind = kit::LogoKind::Mark, .width = 48, .height = 48, .className = "signin-mark"});
    b.element("h1", {{"class", "signin-title"}}, "Parvel");
    b.element("p", {{"class", "signin-lead"}},
              frame::dutch("Inloggen gelukt — je kunt terug naar de Parvel-app.").text);
    kit::button(b, {.label = frame::dutch("Open de Parvel-app").text,
                    .command = &openApp_,
                    .kind = kit::ButtonKind::Primary,
                    .className = "signin-submit"});
    b.close("div");
    b.close("main");
}

void SignInScreen::render(frame::Canvas& b) const {
    if (form_.handedOff) {
        renderHandedOff(b);
        return;
    }
    const bool registering = form_.mode == SignInMode::Register;
    const bool handOff = purpose_ == SignInPurpose::DesktopHandOff;
    // Every field gets this same key binding, so Enter in any input runs submit_.
    const std::string enterSubmits = kit::fieldKeys({{"Enter", submit_}});
    b.open("main", {{"class", "signin"}});
    b.open("div", {{"class", "signin-card"}, {"data-mode", registering ? "register" : "login"}});
    // The hand-off page's heading names the product, so its logo is the mark alone.
    if (handOff)
        kit::logo(
            b,
            {.kind = kit::LogoKind::Mark, .width = 48, .height = 48, .className = "signin-mark"});
    else
        kit::logo(b, {.width = 200, .height = 54, .className = "signin-logo"});
    if (handOff) {
        b.element("h1", {{"class", "signin-title"}}, "Parvel");
        b.element("p", {{"class", "signin-lead"}},
                  registering ? frame::dutch("Maak een account aan voor de desktop-app.").text
                              : frame::dutch("Log in om de desktop-app te koppelen.").text);
    } else {
        b.element("h1", {{"class", "signin-title"}},
                  registering ? text("auth.createAccount") : text("auth.welcomeBack"));
    }
    // One label serves both as the form's accessible name and as the submit button's text.
    const std::string formName = registering ? text("auth.register") : text("auth.login");
    // A real form, so password managers offer and save the sign-in; it never submits.
    b.open("form", {{"class", "signin-form"},
                    core::HtmlAttribute::flag("novalidate", true),
                    {"aria-label", formName}});
    // The shared base options: each field below copies them and sets only its own parts.
    const kit::TextFieldOptions field{
        .className = "signin-field", .labelClass = "signin-label", .inputClass = "signin-input"};
    // The name field exists only while registering, so login shows email and password alone.
    if (registering) {
        auto name = field;
        name.bound = &name_;
        const auto label = text("common.name");
        const auto placeholder = text("auth.namePlaceholder");
        name.label = label;
        name.placeholder = placeholder;
        name.autocomplete = "name";
        name.keys = enterSubmits;
        kit::textField(b, name);
    }
    {
        auto email = field;
        const auto label = text("common.email");
        const auto placeholder = text("auth.emailPlaceholder");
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
        const auto label = text("common.password");
        const auto placeholder = registering ? text("auth.passwordPlaceholderRegister")
                                             : text("auth.passwordPlaceholderLogin");
        password.bound = &password_;
        password.label = label;
        password.type = "password";
        password.placeholder = placeholder;
        // The standard autocomplete values tell password managers whether to suggest a new
        // password or fill in the saved one.
        password.autocomplete = registering ? "new-password" : "current-password";
        // The same minimum that signInFormProblem enforces, so the input's own validity state
        // agrees with the form's rules; novalidate keeps the browser from blocking on it.
        password.minLength = registering ? kRegisterPasswordMinimum : kLoginPasswordMinimum;
        password.required = true;
        password.keys = enterSubmits;
        kit::textField(b, password);
    }
    // Always present so the box appearing does not move the focused field.
    b.open("div", {{"class", "signin-error"}, {"role", "alert"}});
    // The box itself stays in the markup; only its text comes and goes with form_.error.
    if (form_.error)
        b.text(*form_.error);
    b.close("div");
    const auto busyLabel = text("auth.busy");
    // While busy the button shows busyLabel in place of the form name.
    kit::button(b, {.label = formName,
                    .command = &submit_,
                    .kind = kit::ButtonKind::Primary,
                    .busy = form_.busy,
                    .busyLabel = busyLabel,
                    .className = "signin-submit"});
    // Web sign-in is offered only on the app's own screen, only when a handler exists and only on
    // the desktop surface.
    if (!handOff && ui_.startWebSignIn && ui_.engine.surface() == frame::Surface::Desktop) {
        const auto web = text("auth.loginViaWeb");
        kit::button(b, {.label = web, .command = &web_, .className = "signin-web"});
    }
    // The toggle's label names the other mode, the one it switches to.
    const auto toggle = registering ? text("auth.toggleToLogin") : text("auth.toggleToRegister");
    kit::button(b, {.label = toggle,
                    .command = &toggle_,
                    .kind = kit::ButtonKind::Ghost,
                    .className = "signin-toggle"});
    b.close("form");
    b.close("div");
    b.close("main");
}

} // namespace parvel::session::ui
