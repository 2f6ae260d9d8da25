/*
 * Brings the account list in line with the signed-in mail connections. Each connection is matched
 * to an account or given a new one, then patched with its address, type and ids. Accounts whose
 * connection is gone, placeholders and unlinked duplicates are then pruned, never below one
 * account, and the active account is moved to a linked one. reconcileAccounts also replaces the
 * settings identity while it still holds demo values, and detachConnection removes or resets the
 * account of one connection.
 */
#include "mail/reconcile_accounts.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/identifiers.hpp"

#include <algorithm>
#include <map>

namespace parvel::mail {
namespace {

// An account is a placeholder by its fixed id or by carrying the demo owner address.
bool isPlaceholder(const Account& account) {
    return account.id == kPlaceholderAccountId ||
           addressKey(account.email) == addressKey(frame::DemoOwnerAddress);
}

// Used both to match accounts and as their stored external id, so the two stay in step.
std::string externalKeyOf(const session::Connection& connection) {
    return std::string(session::providerName(connection.provider)) + ":" + connection.email;
}

AccountProviderType accountTypeOf(session::MailProviderKind provider) {
    return provider == session::MailProviderKind::Outlook ? AccountProviderType::Outlook
                                                          : AccountProviderType::Gmail;
}

// Each palette colour is checked against every account's colour through addressKey; when all are
// taken, the first palette colour is reused.
std::string firstFreeColour(const std::vector<Account>& accounts) {
    for (auto colour : kAccountPalette) {
        const bool used = std::any_of(accounts.begin(), accounts.end(), [&](const Account& a) {
            return addressKey(a.color) == colour;
        });
        if (!used)
            return std::string(colour);
    }
    return std::string(kAccountPalette[0]);
}

enum class NamePolicy { Set, KeepChosen };

// The account this connection belongs to, with how its name may change; nothing when none fits.
std::pair<Account*, NamePolicy> matchAccount(AccountsState& state,
                                             const session::Connection& connection) {
    // Matching tries the connection id, then the external key, then a lone unlinked placeholder,
    // which alone may have its name replaced.
    auto& accounts = state.accounts;
    if (connection.id) {
        auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) {
            return a.providerConnectionId == connection.id;
        });
        if (it != accounts.end())
            return {&*it, NamePolicy::KeepChosen};
    }
    const auto key = externalKeyOf(connection);
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& a) { return a.externalAccountId == key; });
    if (it != accounts.end())
        return {&*it, NamePolicy::KeepChosen};
    if (accounts.size() == 1 && !accounts.front().isLinked() && isPlaceholder(accounts.front()))
        return {&accounts.front(), NamePolicy::Set};
    return {nullptr, NamePolicy::Set};
}

void linkConnection(AccountsState& state, const session::Connection& connection,
                    const std::function<std::string()>& newId) {
    auto [account, names] = matchAccount(state, connection);
    const auto name = connectionDisplayName(connection);
    if (!account) {
        Account fresh;
        fresh.id = newId();
        fresh.email = connection.email;
        fresh.displayName = name;
        fresh.color = firstFreeColour(state.accounts);
        state.accounts.push_back(std::move(fresh));
        account = &state.accounts.back();
    }
    AccountPatch patch;
    patch.email = connection.email;
    // A chosen name survives relinking; it is only set for a taken-over placeholder or when the
    // account has none.
    if (names == NamePolicy::Set || account->displayName.empty())
        patch.displayName = name;
    patch.providerType = accountTypeOf(connection.provider);
    patch.connectionStatus = ConnectionStatus::Connected;
    patch.externalAccountId = externalKeyOf(connection);
    if (connection.id)
        patch.providerConnectionId = *connection.id;
    applyAccountPatch(*account, patch);
}

// Removes the accounts `doomed` picks, but never the last one.
template <typename Pred> void removeWhere(std::vector<Account>& accounts, Pred doomed) {
    for (auto it = accounts.begin(); it != accounts.end();) {
        // Size is checked on each step, so once one account is left, later matches are kept even
        // when doomed.
        if (accounts.size() > 1 && doomed(*it))
            it = accounts.erase(it);
        else
            ++it;
    }
}

