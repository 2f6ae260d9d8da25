#pragma once
// The first gate of the root: checks the session while its state is unknown, shows the sign-in
// card to a guest, greets a fresh sign-in for a moment, then lets the signed-in content through.

#include "core/scheduler.hpp"
#include "frame/engine/view.hpp"
#include "session/ui/session_ui.hpp"
#include "session/ui/sign_in_screen.hpp"

#include <optional>
#include <string>

namespace parvel::session::ui {

inline constexpr core::Millis kSignInSuccessDuration{1100};

enum class SessionGateView { Loading, SignIn, Success, Content };

class SessionGate final : public frame::View {
public:
    // Starts the session check at once when the state is unknown. `content` is what a
    // signed-in user sees past the gate; it must outlive the gate.
    SessionGate(SessionUi& ui, const frame::View& content);
    ~SessionGate() override;
    SessionGate(const SessionGate&) = delete;
    SessionGate& operator=(const SessionGate&) = delete;

    SessionGateView view() const;
    void render(frame::Canvas& out) const override;

private:
    void onAuth(const AuthState& state);
    void startCheck();
    void renderSuccess(frame::Canvas& out) const;

    SessionUi& ui_;
    const frame::View& content_;
    // Only while a guest is shown the card: its commands leave with it.
    std::optional<SignInScreen> signIn_;
    AuthStatus last_;
    bool greeting_ = false;
    core::ScopedTimer greetingTimer_;
    core::Subscription subscription_;
};

// A full-window centred line of text (session and connection loading).
void centredNotice(core::HtmlBuilder& out, std::string_view text);

} // namespace parvel::session::ui
