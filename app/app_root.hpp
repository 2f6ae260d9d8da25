#pragma once
// The root of one run, from the outside in: the web sign-in page on its own address, otherwise
// the session gate holding the connections gate holding the main shell, with the start-up
// overlays, the sync window dialog and the toast stack beside them. It owns the run's stores.
// (The error gate around everything is the engine's.)

#include "app/app_services.hpp"
#include "core/cancellation.hpp"
#include "frame/engine/engine.hpp"
#include "frame/state/toast_stack_view.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "session/auth_store.hpp"
#include "session/ui/connections_gate.hpp"
#include "session/ui/session_gate.hpp"
#include "session/ui/session_ui.hpp"

#include <string>

namespace parvel::app {

inline constexpr std::string_view kDesktopLoginPath = "/desktop-login";

class AppRoot {
public:
    // `engine` and `services` must outlive the root.
    AppRoot(frame::Engine& engine, AppServices& services);
    ~AppRoot();
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;

    void render(frame::RegionWriter& out) const;

    session::AuthStore& auth() { return auth_; }
    frame::UiStore& ui() { return ui_; }
    frame::ToastStore& toasts() { return toasts_; }

private:
    void applyMailboxAccent();
    std::string shellHtml() const;
    std::string desktopLoginHtml() const;

    frame::Engine& engine_;
    AppServices& services_;
    core::CancellationSource runEnded_;
    frame::UiStore ui_;
    frame::ToastStore toasts_;
    frame::ToastStackView toastStack_;
    session::AuthStore auth_;
    mail::AccountStore accounts_;
    session::ui::SessionUi sessionUi_;
    session::ui::SessionGate sessionGate_;
    session::ui::ConnectionsGate connectionsGate_;
    std::vector<core::Subscription> redraws_;
};

} // namespace parvel::app
