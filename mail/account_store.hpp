#pragma once
// The mailboxes the client knows and which one is active, kept in "parvel-accounts" (version 1)
// and written back after every change. Subscribers hear of every change.

#include "core/key_value_store.hpp"

#include "core/field_edit.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "mail/records.hpp"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace parvel::frame {
class PersistedStore;
}

namespace parvel::mail {

inline constexpr std::string_view kPlaceholderAccountId = "acc-personal";
inline constexpr std::string_view kPlaceholderDisplayName = "Persoonlijk";
inline constexpr std::string_view kDefaultAccountColor = "#14b8a6";
inline constexpr std::string_view kNewAccountColor = "#22d3ee";
inline constexpr int kAccountsVersion = 1;

struct AccountsState {
    std::vector<Account> accounts;
    std::string activeAccountId;

    bool operator==(const AccountsState&) const = default;
};

// One placeholder account with the demo owner's address, active.
AccountsState initialAccountsState();
Account placeholderAccount();

// Fields to merge into an account; absent or left fields stay as they are.
struct AccountPatch {
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<std::string> color;
    core::FieldEdit<AccountProviderType> providerType;
    core::FieldEdit<ConnectionStatus> connectionStatus;
    core::FieldEdit<std::string> externalAccountId;
    core::FieldEdit<std::string> providerConnectionId;
};

void applyAccountPatch(Account& account, const AccountPatch& patch);

enum class Activation { MakeActive, KeepActive };

class AccountStore {
public:
    // `storage` null: accounts live in memory for this run. `clock` dates new account ids. Both
    // must outlive the store.
    AccountStore(core::KeyValueStore* storage, const core::Scheduler& clock);
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    const AccountsState& state() const { return state_; }

    // Appends a new account with a fresh id; the name defaults to the part of the address before
    // "@", the colour to "#22d3ee". Returns it.
    Account addAccount(std::string email, std::optional<std::string> displayName = std::nullopt,
                       std::optional<std::string> color = std::nullopt,
                       Activation activation = Activation::MakeActive);
    // Ignored for the last account. Removing the active one activates the first remaining.
    void removeAccount(std::string_view id);
    // Ignored for an unknown id.
    void setActiveAccount(std::string_view id);
    void updateAccount(std::string_view id, const AccountPatch& patch);
    // Puts a whole state in place (reconciliation). An empty account list is refused.
    void replaceState(AccountsState state);

    // The account whose id is active, else the first.
    const Account& activeAccount() const;
    // The linked accounts when there is one, otherwise all: what switchers show.
    std::vector<Account> visibleAccounts() const;
    // "acc-<ms since the epoch>-<4 random base-36 characters>".
    std::string newAccountId();

    using Listener = std::function<void(const AccountsState&)>;
    core::Subscription subscribe(Listener listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    void load();
    void commit(AccountsState next);

    std::unique_ptr<frame::PersistedStore> persisted_;
    const core::Scheduler& clock_;
    std::mt19937 random_;
    AccountsState state_;
    core::Subscribers<const AccountsState&> subscribers_;
};

// The short label of an account: the lower-cased domain of its address; without "@", its trimmed
// display name, else the part before "@", else "Account".
std::string accountShortLabel(const Account& account);

} // namespace parvel::mail
