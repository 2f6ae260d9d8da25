// The persisted account list: operations, what switchers show, and stored data of any shape.
#include "mail/account_store.hpp"

#include "core/log.hpp"
#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace parvel::mail {
namespace {

using nlohmann::json;

class AccountStoreTest : public ::testing::Test {
protected:
    // Captures every log line so a test can check that repairs were logged. TearDown clears the
    // sink so no later test writes into this fixture's vector after it is gone.
    void SetUp() override {
        core::setLogSink(
            [this](core::LogLevel, std::string_view line) { logLines.emplace_back(line); });
    }
    void TearDown() override { core::setLogSink({}); }

    // Parses the persisted entry. It dereferences the stored value, so call it only after the
    // store has written something.
    json stored() const { return json::parse(*storage.get("parvel-accounts")); }

    core::ManualScheduler clock;
    core::MemoryKeyValueStore storage;
    std::vector<std::string> logLines;
};

TEST_F(AccountStoreTest, StartsWithThePlaceholderAndPersistsEveryChange) {
    AccountStore store(&storage, clock);
    EXPECT_EQ(store.state(), initialAccountsState());
    EXPECT_EQ(store.activeAccount().email, "jij@parvel.example");
    EXPECT_FALSE(storage.get("parvel-accounts")); // nothing written until something changes

    int notified = 0;
    // notified counts one call per change: the single addAccount below leaves it at 1.
    auto subscription = store.subscribe([&](const AccountsState&) { ++notified; });
    const auto added = store.addAccount("sanne@jansen.example");
    // The pattern pins the numeric part of the id exactly and allows any four lowercase letters or
    // digits after it. The display name falls back to the part of the address before "@".
    EXPECT_TRUE(std::regex_match(added.id, std::regex("acc-1765800000000-[0-9a-z]{4}")));
    EXPECT_EQ(added.displayName, "sanne");
    EXPECT_EQ(added.color, "#22d3ee");
    EXPECT_EQ(store.state().activeAccountId, added.id);
    EXPECT_EQ(stored()["version"], 1);
    EXPECT_EQ(stored()["state"]["activeAccountId"], added.id);
    EXPECT_EQ(notified, 1);

    // KeepActive adds the account without switching to it. The unknown id passed to
    // setActiveAccount is ignored, so the first added account stays active through both calls.
    const auto second =
        store.addAccount("ruben@werk.example", "Werk", "#f87171", Activation::KeepActive);
    EXPECT_EQ(store.state().activeAccountId, added.id);
    store.setActiveAccount("acc-onbekend");
    EXPECT_EQ(store.state().activeAccountId, added.id);

    AccountPatch patch;
    patch.displayName = "Sanne";
    patch.providerConnectionId = std::string("c1");
    // Setting providerConnectionId is what links the account. That makes it the single linked one
    // among three accounts.
    store.updateAccount(added.id, patch);
    EXPECT_TRUE(store.activeAccount().isLinked());
    // Linked accounts only, when there are some.
    EXPECT_EQ(store.visibleAccounts().size(), 1u);

    store.removeAccount(added.id); // the active one: the first remaining takes over
    EXPECT_EQ(store.state().activeAccountId, "acc-personal");
    // Removing the placeholder leaves one account. The next removal is therefore refused, and the
    // KeepActive account is the one that remains.
    store.removeAccount("acc-personal");
    store.removeAccount(second.id); // the last account stays
    ASSERT_EQ(store.state().accounts.size(), 1u);
    EXPECT_EQ(store.state().accounts[0].id, second.id);

    // A fresh store reads back what was written.
    AccountStore reloaded(&storage, clock);
    EXPECT_EQ(reloaded.state(), store.state());
}

TEST_F(AccountStoreTest, BrokenStoredDataGivesDefaultsForWhatIsBroken) {
    // Each row stores one raw entry and builds a new store from it. Unparsable JSON, a non-object
    // state, a non-array or empty account list, and another version all fall back to the initial
    // state with its single placeholder. A non-text activeAccountId keeps the accounts and
    // activates the first one.
    const struct {
        const char* entry;
        std::size_t accounts;
        const char* activeId;
    } cases[] = {
        {"niet eens json", 1, "acc-personal"},
        {R"({"state":[],"version":1})", 1, "acc-personal"},
        {R"({"state":{"accounts":"x"},"version":1})", 1, "acc-personal"},
        {R"({"state":{"accounts":[]},"version":1})", 1, "acc-personal"},
        {R"({"state":{"accounts":[{"id":"a1","email":"a@b.example"}],"activeAccountId":5},
             "version":1})",
         1, "a1"},
        // Entries without a text id or address drop; duplicates drop; the rest stays.
        {R"({"state":{"accounts":[{"id":"a1","email":"a@b.example"},{"id":7,"email":"x"},
             {"email":"geen-id"},"tekst",{"id":"a1","email":"dubbel"},
             {"id":"a2","email":"c@d.example"}],"activeAccountId":"a2"},"version":1})",
         2, "a2"},
        // Another version and no migration: the initial state.
        {R"({"state":{"accounts":[{"id":"a1","email":"a@b.example"}]},"version":0})", 1,
         "acc-personal"},
    };
    for (const auto& c : cases) {
        storage.set("parvel-accounts", c.entry);
        AccountStore store(&storage, clock);
        EXPECT_EQ(store.state().accounts.size(), c.accounts) << c.entry;
        EXPECT_EQ(store.state().activeAccountId, c.activeId) << c.entry;
        // Whatever the input, the active account resolves to one with a non-empty id.
        EXPECT_FALSE(store.activeAccount().id.empty());
    }
}

