#pragma once
// The first gate of the root: checks the session while its state is unknown, shows the sign-in
// card to a guest, greets a fresh sign-in for a moment, then lets the signed-in content through.

#include "core/scheduler.hpp"
#include "session/ui/session_ui.hpp"
#include "session/ui/sign_in_screen.hpp"

#include <functional>
#include <string>

namespace parvel::session::ui {

inline constexpr core::Millis kSignInSuccessDuration{1100};

enum class SessionGateView { Loading, SignIn, Success, Content };

class SessionGate {
public:
    // Starts the session check at once when the state is unknown.
    explicit SessionGate(SessionUi& ui);
    ~SessionGate();
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    SessionGateView view() const;
    // The gate's HTML; `content` draws what a signed-in user sees past it.
    std::string html(const std::function<std::string()>& content) const;

private:
    void onAuth(const AuthState& state);
    void startCheck();
    std::string loadingHtml() const;
    std::string successHtml() const;

    SessionUi& ui_;
    SignInScreen signIn_;
    AuthStatus last_;
    bool greeting_ = false;
    core::ScopedTimer greetingTimer_;
    core::Subscription subscription_;
};

// A full-window centred line of text (session and connection loading).
std::string centredNoticeHtml(const std::string& text);

} // namespace parvel::session::ui
