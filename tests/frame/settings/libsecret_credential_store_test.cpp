// The credential store and the settings store's handling of credentials, against a real Secret
// Service (gnome-keyring on a private session bus that this test starts and stops).

#include "core/manual_scheduler.hpp"
#include "frame/settings/libsecret_credential_store.hpp"
#include "frame/settings/local_keys.hpp"
#include "frame/settings/settings_store.hpp"
#include "private_secret_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace parvel::frame {
namespace {

using nlohmann::json;
using testing::PrivateSecretService;

// The tests share one private bus and keyring, started once per suite. When a needed program is
// missing, every test is skipped with the stored reason.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // missingProgram names the first program not found on PATH; the reason is stored so that
        // SetUp can skip each test.
        if (auto missing = PrivateSecretService::missingProgram()) {
            skipReason_ = *missing + " is not installed (scripts/setup.sh installs it)";
            return;
        }
        // The constructor starts the bus and the keyring and throws when either fails to come up.
        service_ = std::make_unique<PrivateSecretService>();
    }
    static void TearDownTestSuite() { service_.reset(); }

    // The service is made whenever no reason was stored, so a test that gets past this check may
    // use service_.
    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
    }

    // Dereferences the stored settings entry, so it may only be called after a store has written
    // one.
    json storedEntry() const { return json::parse(*storage.get(keys::kSettings)); }

    static std::unique_ptr<PrivateSecretService> service_;
    static std::string skipReason_;

    core::MemoryKeyValueStore storage;
    core::ManualScheduler clock;
    // A profile path built from the test name keeps each test's entries apart in the keyring the
    // suite shares.
    LibsecretCredentialStore credentials{
        "/profiel/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};
std::unique_ptr<PrivateSecretService> SecretServiceTest::service_;
std::string SecretServiceTest::skipReason_;

TEST_F(SecretServiceTest, StoresLooksUpReplacesAndClearsPerProfile) {
    // A second store on another profile shows that entries with the same name do not cross
    // profiles.
    LibsecretCredentialStore otherProfile("/ander-profiel");
    struct Step {
        const char* what;
        std::function<CredentialWrite()> action;
        CredentialLookup::Status expected;
        std::string expectedSecret;
    };
    // Steps run in order on one keyring, and each is followed by a lookup of crmApiKey. The first
    // action writes nothing, so it checks the empty start; the last clears a name that is already
    // absent, and that still confirms.
    std::vector<Step> steps{
        {"nothing filed yet", [] { return CredentialWrite::Confirmed; },
         CredentialLookup::Status::Absent, ""},
        {"store", [&] { return credentials.store("crmApiKey", "geheim-1"); },
         CredentialLookup::Status::Found, "geheim-1"},
        {"replace", [&] { return credentials.store("crmApiKey", "geheim-2 met spatie"); },
         CredentialLookup::Status::Found, "geheim-2 met spatie"},
        {"another profile's key does not touch ours",
         [&] { return otherProfile.store("crmApiKey", "van een ander"); },
         CredentialLookup::Status::Found, "geheim-2 met spatie"},
        {"clear", [&] { return credentials.clear("crmApiKey"); }, CredentialLookup::Status::Absent,
         ""},
        {"clearing nothing is fine", [&] { return credentials.clear("crmApiKey"); },
         CredentialLookup::Status::Absent, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.action(), CredentialWrite::Confirmed);
        auto found = credentials.lookup("crmApiKey");
        EXPECT_EQ(found.status, step.expected);
        EXPECT_EQ(found.secret, step.expectedSecret);
    }
    // The other profile's entry outlived the clears made under ours.
    EXPECT_EQ(otherProfile.lookup("crmApiKey").secret, "van een ander");
    EXPECT_EQ(credentials.lookup("linearApiKey").status, CredentialLookup::Status::Absent);
}

TEST_F(SecretServiceTest, CredentialsNeverReachTheEntryAndComeBackAfterARestart) {
    {
        // The first store lives in its own scope, so the restart below reads only what it left in
        // storage and the keyring.
        SettingsStore store(&storage, &credentials, clock);
        store.setIntegrations({.slackEnabled = true,
                               .slackWebhookUrl = SecretText{"https://hooks.example/T0/B0/xyz"},
                               .taskProviderApiKey = SecretText{"todo-123"},
                               .linearApiKey = SecretText{"lin_api_456"},
                               .crmApiKey = SecretText{"pat-na1-789"}});
        EXPECT_TRUE(store.credentialsNotKept().empty());
    }
    std::string raw = *storage.get(keys::kSettings);
    // Searching for a fragment of the webhook URL, not only the whole one, shows that no part of
    // it reached the entry.
    for (const char* secret : {"hooks.example", "todo-123", "lin_api_456", "pat-na1-789"})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    for (const char* field : {"slackWebhookUrl", "taskProviderApiKey", "linearApiKey", "crmApiKey"})
        EXPECT_FALSE(storedEntry()["state"]["integrations"].contains(field)) << field;
    // Settings that are not credentials still live in the entry.
    EXPECT_TRUE(storedEntry()["state"]["integrations"]["slackEnabled"].get<bool>());

    // A new store on the same storage and keyring fills the credentials back in from the keyring.
    SettingsStore restarted(&storage, &credentials, clock);
    const auto& integrations = restarted.state().integrations;
    EXPECT_EQ(integrations.slackWebhookUrl.value, "https://hooks.example/T0/B0/xyz");
    EXPECT_EQ(integrations.taskProviderApiKey.value, "todo-123");
    EXPECT_EQ(integrations.linearApiKey.value, "lin_api_456");
    EXPECT_EQ(integrations.crmApiKey.value, "pat-na1-789");
}

TEST_F(SecretServiceTest, OlderEntriesHandTheirCredentialsToTheKeyringAndAreRewritten) {
    struct Case {
        const char* what;
        int version;
    };
    // Version 9 stands for an older entry and 17 for the current one. Both must end with the
    // credentials in the keyring, the entry rewritten at version 17 and the team id kept. Both
    // cases share storage and profile, and the second overwrites the entry the first left.
    for (const Case& c : {Case{"an entry of version 9", 9}, Case{"a current entry", 17}}) {
        SCOPED_TRACE(c.what);
        storage.set(keys::kSettings, json{{"state",
                                           {{"integrations",
                                             {{"slackEnabled", true},
                                              {"slackWebhookUrl", "https://hooks.example/oud"},
                                              {"taskProviderApiKey", ""},
                                              {"crmApiKey", "crm-oud"},
                                              {"linearApiKey", "lin-oud"},
                                              {"linearTeamId", "TEAM"}}}}},
                                          {"version", c.version}}
                                         .dump());
        SettingsStore store(&storage, &credentials, clock);

        EXPECT_EQ(store.state().integrations.crmApiKey.value, "crm-oud");
        EXPECT_EQ(credentials.lookup("crmApiKey").secret, "crm-oud");
        EXPECT_EQ(credentials.lookup("linearApiKey").secret, "lin-oud");
        EXPECT_EQ(credentials.lookup("slackWebhookUrl").secret, "https://hooks.example/oud");
        json entry = storedEntry();
        EXPECT_EQ(entry["version"], 17);
        EXPECT_EQ(entry["state"]["integrations"]["linearTeamId"], "TEAM");
        for (const char* field :
             {"slackWebhookUrl", "taskProviderApiKey", "linearApiKey", "crmApiKey"})
            EXPECT_FALSE(entry["state"]["integrations"].contains(field)) << field;
    }
}

// The keyring is stopped before the store loads, so the move of crmApiKey fails. The value must
// then stay in the entry, even through later writes. Once the keyring is back, the next load moves
// it and drops it from the entry.
TEST_F(SecretServiceTest, ARefusedMoveKeepsTheCredentialInTheEntryUntilTheKeyringTakesIt) {
    storage.set(
        keys::kSettings,
        json{{"state", {{"integrations", {{"crmApiKey", "crm-blijft"}}}}}, {"version", 17}}.dump());
    // stopKeyring also drops libsecret's cached service connection before ending the daemon.
    service_->stopKeyring();
    {
        SettingsStore store(&storage, &credentials, clock);
        EXPECT_EQ(store.state().integrations.crmApiKey.value, "crm-blijft");
        EXPECT_EQ(storedEntry()["state"]["integrations"]["crmApiKey"], "crm-blijft");
        // Later writes keep it too.
        store.setAudio({.send = false});
        EXPECT_EQ(storedEntry()["state"]["integrations"]["crmApiKey"], "crm-blijft");
        EXPECT_FALSE(storedEntry()["state"]["audio"]["send"].get<bool>());
    }
    service_->startKeyring();
    SettingsStore store(&storage, &credentials, clock);
    EXPECT_EQ(store.state().integrations.crmApiKey.value, "crm-blijft");
    EXPECT_EQ(credentials.lookup("crmApiKey").secret, "crm-blijft");
    EXPECT_FALSE(storedEntry()["state"]["integrations"].contains("crmApiKey"));
}

// Here the keyring stops after the store has loaded, so the write of a new key is what fails. The
// value stays usable in memory, is named in credentialsNotKept and appears nowhere in the stored
// text.
TEST_F(SecretServiceTest, ACredentialTheKeyringRefusesIsReportedAndNeverWrittenInTheClear) {
    SettingsStore store(&storage, &credentials, clock);
    service_->stopKeyring();
    store.setIntegrations({.linearApiKey = SecretText{"lin-nieuw"}});
    EXPECT_EQ(store.state().integrations.linearApiKey.value, "lin-nieuw");
    EXPECT_EQ(store.credentialsNotKept(), std::set<std::string>{"linearApiKey"});
    EXPECT_EQ(storage.get(keys::kSettings)->find("lin-nieuw"), std::string::npos);

    service_->startKeyring();
    // With the keyring back, a successful write clears the report.
    store.setIntegrations({.linearApiKey = SecretText{"lin-opnieuw"}});
    EXPECT_TRUE(store.credentialsNotKept().empty());
    EXPECT_EQ(credentials.lookup("linearApiKey").secret, "lin-opnieuw");
}

TEST_F(SecretServiceTest, ResettingTheIntegrationsAlsoClearsTheKeyring) {
    SettingsStore store(&storage, &credentials, clock);
    store.setIntegrations({.taskProviderApiKey = SecretText{"todo-weg"}});
    ASSERT_EQ(credentials.lookup("taskProviderApiKey").secret, "todo-weg");
    // Resetting the section removes the keyring entry as well as the value in memory.
    store.resetSection(SettingsSection::Integrations);
    EXPECT_EQ(credentials.lookup("taskProviderApiKey").status, CredentialLookup::Status::Absent);
    EXPECT_TRUE(store.state().integrations.taskProviderApiKey.empty());
}

} // namespace
} // namespace parvel::frame
