#include "session/auth_store.hpp"

#include "core/log.hpp"

// Every awaited task is first held in a variable (GCC 12 and temporaries in co_await), and
// every resumption checks `alive` first: the store belongs to one run and may be gone by then.

namespace parvel::session {
namespace {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "onbekende fout";
    }
}

} // namespace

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

AuthStore::~AuthStore() {
    *alive_ = false;
}

void AuthStore::commit(AuthState next) {
    if (next == state_)
        return;
    state_ = std::move(next);
    subscribers_.notify(state_);
}

void AuthStore::signedOut() {
    commit(AuthState{std::nullopt, AuthStatus::Guest, {}, true});
}

void AuthStore::hydrateReminders() {
    if (!hydrate_)
        return;
    try {
        hydrate_();
    } catch (const std::exception& e) {
        core::logWarn(std::string("herinneringen laden faalde: ") + e.what());
    }
}

core::Task<std::vector<Connection>> AuthStore::connectionsOrEmpty() {
    try {
        auto listing = backend_.listConnections();
        co_return co_await std::move(listing);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        core::logWarn("verbindingen ophalen faalde: " + describe(std::current_exception()));
    }
    co_return std::vector<Connection>{};
}

core::Task<void> AuthStore::init() {
    const std::weak_ptr<bool> alive = alive_;
    const auto ticket = ++sessionTicket_;
    std::optional<User> user;
    try {
        auto asking = backend_.currentUser();
        user = co_await std::move(asking);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        core::logWarn("sessie controleren faalde: " + describe(std::current_exception()));
    }
    if (alive.expired() || ticket != sessionTicket_)
        co_return;
    if (!user) {
        signedOut();
        co_return;
    }
    AuthState next = state_;
    next.user = std::move(user);
    next.status = AuthStatus::Authenticated;
    next.connections.clear();
    next.connectionsLoaded = false;
    commit(std::move(next));
    core::spawn(loadConnectionsAfterInit(ticket));
    hydrateReminders();
}

core::Task<void> AuthStore::loadConnectionsAfterInit(std::uint64_t ticket) {
    const std::weak_ptr<bool> alive = alive_;
    auto fetching = connectionsOrEmpty();
    auto connections = co_await std::move(fetching);
    if (alive.expired() || ticket != sessionTicket_)
        co_return;
    AuthState next = state_;
    next.connections = std::move(connections);
    next.connectionsLoaded = true;
    commit(std::move(next));
}

core::Task<void> AuthStore::login(std::string email, std::string password) {
    const std::weak_ptr<bool> alive = alive_;
    auto signingIn = backend_.login({std::move(email), std::move(password)});
    User user = co_await std::move(signingIn);
    if (alive.expired())
        co_return;
    // Taken only now: a refused sign-in must leave a check in flight alone.
    const auto ticket = ++sessionTicket_;
    auto fetching = connectionsOrEmpty();
    auto connections = co_await std::move(fetching);
    if (alive.expired() || ticket != sessionTicket_)
        co_return;
    commit(AuthState{std::move(user), AuthStatus::Authenticated, std::move(connections), true});
    hydrateReminders();
}

core::Task<void> AuthStore::registerUser(Registration registration) {
    const std::weak_ptr<bool> alive = alive_;
    auto registering = backend_.registerUser(std::move(registration));
    User user = co_await std::move(registering);
    if (alive.expired())
        co_return;
    ++sessionTicket_;
    commit(AuthState{std::move(user), AuthStatus::Authenticated, {}, true});
    hydrateReminders();
}

core::Task<void> AuthStore::logout() {
    const std::weak_ptr<bool> alive = alive_;
    const auto ticket = ++sessionTicket_;
    try {
        auto signingOut = backend_.logout();
        co_await std::move(signingOut);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        core::logWarn("uitloggen bij de server faalde: " + describe(std::current_exception()));
    }
    if (alive.expired() || ticket != sessionTicket_)
        co_return;
    signedOut();
}

core::Task<void> AuthStore::refreshConnections() {
    if (state_.status != AuthStatus::Authenticated)
        co_return;
    const std::weak_ptr<bool> alive = alive_;
    const auto ticket = sessionTicket_;
    std::optional<std::vector<Connection>> connections;
    try {
        auto listing = backend_.listConnections();
        connections = co_await std::move(listing);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        core::logWarn("verbindingen verversen faalde, vorige lijst blijft: " +
                      describe(std::current_exception()));
    }
    if (alive.expired() || ticket != sessionTicket_ || state_.status != AuthStatus::Authenticated)
        co_return;
    AuthState next = state_;
    if (connections)
        next.connections = std::move(*connections);
    next.connectionsLoaded = true;
    commit(std::move(next));
}

core::Task<void> AuthStore::removeConnectionById(std::string id) {
    const std::weak_ptr<bool> alive = alive_;
    auto removing = backend_.removeConnectionById(std::move(id));
    co_await std::move(removing);
    if (alive.expired())
        co_return;
    auto refreshing = refreshConnections();
    co_await std::move(refreshing);
}

void AuthStore::markUnknown() {
    ++sessionTicket_;
    AuthState next = state_;
    next.status = AuthStatus::Unknown;
    commit(std::move(next));
}

} // namespace parvel::session
