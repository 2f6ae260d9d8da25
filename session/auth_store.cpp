/*
 * Holds the signed-in state and moves it on backend answers. Each public call binds a private
 * coroutine to the store's task scope. A session change takes a ticket from sessionTicket_, awaits
 * the backend, and commits only if no later change bumped the ticket meanwhile. commit notifies
 * subscribers only when the state really differs. After a successful sign-in the reminder
 * hydration callback is called directly, and its exceptions are logged and swallowed.
 */
#include "session/auth_store.hpp"

#include "core/text.hpp"

#include "core/attempt.hpp"
#include "core/log.hpp"

// Every awaited task is first held in a variable (GCC 12 and temporaries in co_await). The store
// belongs to one run: every task it hands out is bound to its scope, so none resumes into it
// once it is gone.

namespace parvel::session {
namespace {} // namespace

const char* authStatusName(AuthStatus status) {
    switch (status) {
    case AuthStatus::Guest:
        return "guest";
    case AuthStatus::Authenticated:
        return "authenticated";
    case AuthStatus::Unknown:
        break;
    }
    return "unknown";
}

AuthStore::AuthStore(BackendClient& backend) : backend_(backend) {}

AuthStore::~AuthStore() = default;

// The defaulted operator== compares every field, so a refresh that yields the same user and list
// wakes no subscriber.
void AuthStore::commit(AuthState next) {
    if (next == state_)
        return;
    state_ = std::move(next);
    subscribers_.notify(state_);
}

void AuthStore::signedOut() {
    // A guest is marked connectionsLoaded, so a guest state never looks like a list fetch is still
    // pending.
    commit(AuthState{std::nullopt, AuthStatus::Guest, {}, true});
}

void AuthStore::hydrateReminders() {
    if (!hydrate_)
        return;
    // Catching here keeps a failed reminder load from turning a sign-in that is already committed
    // into a thrown error.
    try {
        hydrate_();
    } catch (const std::exception& e) {
        core::logWarn(std::string("herinneringen laden faalde: ") + e.what());
    }
}

core::Task<std::vector<Connection>> AuthStore::connectionsOrEmpty() {
    // core::attempt turns a failure into a value to test and describe, so a backend error here
    // ends as an empty list and a warning rather than an exception.
    auto listing = core::attempt(backend_.listConnections());
    auto connections = co_await std::move(listing);
    if (connections)
        co_return std::move(*connections);
    core::logWarn("verbindingen ophalen faalde: " + connections.describe());
    co_return std::vector<Connection>{};
}

core::Task<void> AuthStore::init() {
    return tasks_.bind(checkSession());
}

core::Task<void> AuthStore::checkSession() {
    // The ticket is taken before the request. For example, init takes 1, then a login that
    // finishes meanwhile takes 2, so init's late answer sees 1 != 2 and returns without touching
    // the state.
    const auto ticket = ++sessionTicket_;
    auto asking = core::attempt(backend_.currentUser());
    auto user = co_await std::move(asking);
    if (!user)
        core::logWarn("sessie controleren faalde: " + user.describe());
    if (ticket != sessionTicket_)
        co_return;
    // A failed check and an answer that names no user both end as a guest; the failure is only
    // logged.
    if (!user || !*user) {
        signedOut();
        co_return;
    }
    AuthState next = state_;
    next.user = std::move(*user);
    next.status = AuthStatus::Authenticated;
    // The list is cleared and marked unloaded until the background fetch below commits it under
    // the same ticket.
    next.connections.clear();
    next.connectionsLoaded = false;
    commit(std::move(next));
    // The fetch is spawned, not awaited, so init resolves as soon as the user is known.
    tasks_.spawn(loadConnectionsAfterInit(ticket));
    hydrateReminders();
}

core::Task<void> AuthStore::loadConnectionsAfterInit(std::uint64_t ticket) {
    auto fetching = connectionsOrEmpty();
    auto connections = co_await std::move(fetching);
    if (ticket != sessionTicket_)
        co_return;
    AuthState next = state_;
    next.connections = std::move(connections);
    next.connectionsLoaded = true;
    commit(std::move(next));
}

core::Task<void> AuthStore::login(std::string email, std::string password) {
    return tasks_.bind(signIn(std::move(email), std::move(password)));
}

core::Task<void> AuthStore::signIn(std::string email, std::string password) {
    auto signingIn = backend_.login({std::move(email), std::move(password)});
    User user = co_await std::move(signingIn);
    // Taken only now: a refused sign-in must leave a check in flight alone.
    const auto ticket = ++sessionTicket_;
    auto fetching = connectionsOrEmpty();
    auto connections = co_await std::move(fetching);
    if (ticket != sessionTicket_)
        co_return;
    commit(AuthState{std::move(user), AuthStatus::Authenticated, std::move(connections), true});
    hydrateReminders();
}

core::Task<void> AuthStore::registerUser(Registration registration) {
    return tasks_.bind(signUp(std::move(registration)));
}

core::Task<void> AuthStore::signUp(Registration registration) {
    auto registering = backend_.registerUser(std::move(registration));
    User user = co_await std::move(registering);
    // No await follows the bump, so the commit cannot be overtaken. A new account starts with an
    // empty list marked loaded.
    ++sessionTicket_;
    commit(AuthState{std::move(user), AuthStatus::Authenticated, {}, true});
    hydrateReminders();
}

core::Task<void> AuthStore::logout() {
    return tasks_.bind(signOut());
}

core::Task<void> AuthStore::signOut() {
    // A login finishing while the logout request waits takes a newer ticket and wins; the logout's
    // own failure is only logged.
    const auto ticket = ++sessionTicket_;
    auto signingOut = core::attempt(backend_.logout());
    auto done = co_await std::move(signingOut);
    if (!done)
        core::logWarn("uitloggen bij de server faalde: " + done.describe());
    if (ticket != sessionTicket_)
        co_return;
    signedOut();
}

core::Task<void> AuthStore::refreshConnections() {
    return tasks_.bind(reloadConnections());
}

core::Task<void> AuthStore::reloadConnections() {
    if (state_.status != AuthStatus::Authenticated)
        co_return;
    // The ticket is read, not bumped: a refresh is no session change, but it is dropped if one
    // happens while it waits.
    const auto ticket = sessionTicket_;
    auto listing = core::attempt(backend_.listConnections());
    auto connections = co_await std::move(listing);
    if (!connections)
        core::logWarn("verbindingen verversen faalde, vorige lijst blijft: " +
                      connections.describe());
    if (ticket != sessionTicket_ || state_.status != AuthStatus::Authenticated)
        co_return;
    AuthState next = state_;
    // On failure the previous list stays, yet connectionsLoaded still becomes true.
    if (connections)
        next.connections = std::move(*connections);
    next.connectionsLoaded = true;
    commit(std::move(next));
}

core::Task<void> AuthStore::removeConnectionById(std::string id) {
    return tasks_.bind(removeConnection(std::move(id)));
}

core::Task<void> AuthStore::removeConnection(std::string id) {
    auto removing = backend_.removeConnectionById(std::move(id));
    // A failed removal throws here, before any refetch.
    co_await std::move(removing);
    auto refreshing = reloadConnections();
    co_await std::move(refreshing);
}

void AuthStore::markUnknown() {
    // Bumping the ticket also voids any session answer still in flight.
    ++sessionTicket_;
    AuthState next = state_;
    next.status = AuthStatus::Unknown;
    commit(std::move(next));
}

} // namespace parvel::session
