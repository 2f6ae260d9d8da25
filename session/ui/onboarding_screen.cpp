#include "session/ui/onboarding_screen.hpp"

#include "core/html_builder.hpp"
#include "session/import_progress.hpp"
#include "session/ui/start_provider_connect.hpp"

namespace parvel::session::ui {
namespace {

using core::HtmlAttribute;
using core::HtmlBuilder;

constexpr std::string_view kCancel = "syncWindow.cancel";

std::optional<int> monthsOf(std::string_view arg) {
    for (const auto& c : kSyncWindowChoices)
        if (std::to_string(c.months) == arg)
            return c.months;
    return std::nullopt;
}

} // namespace

OnboardingScreen::OnboardingScreen(SessionUi& ui) : ui_(ui) {
    auto& engine = ui_.engine;
    engine.on("onboarding.connect", [this](const frame::Event& e) {
        if (auto provider = parseProviderName(e.arg); provider && available(*provider))
            openDialog(*provider);
    });
    engine.on("syncWindow.choose", [this](const frame::Event& e) {
        if (auto months = monthsOf(e.arg))
            choose(*months);
    });
    engine.on(std::string(kCancel), [this](const frame::Event&) { closeDialog(); });
    engine.on("onboarding.logout", [this](const frame::Event&) {
        core::spawn(ui_.auth.logout(),
                    [](std::exception_ptr e) { logBackgroundFailure("uitloggen", e); });
    });
}

OnboardingScreen::~OnboardingScreen() {
    *alive_ = false;
}

void OnboardingScreen::enter() {
    if (shown_)
        return;
    shown_ = true;
    status_.reset();
    starting_.reset();
    core::spawn(loadStatus(),
                [](std::exception_ptr e) { logBackgroundFailure("oauth-status", e); });
}

void OnboardingScreen::leave() {
    shown_ = false;
    closeDialog();
}

core::Task<void> OnboardingScreen::loadStatus() {
    const std::weak_ptr<bool> alive = alive_;
    OAuthStatus status; // a failure counts as neither provider configured
    try {
        auto asking = ui_.backend.oauthStatus();
        status = co_await std::move(asking);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        logBackgroundFailure("oauth-status", std::current_exception());
    }
    if (alive.expired())
        co_return;
    status_ = status;
    ui_.engine.invalidate();
}

bool OnboardingScreen::available(MailProviderKind provider) const {
    if (starting_)
        return false;
    if (!status_)
        return true;
    return provider == MailProviderKind::Gmail ? status_->gmail : status_->outlook;
}

void OnboardingScreen::openDialog(MailProviderKind provider) {
    dialogFor_ = provider;
    ui_.engine.setKeymap(frame::Keymap{
        {frame::KeyBinding{"Escape", std::string(kCancel), "", frame::KeysInFields::Always, {}}},
        {}});
    ui_.engine.command(
        frame::FocusCommand{".sync-window-choice", frame::SelectMode::None, 2, core::Millis{0}});
}

void OnboardingScreen::closeDialog() {
    if (!dialogFor_)
        return;
    dialogFor_.reset();
    ui_.engine.setKeymap(frame::Keymap{});
}

void OnboardingScreen::choose(int months) {
    if (!dialogFor_)
        return;
    const auto provider = *dialogFor_;
    closeDialog();
    ProviderConnectOptions options;
    options.oauthConfigured = status_;
    options.syncWindowMonths = months;
    options.onBeforeNavigate = [this, provider] { starting_ = provider; };
    startProviderConnect(ui_, provider, std::move(options));
}

void OnboardingScreen::providerButton(HtmlBuilder& b, MailProviderKind provider) const {
    const bool gmail = provider == MailProviderKind::Gmail;
    const bool configured = !status_ || (gmail ? status_->gmail : status_->outlook);
    const std::string subtitle =
        configured
            ? ui_.text(gmail ? "onboarding.gmailOk" : "onboarding.outlookOk")
            : ui_.text(gmail ? "onboarding.gmailNotConfigured" : "onboarding.outlookNotConfigured");
    b.open("button", {{"type", "button"},
                      {"class", "onboarding-provider"},
                      {"data-provider", providerName(provider)},
                      {"data-cmd", "onboarding.connect"},
                      {"data-arg", providerName(provider)},
                      {"aria-busy", starting_ == provider ? "true" : "false"},
                      HtmlAttribute::flag("disabled", !available(provider))});
    b.element("span", {{"class", "onboarding-provider-title"}},
              ui_.text(gmail ? "onboarding.gmail" : "onboarding.outlook"));
    b.element("span", {{"class", "onboarding-provider-sub"}}, subtitle);
    b.close("button");
}

std::string OnboardingScreen::html() const {
    const auto& user = ui_.auth.state().user;
    const bool named = user && user->displayName && !user->displayName->empty();
    HtmlBuilder b(2048);
    b.open("main", {{"class", "onboarding"}});
    b.open("div", {{"class", "onboarding-card"}});
    b.voidElement("img", {{"class", "signin-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"width", 200},
                          {"height", 54}});
    b.element("h1", {{"class", "onboarding-title"}}, ui_.text("onboarding.title"));
    b.element("p", {{"class", "onboarding-lead"}},
              (named ? ui_.text("onboarding.welcome", {{"name", *user->displayName}})
                     : ui_.text("onboarding.welcomeAnon")) +
                  ui_.text("onboarding.lead"));
    b.open("div", {{"class", "onboarding-providers"}});
    providerButton(b, MailProviderKind::Gmail);
    providerButton(b, MailProviderKind::Outlook);
    b.close("div");
    b.open("footer", {{"class", "onboarding-footer"}});
    b.open("span", {{"class", "onboarding-signed-in"}});
    b.text(ui_.text("onboarding.signedInAs") + " ");
    b.element("strong", {}, user ? user->email : std::string());
    b.close("span");
    b.element(
        "button",
        {{"type", "button"}, {"class", "onboarding-logout"}, {"data-cmd", "onboarding.logout"}},
        ui_.text("onboarding.logout"));
    b.close("footer");
    b.close("div");
    b.close("main");
    return b.take();
}

std::string OnboardingScreen::dialogHtml() const {
    if (!dialogFor_)
        return {};
    const std::string provider = providerLabel(*dialogFor_);
    HtmlBuilder b(2048);
    b.open("div", {{"class", "sync-window-backdrop"}});
    b.open("div", {{"class", "sync-window"},
                   {"role", "dialog"},
                   {"aria-modal", "true"},
                   {"aria-labelledby", "sync-window-title"},
                   {"data-keys", "Escape:syncWindow.cancel"}});
    b.element("h2", {{"class", "sync-window-title"}, {"id", "sync-window-title"}},
              provider + " koppelen — hoeveel mail importeren?");
    b.element("p", {{"class", "sync-window-text"}},
              "Kies hoeveel historische mail Parvel van " + provider +
                  " mag ophalen. Nieuwe mails komen altijd binnen, ongeacht je keuze.");
    b.open("div", {{"class", "sync-window-choices"}});
    for (const auto& c : kSyncWindowChoices) {
        b.open("button", {{"type", "button"},
                          {"class", "sync-window-choice"},
                          {"data-cmd", "syncWindow.choose"},
                          {"data-arg", c.months}});
        b.element("span", {{"class", "sync-window-choice-title"}}, c.title);
        b.element("span", {{"class", "sync-window-choice-sub"}}, c.subtitle);
        b.close("button");
    }
    b.close("div");
    b.open("footer", {{"class", "sync-window-footer"}});
    b.element("p", {{"class", "sync-window-note"}},
              "Je kunt later opnieuw koppelen om de keuze te wijzigen.");
    b.element("button",
              {{"type", "button"}, {"class", "sync-window-cancel"}, {"data-cmd", kCancel}},
              "Annuleren");
    b.close("footer");
    b.close("div");
    b.close("div");
    return b.take();
}

} // namespace parvel::session::ui