// In a group of accounts with one address, an unlinked account gives way to a linked one.
void dropUnlinkedTwins(std::vector<Account>& accounts) {
    std::map<std::string, bool> addressHasLinked;
    for (const auto& a : accounts)
        addressHasLinked[addressKey(a.email)] |= a.isLinked();
    removeWhere(accounts, [&](const Account& a) {
        return !a.isLinked() && addressHasLinked[addressKey(a.email)];
    });
}

void prune(AccountsState& state, const std::vector<session::Connection>& connections) {
    auto& accounts = state.accounts;
    // A linked account stays only while some connection still has its connection id.
    removeWhere(accounts, [&](const Account& a) {
        return a.isLinked() &&
               std::none_of(connections.begin(), connections.end(),
                            [&](const auto& c) { return c.id == a.providerConnectionId; });
    });
    // With no connections, placeholders and unlinked accounts are left as they are.
    if (connections.empty())
        return;
    removeWhere(accounts, [](const Account& a) { return !a.isLinked() && isPlaceholder(a); });
    dropUnlinkedTwins(accounts);
}

void keepActiveValid(AccountsState& state) {
    auto& accounts = state.accounts;
    auto active = std::find_if(accounts.begin(), accounts.end(),
                               [&](const Account& a) { return a.id == state.activeAccountId; });
    auto firstLinked = std::find_if(accounts.begin(), accounts.end(),
                                    [](const Account& a) { return a.isLinked(); });
    // The active id moves to the first linked account only when the active one is missing or
    // unlinked; a linked active account is left alone.
    if (firstLinked != accounts.end() && (active == accounts.end() || !active->isLinked()))
        state.activeAccountId = firstLinked->id;
}

} // namespace

// Prefers a non-empty display name, else the part of the address before "@"; an address that
// starts with "@" or has none is used whole.
std::string connectionDisplayName(const session::Connection& connection) {
    if (connection.displayName && !connection.displayName->empty())
        return *connection.displayName;
    const auto at = connection.email.find('@');
    if (at != std::string::npos && at > 0)
        return connection.email.substr(0, at);
    return connection.email;
}

AccountsState reconcileAccountsState(AccountsState state,
                                     const std::vector<session::Connection>& connections,
                                     const std::function<std::string()>& newId) {
    // All connections are linked before pruning, so a placeholder taken over by a connection is no
    // longer unlinked when prune looks at it.
    for (const auto& connection : connections)
        linkConnection(state, connection, newId);
    prune(state, connections);
    if (!connections.empty())
        keepActiveValid(state);
    return state;
}

void reconcileAccounts(AccountStore& accounts, frame::SettingsStore& settings,
                       const std::vector<session::Connection>& connections) {
    accounts.replaceState(reconcileAccountsState(accounts.state(), connections,
                                                 [&accounts] { return accounts.newAccountId(); }));
    if (connections.empty())
        return;
    // The settings identity is replaced by the first connection only while it still holds the demo
    // owner address or the name "Jij".
    const auto& identity = settings.state().account;
    if (identity.email == frame::DemoOwnerAddress || identity.displayName == "Jij") {
        frame::AccountPatch patch;
        patch.email = connections.front().email;
        patch.displayName = connectionDisplayName(connections.front());
        settings.setAccount(patch);
    }
}

void detachConnection(AccountStore& accounts, std::string_view connectionId) {
    const auto& list = accounts.state().accounts;
    auto it = std::find_if(list.begin(), list.end(), [&](const Account& a) {
        return a.providerConnectionId && *a.providerConnectionId == connectionId;
    });
    if (it == list.end())
        return;
    // With other accounts left, the linked one is removed; a sole account is instead reset to the
    // disconnected demo placeholder, so the list keeps an account.
    if (list.size() > 1) {
        accounts.removeAccount(std::string(it->id));
        return;
    }
    AccountPatch patch;
    patch.connectionStatus = ConnectionStatus::Disconnected;
    patch.providerConnectionId = core::FieldEdit<std::string>::clear();
    patch.externalAccountId = core::FieldEdit<std::string>::clear();
    patch.providerType = AccountProviderType::Mock;
    patch.email = std::string(frame::DemoOwnerAddress);
    patch.displayName = std::string(kPlaceholderDisplayName);
    accounts.updateAccount(std::string(it->id), patch);
}

} // namespace parvel::mail
