#pragma once
// Who is signed in and which mailboxes the backend holds for them. In memory only: the session
// token itself lives in the key-value store. Every change replaces the fields it names and
// notifies each subscriber once with the whole new state.

#include "core/subscription.hpp"
#include "core/task_scope.hpp"
#include "session/backend_client.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parvel::session {

enum class AuthStatus { Unknown, Guest, Authenticated };

struct AuthState {
    std::optional<User> user;
    AuthStatus status = AuthStatus::Unknown;
    std::vector<Connection> connections;
    bool connectionsLoaded = false;

    bool operator==(const AuthState&) const = default;
};

class AuthStore {
public:
    // `backend` must outlive the store. Tasks handed out may outlive the store: once it is
    // destroyed they end with core::Cancelled without touching it.
    explicit AuthStore(BackendClient& backend);
    ~AuthStore();
    AuthStore(const AuthStore&) = delete;
    AuthStore& operator=(const AuthStore&) = delete;

    const AuthState& state() const { return state_; }

    // Asks the backend who is signed in. Only the most recently started session change (init,
    // login, register, logout) may set the state: an older answer arriving later is dropped.
    // Never throws for backend trouble: a failure makes the user a guest.
    core::Task<void> init();
    // A failure of the sign-in itself reaches the caller and changes nothing.
    core::Task<void> login(std::string email, std::string password);
    core::Task<void> registerUser(Registration registration);
    // Signs out even when the backend cannot be reached.
    core::Task<void> logout();
    // Only while signed in. A failed fetch keeps the list it had, so a passing backend error
    // never empties the shell.
    core::Task<void> refreshConnections();
    // The removal's failure reaches the caller; the refetch afterwards keeps the list on failure.
    core::Task<void> removeConnectionById(std::string id);
    // A new token arrived from outside (a deep link): back to "unknown" so the gate checks again.
    void markUnknown();

    // Called after every sign-in (init finding a user, login, register) without waiting for it:
    // where the reminder list is loaded from the backend. Empty until reminders exist.
    void setReminderHydration(std::function<void()> hydrate) { hydrate_ = std::move(hydrate); }

    using Listener = std::function<void(const AuthState&)>;
    core::Subscription subscribe(Listener listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    void commit(AuthState next);
    void signedOut();
    void hydrateReminders();
    core::Task<void> checkSession();
    core::Task<void> signIn(std::string email, std::string password);
    core::Task<void> signUp(Registration registration);
    core::Task<void> signOut();
    core::Task<void> reloadConnections();
    core::Task<void> removeConnection(std::string id);
    core::Task<void> loadConnectionsAfterInit(std::uint64_t ticket);
    core::Task<std::vector<Connection>> connectionsOrEmpty();

    BackendClient& backend_;
    AuthState state_;
    // Bumped by every session change; an answer is applied only when its ticket is still current.
    std::uint64_t sessionTicket_ = 0;
    std::function<void()> hydrate_;
    core::Subscribers<const AuthState&> subscribers_;
    core::TaskScope tasks_; // last: gone first, so no task resumes into a store that is gone
};

const char* authStatusName(AuthStatus status);

} // namespace parvel::session
