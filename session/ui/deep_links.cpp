#include "session/ui/deep_links.hpp"

#include "core/attempt.hpp"
#include "core/log.hpp"
#include "frame/engine/dialog.hpp"

namespace parvel::session::ui {

DeepLinks::DeepLinks(SessionUi& ui, std::string webSignInAddress)
    : ui_(ui), address_(std::move(webSignInAddress)), intake_(hooks()),
      tasks_([](std::exception_ptr e) { logBackgroundFailure("deep link", e); }) {}

DeepLinkIntake::Hooks DeepLinks::hooks() {
    return {
        .tokenIsValid = [this](std::string token) { return tokenIsValid(std::move(token)); },
        .storeToken = [this](const std::string& token) { ui_.backend.sessionToken().write(token); },
        .recheckSession = [this] { return recheckSession(); },
        // A stored token counts while the start-up's own session check is still running:
        // links are read at start, before that check can say whose the session is.
        .signedIn =
            [this] {
                return ui_.auth.state().status == AuthStatus::Authenticated ||
                       ui_.backend.sessionToken().read().has_value();
            },
        .confirmSwitch = [this] { return confirmSwitch(); },
    };
}

void DeepLinks::startWebSignIn() {
    intake_.webSignInStarted();
    // A browser that does not open is only logged: the form below the button still works.
    tasks_.spawn(ui_.engine.host().openUrl(address_), [](std::exception_ptr e) {
        logBackgroundFailure("web-aanmelding openen", e);
    });
}

void DeepLinks::startIntake() {
    if (std::exchange(intakeStarted_, true))
        return;
    tasks_.spawn(takeStartupLinks());
}

core::Task<void> DeepLinks::takeStartupLinks() {
    auto& host = ui_.engine.host();
    auto reading = core::attempt(host.getCurrent());
    auto current = co_await std::move(reading);
    if (current && *current && !(*current)->empty()) {
        auto handling = intake_.handle(std::move(**current));
        co_await std::move(handling);
    }
    host.onOpenUrl(tasks_.guard([this](std::vector<std::string> urls) {
        tasks_.spawn(intake_.handle(std::move(urls)));
    }));
}

core::Task<bool> DeepLinks::tokenIsValid(std::string token) {
    auto asking = ui_.backend.userForToken(std::move(token));
    auto user = co_await std::move(asking);
    co_return user.has_value();
}

core::Task<bool> DeepLinks::confirmSwitch() {
    auto [answer, promise] = core::makePromise<bool>(ui_.engine.scheduler());
    ui_.engine.ask({.kind = frame::DialogKind::Confirm,
                    .message = ui_.text("auth.deepLinkSwitchQuestion"),
                    .acceptLabel = ui_.text("auth.deepLinkSwitchAccept"),
                    .declineLabel = ui_.text("common.cancel")},
                   [promise](frame::DialogAnswer reply) mutable {
                       promise.resolve(reply.outcome == frame::DialogOutcome::Accepted);
                   });
    co_return co_await std::move(answer);
}

// The stored token changed under the running session: the status is unknown until the
// session check says whose it is.
core::Task<void> DeepLinks::recheckSession() {
    ui_.auth.markUnknown();
    auto checking = ui_.auth.init();
    co_await std::move(checking);
}

} // namespace parvel::session::ui
