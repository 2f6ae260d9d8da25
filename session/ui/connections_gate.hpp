#pragma once
// The second gate, for a signed-in user: waits for the connection list, shows onboarding while
// there is no mailbox, and otherwise the main shell. While signed in it watches the list: the
// provider switch, the account alignment, the return from a provider's sign-in and the resume of
// an unfinished first import.

#include "core/cancellation.hpp"
#include "core/task_scope.hpp"
#include "frame/engine/view.hpp"
#include "session/ui/mailbox_import.hpp"
#include "session/ui/onboarding_screen.hpp"
#include "session/ui/session_ui.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parvel::session::ui {

enum class ConnectionsGateView { Loading, Onboarding, Content };

class ConnectionsGate final : public frame::View {
public:
    // Runs the watchers on every change of the auth store from now on. `content` is what a user
    // with a mailbox sees; it must outlive the gate.
    ConnectionsGate(SessionUi& ui, const frame::View& content);
    ~ConnectionsGate() override;
    ConnectionsGate(const ConnectionsGate&) = delete;
    ConnectionsGate& operator=(const ConnectionsGate&) = delete;

    // Called whenever the non-empty connection list changes: where the account list is aligned
    // with the backend's mailboxes.
    void setAccountAlignment(std::function<void(const std::vector<Connection>&)> align) {
        align_ = std::move(align);
    }
    // Where the import refreshes the query cache (nothing until the cache exists).
    void setCacheRefresh(std::function<core::Task<void>()> refresh) {
        refreshCaches_ = std::move(refresh);
    }

    ConnectionsGateView view() const;
    void render(frame::Canvas& out) const override;
    // The sync window dialog of onboarding; draws nothing when none is open.
    const frame::View& dialog() const { return dialog_; }

    // Starts the import overlay for a mailbox (also used after a provider's sign-in).
    void runImport(MailProviderKind provider, std::optional<std::string> connectionId);

private:
    void onAuth(const AuthState& state);
    void switchProvider(const AuthState& state);
    void alignAccounts(const AuthState& state);
    void handleOAuthReturn();
    void resumeImport(const AuthState& state);
    core::Task<void> refreshThenImport(MailProviderKind provider,
                                       std::optional<std::string> connectionId);

    class Dialog final : public frame::View {
    public:
        explicit Dialog(const ConnectionsGate& gate) : gate_(gate) {}
        void render(frame::Canvas& out) const override;

    private:
        const ConnectionsGate& gate_;
    };

    SessionUi& ui_;
    const frame::View& content_;
    OnboardingScreen onboarding_;
    Dialog dialog_{*this};
    std::function<void(const std::vector<Connection>&)> align_;
    std::function<core::Task<void>()> refreshCaches_;
    std::vector<Connection> alignedFor_;
    bool returnHandled_ = false;
    bool resumeChecked_ = false;
    core::Subscription subscription_;
    core::TaskScope tasks_; // last: its tasks end before the members they use
};

} // namespace parvel::session::ui
