/*
 * Draws the onboarding card with one button per provider and the sync window dialog, and answers
 * their commands. enter() fetches the OAuth status, and both buttons stay enabled until it
 * arrives. A provider button opens the dialog for that provider. A choice in the dialog closes it
 * and hands provider, months and status to startProviderConnect, whose navigation hook marks the
 * provider as starting, and that disables both buttons. The dialog view reads dialogFor_ through
 * its reference to the screen.
 */
#include "session/ui/onboarding_screen.hpp"

#include "core/attempt.hpp"
#include "core/html_builder.hpp"
#include "frame/kit/components.hpp"
#include "session/import_progress.hpp"
#include "session/ui/start_provider_connect.hpp"

namespace parvel::session::ui {
namespace {

using core::HtmlAttribute;
using core::HtmlBuilder;
namespace kit = frame::kit;

// Accepts only the months of a listed choice: "12" gives 12 and "0" gives 0 (Schoon), while "3" or
// "12a" give nothing, and the command is then ignored.
std::optional<int> monthsOf(std::string_view arg) {
    for (const auto& c : kSyncWindowChoices)
        if (std::to_string(c.months) == arg)
            return c.months;
    return std::nullopt;
}

} // namespace

OnboardingScreen::OnboardingScreen(SessionUi& ui)
    : ui_(ui),
      connect_(ui.engine, {.name = "onboarding.connect"},
               [this](const frame::Event& e) {
                   // Checked here as well as through the disabled attribute, so a click that
                   // arrives while a provider is starting or unavailable is dropped.
                   if (auto provider = parseProviderName(e.arg); provider && available(*provider))
                       openDialog(*provider);
               }),
      choose_(ui.engine, {.name = "syncWindow.choose"},
              [this](const frame::Event& e) {
                  if (auto months = monthsOf(e.arg))
                      choose(*months);
              }),
      cancel_(ui.engine, {.name = "syncWindow.cancel"},
              [this](const frame::Event&) { closeDialog(); }),
      logout_(ui.engine, {.name = "onboarding.logout"}, [this](const frame::Event&) {
          // Spawned with core::spawn rather than on tasks_; a failure is only logged.
          core::spawn(ui_.auth.logout(),
                      [](std::exception_ptr e) { logBackgroundFailure("uitloggen", e); });
      }) {}

OnboardingScreen::~OnboardingScreen() = default;

void OnboardingScreen::enter() {
    // A repeated enter while shown neither resets the state nor fetches the status again.
    if (shown_)
        return;
    shown_ = true;
    // Clearing both enables the buttons again until the new status arrives.
    status_.reset();
    starting_.reset();
    tasks_.spawn(loadStatus(),
                 [](std::exception_ptr e) { logBackgroundFailure("oauth-status", e); });
}

void OnboardingScreen::leave() {
    shown_ = false;
    closeDialog();
}

core::Task<void> OnboardingScreen::loadStatus() {
    auto asking = core::attempt(ui_.backend.oauthStatus());
    auto outcome = co_await std::move(asking);
    if (!outcome)
        logBackgroundFailure("oauth-status", outcome.error());
    // A failure counts as neither provider configured.
    status_ = outcome ? *outcome : OAuthStatus{};
    // The buttons depend on status_, so the screen is redrawn.
    ui_.engine.invalidate();
}

bool OnboardingScreen::available(MailProviderKind provider) const {
    // A provider in progress blocks both buttons, not only its own.
    if (starting_)
        return false;
    if (!status_)
        return true;
    return provider == MailProviderKind::Gmail ? status_->gmail : status_->outlook;
}

void OnboardingScreen::openDialog(MailProviderKind provider) {
    dialogFor_ = provider;
    ui_.engine.command(
        frame::FocusCommand{".sync-window-choice", frame::SelectMode::None, 2, core::Millis{0}});
}

void OnboardingScreen::closeDialog() {
    if (!dialogFor_)
        return;
    dialogFor_.reset();
}

void OnboardingScreen::choose(int months) {
    // A choice that arrives after the dialog has closed is ignored.
    if (!dialogFor_)
        return;
    // Copied before closeDialog resets dialogFor_.
    const auto provider = *dialogFor_;
    closeDialog();
    ProviderConnectOptions options;
    options.oauthConfigured = status_;
    options.syncWindowMonths = months;
    // starting_ is set only when startProviderConnect calls this hook; if it never does, the
    // buttons stay enabled.
    options.onBeforeNavigate = [this, provider] { starting_ = provider; };
    startProviderConnect(ui_, provider, std::move(options));
}

void OnboardingScreen::providerButton(HtmlBuilder& b, MailProviderKind provider) const {
    const bool gmail = provider == MailProviderKind::Gmail;
    // Unlike available(), this ignores starting_: the subtitle only says whether the provider is
    // set up, and while the status loads it reads as set up.
    const bool configured = !status_ || (gmail ? status_->gmail : status_->outlook);
    const std::string subtitle =
        configured ? (gmail ? ui_.text("onboarding.gmailOk") : ui_.text("onboarding.outlookOk"))
                   : (gmail ? ui_.text("onboarding.gmailNotConfigured")
                            : ui_.text("onboarding.outlookNotConfigured"));
    // data-arg carries the provider name that the connect_ command parses back.
    b.open("button", {{"type", "button"},
                      {"class", "onboarding-provider"},
                      {"data-provider", providerName(provider)},
                      connect_.attribute(),
                      {"data-arg", providerName(provider)},
                      {"aria-busy", starting_ == provider ? "true" : "false"},
                      HtmlAttribute::flag("disabled", !available(provider))});
    b.element("span", {{"class", "onboarding-provider-title"}},
              gmail ? ui_.text("onboarding.gmail") : ui_.text("onboarding.outlook"));
    b.element("span", {{"class", "onboarding-provider-sub"}}, subtitle);
    b.close("button");
}

void OnboardingScreen::render(frame::Canvas& b) const {
    const auto& user = ui_.auth.state().user;
    const bool named = user && user->displayName && !user->displayName->empty();
    b.open("main", {{"class", "onboarding"}});
    b.open("div", {{"class", "onboarding-card"}});
    kit::logo(b, {.width = 200, .height = 54, .className = "signin-logo"});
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
    // Without a user, the email is left empty.
    b.element("strong", {}, user ? user->email : std::string());
    b.close("span");
    const auto logout = ui_.text("onboarding.logout");
    kit::button(b, {.label = logout, .command = &logout_, .className = "onboarding-logout"});
    b.close("footer");
    b.close("div");
    b.close("main");
}

void OnboardingScreen::SyncWindowDialog::render(frame::Canvas& b) const {
    const auto& screen = screen_;
    // Draws nothing while no provider is chosen.
    if (!screen.dialogFor_)
        return;
    const std::string provider = providerLabel(*screen.dialogFor_);
    // Dismissing the modal sends cancel_, the same command as the cancel button.
    kit::Modal modal(b, {.id = "sync-window",
                         .labelledBy = "sync-window-title",
                         .dismiss = &screen.cancel_,
                         .outside = false,
                         .className = "sync-window",
                         .backdropClass = "sync-window-backdrop"});
    b.element("h2", {{"class", "sync-window-title"}, {"id", "sync-window-title"}},
              provider + std::string(frame::dutch(" koppelen — hoeveel mail importeren?").text));
    b.element("p", {{"class", "sync-window-text"}},
              std::string(frame::dutch("Kies hoeveel historische mail Parvel van ").text) +
                  provider +
                  std::string(frame::dutch(" mag ophalen. Nieuwe mails komen altijd binnen, "
                                           "ongeacht je keuze.")
                                  .text));
    b.open("div", {{"class", "sync-window-choices"}});
    for (const auto& c : kSyncWindowChoices) {
        // Each choice's data-arg is its month count, which monthsOf reads back when choose_ fires.
        b.open("button", {{"type", "button"},
                          {"class", "sync-window-choice"},
                          screen.choose_.attribute(),
                          {"data-arg", c.months}});
        b.element("span", {{"class", "sync-window-choice-title"}}, c.title.text);
        b.element("span", {{"class", "sync-window-choice-sub"}}, c.subtitle.text);
        b.close("button");
    }
    b.close("div");
    b.open("footer", {{"class", "sync-window-footer"}});
    b.element("p", {{"class", "sync-window-note"}},
              frame::dutch("Je kunt later opnieuw koppelen om de keuze te wijzigen.").text);
    const auto cancel = screen.ui_.text("common.cancel");
    kit::button(b,
                {.label = cancel, .command = &screen.cancel_, .className = "sync-window-cancel"});
    b.close("footer");
}

} // namespace parvel::session::ui
