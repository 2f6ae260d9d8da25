/*
 * Decides what must happen to the selection after the active account or the selected thread
 * changes. It compares the previous and current SelectionMoment and resolves accounts by id and by
 * provider connection. It returns nothing, a selection clear, or a request to activate the account
 * that owns the selected thread's connection.
 */
#include "mail/selection_follow_up.hpp"

#include "mail/identifiers.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

const Account* accountById(const std::vector<Account>& accounts, std::string_view id) {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.id == id; });
    return it == accounts.end() ? nullptr : &*it;
}

const Account* accountOfConnection(const std::vector<Account>& accounts,
                                   std::string_view connectionId) {
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) {
        return a.providerConnectionId == connectionId;
    });
    return it == accounts.end() ? nullptr : &*it;
}

bool isBackendConnection(const std::vector<session::Connection>& connections,
                         std::string_view connectionId) {
    return std::any_of(connections.begin(), connections.end(),
                       [&](const session::Connection& c) { return c.id == connectionId; });
}

} // namespace

SelectionFollowUp followUpSelection(const SelectionMoment& before, const SelectionMoment& now,
                                    const std::vector<Account>& accounts,
                                    const std::vector<session::Connection>& connections) {
    using Kind = SelectionFollowUp::Kind;
    // With no thread selected there is nothing that could belong to the wrong mailbox.
    if (!now.selectedThreadId)
        return {};
    // The thread id itself names its connection; an id naming none means no action.
    const auto named = parseConnectionFromId(*now.selectedThreadId);
    const Account* active = accountById(accounts, now.activeAccountId);
    // Nothing is done while the active account is unlinked, its connection is no longer listed by
    // the backend, or the thread already belongs to it.
    if (!named || !active || !active->providerConnectionId ||
        !isBackendConnection(connections, *active->providerConnectionId) ||
        *named == *active->providerConnectionId)
        return {};
    // A newly chosen thread from another mailbox switches to that mailbox's account, or clears the
    // selection when no account holds the connection.
    if (before.selectedThreadId != now.selectedThreadId) {
        if (const Account* owner = accountOfConnection(accounts, *named))
            return {Kind::ActivateAccount, owner->id};
        return {Kind::ClearSelection, {}};
    }
    // The selection did not change but the account did, so the thread belongs to the mailbox the
    // user just left.
    if (before.activeAccountId != now.activeAccountId)
        return {Kind::ClearSelection, {}};
    return {};
}

} // namespace parvel::mail
