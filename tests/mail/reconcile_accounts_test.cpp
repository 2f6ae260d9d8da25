// Aligning the account list with the backend's connections.
#include "mail/reconcile_accounts.hpp"

#include "core/manual_scheduler.hpp"
#include "frame/settings/settings_store.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using session::Connection;
using session::MailProviderKind;

Connection connection(std::string id, MailProviderKind provider, std::string email,
                      std::optional<std::string> name = std::nullopt) {
    Connection c;
    c.id = std::move(id);
    c.provider = provider;
    c.email = std::move(email);
    c.displayName = std::move(name);
    return c;
}

// Builds a stored account. Leaving connectionId empty makes the account unlinked, which the
// reconciler keeps, prunes or matches by other rules than a linked one.
Account account(std::string id, std::string email, std::string name, std::string color,
                std::optional<std::string> connectionId = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.displayName = std::move(name);
    a.color = std::move(color);
    a.providerConnectionId = std::move(connectionId);
    return a;
}

class Reconcile : public ::testing::Test {
protected:
    // Runs the pure reconciler with an id generator that counts its calls in made. Tests can then
    // check which ids new accounts got ("acc-new-1", then "acc-new-2") and whether any account was
    // created at all.
    AccountsState reconcile(AccountsState state, const std::vector<Connection>& connections) {
        return reconcileAccountsState(std::move(state), connections,
                                      [this] { return "acc-new-" + std::to_string(++made); });
    }
    int made = 0;
};

// Starting from the initial state, the only connection is merged into the placeholder
// "acc-personal" instead of adding an account. The external id joins the provider and the email
// with a colon.
TEST_F(Reconcile, FirstSignInAdoptsThePlaceholder) {
    const auto after = reconcile(
        initialAccountsState(), {connection("c1", MailProviderKind::Gmail, "sanne@gmail.example")});
    ASSERT_EQ(after.accounts.size(), 1u);
    const auto& a = after.accounts[0];
    EXPECT_EQ(a.id, "acc-personal");
    EXPECT_EQ(a.email, "sanne@gmail.example");
    EXPECT_EQ(a.displayName, "sanne"); // the placeholder's "Persoonlijk" is replaced
    EXPECT_EQ(a.providerType, AccountProviderType::Gmail);
    EXPECT_EQ(a.connectionStatus, ConnectionStatus::Connected);
    EXPECT_EQ(a.externalAccountId, "gmail:sanne@gmail.example");
    EXPECT_EQ(a.providerConnectionId, "c1");
    EXPECT_EQ(after.activeAccountId, "acc-personal");
    // No id was generated, which proves the placeholder was reused.
    EXPECT_EQ(made, 0);
}

// New accounts follow the connections' order. Each takes the first colour not yet in use, so with
// "#14b8a6" held by "acc-werk" the first gets "#22d3ee" and the second "#4ade80".
TEST_F(Reconcile, AddsNewAccountsInOrderWithFreeColoursAndActivatesALinkedOne) {
    AccountsState state{{account("acc-werk", "werk@firma.example", "Werk", "#14b8a6")}, "acc-werk"};
    const auto after =
        reconcile(state, {connection("c1", MailProviderKind::Outlook, "ria@firma.example", "Ria"),
                          connection("c2", MailProviderKind::Gmail, "ria@gmail.example")});
    ASSERT_EQ(after.accounts.size(), 3u);
    EXPECT_EQ(after.accounts[0].id, "acc-werk"); // not linked, not a twin: it stays
    EXPECT_EQ(after.accounts[1].id, "acc-new-1");
    EXPECT_EQ(after.accounts[1].displayName, "Ria");
    EXPECT_EQ(after.accounts[1].color, "#22d3ee"); // "#14b8a6" is taken
    EXPECT_EQ(after.accounts[2].id, "acc-new-2");
    EXPECT_EQ(after.accounts[2].displayName, "ria");
    EXPECT_EQ(after.accounts[2].color, "#4ade80");
    EXPECT_EQ(after.activeAccountId, "acc-new-1"); // the active one was not linked
}

// A linked account keeps its own name even though its connection now has the name "S". The
// unlinked a2 has no connection id, so it can only be matched through its external id.
TEST_F(Reconcile, NeverOverwritesANameTheUserChose) {
    AccountsState state{{account("a1", "sanne@gmail.example", "Privé", "#14b8a6", "c1"),
                         account("a2", "werk@outlook.example", "", "#22d3ee")},
                        "a1"};
    // Setting this by hand lets a2 be linked to c2 through the "provider:email" key.
    state.accounts[1].externalAccountId = "outlook:werk@outlook.example";
    const auto after =
        reconcile(state, {connection("c1", MailProviderKind::Gmail, "sanne@gmail.example", "S"),
                          connection("c2", MailProviderKind::Outlook, "werk@outlook.example")});
    ASSERT_EQ(after.accounts.size(), 2u);
    EXPECT_EQ(after.accounts[0].displayName, "Privé");
    EXPECT_EQ(after.accounts[1].displayName, "werk");        // empty names are filled
    EXPECT_EQ(after.accounts[1].providerConnectionId, "c2"); // matched by external id
}

