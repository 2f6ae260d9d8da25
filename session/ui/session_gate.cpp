/*
 * Picks one of four views for the root from the auth store's status and draws it. The constructor
 * records the current status and subscribes. onAuth compares each new status with the last one: it
 * starts a new session check whenever the status falls back to Unknown, and it starts a greeting
 * timer only on a change from Guest to Authenticated. view() maps the status and the greeting flag
 * to Loading, SignIn, Success or Content, and render() draws the matching part.
 */
#include "session/ui/session_gate.hpp"

#include "core/html_builder.hpp"

namespace parvel::session::ui {
namespace {

// The ring and check mark in the accent gradient; drawn by stroke animations in the style sheet.
constexpr std::string_view kSuccessMark =
    R"svg(<svg class="signin-success-mark" viewBox="0 0 96 96" width="96" height="96" aria-hidden="true">)svg"
    R"svg(<defs><linearGradient id="signin-success-gradient" x1="0" y1="0" x2="1" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#14b8a6"/><stop offset="0.5" stop-color="#06b6d4"/>)svg"
    R"svg(<stop offset="1" stop-color="#2563eb"/></linearGradient></defs>)svg"
    R"svg(<circle class="signin-success-ring" cx="48" cy="48" r="42" fill="none")svg"
    R"svg( stroke="url(#signin-success-gradient)" stroke-width="6" stroke-linecap="round"/>)svg"
    R"svg(<path class="signin-success-check" d="M30 50 l12 12 l24 -26" fill="none")svg"
    R"svg( stroke="url(#signin-success-gradient)" stroke-width="7" stroke-linecap="round")svg"
    R"svg( stroke-linejoin="round"/></svg>)svg";

} // namespace

void centredNotice(core::HtmlBuilder& b, std::string_view text) {
    b.open("div", {{"class", "centred-notice"}, {"role", "status"}});
    b.element("p", {{"class", "centred-notice-text"}}, text);
    b.close("div");
}

SessionGate::SessionGate(SessionUi& ui, const frame::View& content)
    : ui_(ui), content_(content), signIn_(ui), last_(ui.auth.state().status) {
    subscription_ = ui_.auth.subscribe([this](const AuthState& state) { onAuth(state); });
    if (last_ == AuthStatus::Unknown)
        startCheck();
}

SessionGate::~SessionGate() = default;

void SessionGate::startCheck() {
    core::spawn(ui_.auth.init(), [](std::exception_ptr e) { logBackgroundFailure("sessie", e); });
}

void SessionGate::onAuth(const AuthState& state) {
    const auto previous = last_;
    last_ = state.status;
    // Repeated reports of the same status change nothing.
    if (state.status == previous)
        return;
    if (state.status == AuthStatus::Unknown) {
        startCheck();
    } else if (previous == AuthStatus::Guest && state.status == AuthStatus::Authenticated) {
        // Only a sign-in made here is greeted; a stored session goes straight through.
        greeting_ = true;
        // After 1100 ms the greeting ends, and the redraw shows the content.
        greetingTimer_ = ui_.engine.scheduler().after(kSignInSuccessDuration, [this] {
            greeting_ = false;
            ui_.engine.invalidate();
        });
    } else {
        // Any other change, such as a sign-out, drops a running greeting, so its timer cannot fire
        // over the new view.
        greeting_ = false;
        greetingTimer_.cancel();
    }
    ui_.engine.invalidate();
}

SessionGateView SessionGate::view() const {
    switch (ui_.auth.state().status) {
    case AuthStatus::Unknown:
        return SessionGateView::Loading;
    case AuthStatus::Guest:
        return SessionGateView::SignIn;
    case AuthStatus::Authenticated:
        break;
    }
    // Success holds only while the greeting timer runs after a sign-in made here.
    return greeting_ ? SessionGateView::Success : SessionGateView::Content;
}

void SessionGate::render(frame::Canvas& out) const {
    switch (view()) {
    case SessionGateView::Loading:
        centredNotice(out, ui_.text("auth.sessionLoading"));
        return;
    case SessionGateView::SignIn:
        signIn_.render(out);
        return;
    case SessionGateView::Success:
        renderSuccess(out);
        return;
    case SessionGateView::Content:
        content_.render(out);
        return;
    }
}

void SessionGate::renderSuccess(frame::Canvas& b) const {
    const auto& user = ui_.auth.state().user;
    const bool named = user && user->displayName && !user->displayName->empty();
    b.open("div", {{"class", "signin-success"}, {"role", "status"}});
    // The mark is a fixed constant and goes into the page as markup unchanged.
    b.rawHtmlUnchecked(kSuccessMark);
    b.element("p", {{"class", "signin-success-title"}},
              named ? ui_.text("auth.success.welcomeName", {{"name", *user->displayName}})
                    : ui_.text("auth.success.welcome"));
    b.element("p", {{"class", "signin-success-sub"}}, ui_.text("auth.success.starting"));
    b.close("div");
}

} // namespace parvel::session::ui