TEST_F(AccountStoreTest, BadFieldsAreRepairedOneByOne) {
    // Each bad field is replaced on its own while valid neighbours survive. The numeric
    // displayName becomes the local part "a", the unknown color becomes the default, the unknown
    // providerType becomes none, and the empty providerConnectionId leaves the account unlinked.
    storage.set("parvel-accounts", R"({"state":{"accounts":[{"id":"a1","email":"a@b.example",
        "displayName":3,"color":"rood","providerType":"imap","connectionStatus":"connected",
        "externalAccountId":"gmail:a@b.example","providerConnectionId":""}],
        "activeAccountId":"a1"},"version":1})");
    // Cleared right before loading, so the final check proves the repairs themselves were logged.
    logLines.clear();
    AccountStore store(&storage, clock);
    const auto& a = store.state().accounts.at(0);
    EXPECT_EQ(a.displayName, "a");
    EXPECT_EQ(a.color, "#14b8a6");
    EXPECT_FALSE(a.providerType);
    EXPECT_EQ(a.connectionStatus, ConnectionStatus::Connected);
    EXPECT_EQ(a.externalAccountId, "gmail:a@b.example");
    EXPECT_FALSE(a.isLinked());
    EXPECT_FALSE(logLines.empty());
}

TEST(AccountShortLabel, Table) {
    const struct {
        std::string email;
        std::string displayName;
        std::string label;
    } cases[] = {
        {"sanne@Jansen.NL", "Sanne", "jansen.nl"},
        {"geen-adres", "  Werk  ", "Werk"},
        {"geen-adres", "  ", "geen-adres"},
        {"", "", "Account"},
        {"x@", "Naam", "Naam"},
        // Without a domain or a name: the part before "@", never the bare address.
        {"x@", " ", "x"},
        {"@", "", "Account"},
    };
    // Precedence pinned by the rows. A non-empty domain, lowercased, wins over the name. Next
    // comes the trimmed display name, then the part before "@" (or the whole text when there is no
    // "@"), and finally "Account". So "@" with a blank name gives "Account".
    for (const auto& c : cases) {
        Account a;
        a.email = c.email;
        a.displayName = c.displayName;
        EXPECT_EQ(accountShortLabel(a), c.label) << c.email;
    }
}

} // namespace
} // namespace parvel::mail