TEST_F(Reconcile, PrunesRemovedConnectionsPlaceholdersAndUnlinkedTwins) {
    // The twin's email differs from a1's only in case and a trailing blank, so it still counts as
    // a twin.
    AccountsState state{{account("acc-personal", "jij@parvel.example", "Persoonlijk", "#14b8a6"),
                         account("a-oud", "oud@gmail.example", "Oud", "#22d3ee", "c-weg"),
                         account("a-los", "Sanne@Gmail.example ", "Los", "#4ade80"),
                         account("a1", "sanne@gmail.example", "Sanne", "#f87171", "c1")},
                        "a-los"};
    // With only c1 left, three accounts are dropped: the placeholder, "a-oud" whose connection
    // c-weg is gone, and "a-los" as an unlinked twin of a1. The active account was pruned, so a1
    // becomes active.
    const auto after =
        reconcile(state, {connection("c1", MailProviderKind::Gmail, "sanne@gmail.example")});
    ASSERT_EQ(after.accounts.size(), 1u);
    EXPECT_EQ(after.accounts[0].id, "a1");
    EXPECT_EQ(after.activeAccountId, "a1");
}

TEST_F(Reconcile, NeverRemovesTheLastAccount) {
    // The only account's connection is gone and none remain, yet the list is not left empty.
    AccountsState state{{account("a1", "x@gmail.example", "X", "#14b8a6", "c-weg")}, "a1"};
    const auto after = reconcile(state, {});
    EXPECT_EQ(after.accounts.size(), 1u);
}

// reconcileAccounts applies the reconcile to the store and also fills the settings identity from
// the first connection. The second run checks that a name the user set later is kept.
TEST(ReconcileAccounts, ReplacesTheDemoIdentityOnce) {
    core::ManualScheduler clock;
    core::MemoryKeyValueStore storage;
    AccountStore accounts(&storage, clock);
    // Both stores share one in-memory key-value store, so the test can inspect what was persisted.
    frame::SettingsStore settings(&storage, nullptr, clock);
    reconcileAccounts(accounts, settings,
                      {connection("c1", MailProviderKind::Outlook, "ria@firma.example", "Ria")});
    EXPECT_EQ(settings.state().account.email, "ria@firma.example");
    EXPECT_EQ(settings.state().account.displayName, "Ria");
    EXPECT_EQ(accounts.state().accounts.at(0).providerConnectionId, "c1");
    // Reconciling persists the account list under this key.
    EXPECT_TRUE(storage.get("parvel-accounts"));

    // The user now sets their own name. Connection c1 still carries "Ria", and the next reconcile
    // must not restore it.
    frame::AccountPatch mine;
    mine.displayName = "Ria de Vries";
    settings.setAccount(mine);
    reconcileAccounts(accounts, settings,
                      {connection("c2", MailProviderKind::Gmail, "ria@gmail.example"),
                       connection("c1", MailProviderKind::Outlook, "ria@firma.example", "Ria")});
    EXPECT_EQ(settings.state().account.displayName, "Ria de Vries");
    // The new Gmail connection adds a second account next to the Outlook one.
    EXPECT_EQ(accounts.state().accounts.size(), 2u);
}

TEST(DetachConnection, RemovesOrTurnsBackIntoThePlaceholder) {
    core::ManualScheduler clock;
    core::MemoryKeyValueStore storage;
    AccountStore accounts(&storage, clock);
    // The pure result is applied through replaceState. Ids come from the store's newAccountId
    // rather than a test counter.
    accounts.replaceState(
        reconcileAccountsState(accounts.state(),
                               {connection("c1", MailProviderKind::Gmail, "a@gmail.example"),
                                connection("c2", MailProviderKind::Outlook, "b@outlook.example")},
                               [&] { return accounts.newAccountId(); }));
    ASSERT_EQ(accounts.state().accounts.size(), 2u);

    // Detaching one of two linked accounts removes it outright.
    detachConnection(accounts, "c2");
    ASSERT_EQ(accounts.state().accounts.size(), 1u);
    // Detaching the last account does not remove it. It is reset to the placeholder: the default
    // email and name, the mock provider, disconnected, with no connection id and no external id.
    detachConnection(accounts, "c1");
    ASSERT_EQ(accounts.state().accounts.size(), 1u);
    const auto& a = accounts.state().accounts[0];
    EXPECT_EQ(a.email, "jij@parvel.example");
    EXPECT_EQ(a.displayName, "Persoonlijk");
    EXPECT_EQ(a.providerType, AccountProviderType::Mock);
    EXPECT_EQ(a.connectionStatus, ConnectionStatus::Disconnected);
    EXPECT_FALSE(a.isLinked());
    EXPECT_FALSE(a.externalAccountId);
}

} // namespace
} // namespace parvel::mail
