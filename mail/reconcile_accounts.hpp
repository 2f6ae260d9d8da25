#pragma once
// Keeps the account list in step with the backend's connections: one linked account per
// connection, stale links and the placeholder pruned, and the demo identity replaced by the
// first real mailbox.

#include "mail/account_store.hpp"
#include "session/records.hpp"

#include <functional>
#include <vector>

namespace parvel::frame {
class SettingsStore;
}

namespace parvel::mail {

// The colours new mailboxes get, first unused one first.
inline constexpr std::string_view kAccountPalette[] = {"#14b8a6", "#22d3ee", "#4ade80", "#f87171",
                                                       "#facc15", "#a78bfa", "#f97316"};

// The account list after aligning `state` with `connections` (in list order). `newId` makes the
// ids of accounts it adds. An account's display name is set only when the account is created,
// when the placeholder is adopted, or when the name is empty: a name the user chose stays. The
// last account is never removed.
AccountsState reconcileAccountsState(AccountsState state,
                                     const std::vector<session::Connection>& connections,
                                     const std::function<std::string()>& newId);

// Applies the above to the store and, while the settings' identity is still the demo one, sets
// it to the first connection's address and name.
void reconcileAccounts(AccountStore& accounts, frame::SettingsStore& settings,
                       const std::vector<session::Connection>& connections);

// After the connection `connectionId` was removed: its account goes when others exist; the only
// account turns back into the placeholder (disconnected, unlinked, demo address).
void detachConnection(AccountStore& accounts, std::string_view connectionId);

// The name a connection's mailbox gets: its display name, else the part of its address before
// "@", else the address.
std::string connectionDisplayName(const session::Connection& connection);

} // namespace parvel::mail
