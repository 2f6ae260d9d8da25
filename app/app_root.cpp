#include "app/app_root.hpp"

#include "core/html_builder.hpp"
#include "frame/settings/settings_json.hpp"
#include "mail/reconcile_accounts.hpp"
#include "session/ui/startup_overlays.hpp"

namespace parvel::app {

using namespace parvel::frame; // the composition root speaks the frame's vocabulary throughout
namespace {

constexpr std::string_view kDefaultMailboxAccent = "#14b8a6";

// The active mailbox's colour, trimmed; anything but a hex colour gives the default, since the
// value goes into the document's style.
std::string mailboxAccentOf(const mail::Account& account) {
    return trimmedHexColour(account.color).value_or(std::string(kDefaultMailboxAccent));
}

} // namespace

AppRoot::AppRoot(Engine& engine, AppServices& services)
    : engine_(engine), services_(services), ui_(&services.storage(), engine.scheduler()),
      toasts_(engine.scheduler()), toastStack_(toasts_, engine), auth_(services.backend()),
      accounts_(&services.storage(), engine.scheduler()),
      sessionUi_{engine, auth_, ui_, services.settings(), services.backend(), runEnded_.token()},
      sessionGate_(sessionUi_), connectionsGate_(sessionUi_) {
    connectionsGate_.setAccountAlignment(
        [this](const std::vector<session::Connection>& connections) {
            mail::reconcileAccounts(accounts_, services_.settings(), connections);
        });
    redraws_.push_back(ui_.subscribe([this](const UiState&) { engine_.invalidate(); }));
    // Whenever the active account or any account's colour changes; the document root carries
    // it, so overlays and toasts outside the shell see the same colour.
    applyMailboxAccent();
    redraws_.push_back(accounts_.subscribe([this](const mail::AccountsState&) {
        applyMailboxAccent();
        engine_.invalidate();
    }));
    redraws_.push_back(services_.settings().subscribe(
        [this](const SettingsState&, const SettingsChange&) { engine_.invalidate(); }));
    engine_.on("shell.logout", [this](const Event&) {
        core::spawn(auth_.logout(), [](std::exception_ptr e) {
            session::ui::logBackgroundFailure("uitloggen", e);
        });
    });
}

AppRoot::~AppRoot() {
    // Background work of this run (the import, the hand-off) stops before the stores go.
    runEnded_.cancel();
}

void AppRoot::render(RegionWriter& out) const {
    out.enter("root");
    if (engine_.address().path == kDesktopLoginPath) {
        out.region("root", desktopLoginHtml());
        return;
    }
    out.region("root", sessionGate_.html([this] {
        return connectionsGate_.html([this] { return shellHtml(); });
    }));
    out.enter("overlay");
    out.region("overlay", session::ui::startupOverlaysHtml(ui_.state()));
    out.enter("sync-window");
    out.region("sync-window", connectionsGate_.dialogHtml());
    out.enter("toasts");
    toastStack_.render(out);
}

void AppRoot::applyMailboxAccent() {
    engine_.setRootProperty("--mailbox-accent", mailboxAccentOf(accounts_.activeAccount()));
}

std::string AppRoot::shellHtml() const {
    const auto& account = accounts_.activeAccount();
    const bool linked = account.isLinked();
    const std::string mailbox = account.displayName.empty()
                                    ? account.email
                                    : account.displayName + " <" + account.email + ">";
    core::HtmlBuilder b(1024);
    b.open("main", {{"class", "shell"}});
    b.open("header", {{"class", "shell-header"}});
    b.voidElement("img", {{"class", "shell-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"height", 28}});
    b.element("span", {{"class", "shell-mailbox"}, {"data-linked", linked ? "true" : "false"}},
              mailbox);
    b.element("button",
              {{"type", "button"}, {"class", "shell-logout"}, {"data-cmd", "shell.logout"}},
              sessionUi_.text("auth.logout"));
    b.close("header");
    b.element("p", {{"class", "shell-note"}},
              "De mailweergave wordt nog gebouwd; je mailbox is gekoppeld.");
    b.close("main");
    return b.take();
}

std::string AppRoot::desktopLoginHtml() const {
    core::HtmlBuilder b(512);
    b.open("main", {{"class", "placeholder"}});
    b.voidElement("img", {{"class", "placeholder-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"width", 240},
                          {"height", 64}});
    b.element("p", {{"class", "placeholder-text"}},
              "Inloggen via het web voor de desktop-app is in deze versie nog niet beschikbaar.");
    b.close("main");
    return b.take();
}

} // namespace parvel::app
