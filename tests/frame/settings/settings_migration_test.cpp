// Stored settings of older versions load into the current shape without losing what the user set.

#include "core/manual_scheduler.hpp"
#include "frame/settings/local_keys.hpp"
#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_json.hpp"
#include "frame/settings/settings_migration.hpp"
#include "frame/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace parvel::frame {
namespace {

using nlohmann::json;

// One stored entry of an older version. The test writes `state` and `version` into storage as they
// stand. `what` only names the case in test output. `check` inspects the state the store ends up
// with after loading.
struct MigrationCase {
    const char* what;
    int version;
    json state;
    std::function<void(const SettingsState&)> check;
};

// GoogleTest finds this overload for the parameter type and uses it in test names and failure
// messages. It prints only the description, not the JSON or the std::function.
void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.what;
}

class OldSettings : public ::testing::TestWithParam<MigrationCase> {};

// Writes the old entry and builds a store on it, which loads and migrates it. The test then checks
// the case's fields and confirms the entry was rewritten at kSettingsVersion with exactly the
// loaded state. A second store on that storage must change nothing.
TEST_P(OldSettings, LoadIntoTheCurrentShapeAndAreWrittenBackOnce) {
    const MigrationCase& c = GetParam();
    core::MemoryKeyValueStore storage;
    core::ManualScheduler clock;
    // The stored entry is one JSON string under keys::kSettings, an object holding "state" and
    // "version". The store reads it when it is constructed.
    storage.set(keys::kSettings, json{{"state", c.state}, {"version", c.version}}.dump());

    SettingsStore store(&storage, nullptr, clock);
    c.check(store.state());

    // The migrated entry has already been written back by the constructor, so storage holds it by
    // this point.
    json written = json::parse(*storage.get(keys::kSettings));
    EXPECT_EQ(written["version"], kSettingsVersion);
    EXPECT_EQ(written["state"], settingsToJson(store.state()));
    // A second start finds nothing left to migrate.
    std::string once = *storage.get(keys::kSettings);
    // This store reads an entry that is already current. If it compares equal byte for byte to
    // `once`, this store wrote nothing.
    SettingsStore again(&storage, nullptr, clock);
    EXPECT_EQ(*storage.get(keys::kSettings), once);
    EXPECT_EQ(settingsToJson(again.state()), settingsToJson(store.state()));
}

// Each case stores only the sections its migration step concerns; every other section is absent.
// The name generator turns each case's version into a test name, such as v1 or v16.
INSTANTIATE_TEST_SUITE_P(
    Versions, OldSettings,
    ::testing::Values(
        MigrationCase{
            "version 1: day hours reset, the to-do category added, user values kept",
            1,
            {{"calendar",
              {{"viewMode", "day"},
               {"dayStartHour", 8},
               {"dayEndHour", 18},
               {"workdays", {1, 2, 3}}}},
             {"categories", {{{"id", "cat-werk"}, {"name", "Kantoor"}, {"color", "#000000"}}}},
             {"compose", {{"undoSendMs", 10000}}}},
            [](const SettingsState& s) {
                // The stored hours 8 and 18 give way to 0 and 24, while viewMode and workdays keep
                // the user's values.
                EXPECT_EQ(s.calendar.dayStartHour, 0);
                EXPECT_EQ(s.calendar.dayEndHour, 24);
                EXPECT_EQ(s.calendar.viewMode, CalendarViewMode::Day);
                EXPECT_EQ(s.calendar.workdays, (std::vector<int>{1, 2, 3}));
                // agendaScope did not exist in version 1 and reads as "merged".
                EXPECT_EQ(s.calendar.agendaScope, "merged");
                // The to-do category is appended after the user's own category, which makes two.
                ASSERT_EQ(s.categories.size(), 2u);
                EXPECT_EQ(s.categories[0], (Category{"cat-werk", "Kantoor", "#000000"}));
                EXPECT_EQ(s.categories[1], (Category{"cat-todo", "Te doen", "#f97316"}));
                EXPECT_EQ(s.compose.undoSendMs, 10000);
            }},
        MigrationCase{"version 3: writing tone and length filled in, other ai choices kept",
                      3,
                      {{"ai", {{"autoDrafts", true}, {"confidenceThreshold", 60}}}},
                      [](const SettingsState& s) {
                          // A version 3 entry has no tone or length, so both take their defaults.
                          // The stored autoDrafts and threshold of 60 survive.
                          EXPECT_EQ(s.ai.writingTone, WritingTone::Vriendelijk);
                          EXPECT_EQ(s.ai.writingLength, WritingLength::Middel);
                          EXPECT_TRUE(s.ai.autoDrafts);
                          EXPECT_EQ(s.ai.confidenceThreshold, 60);
                          // awaitingReplyLearning is absent from the entry and reads as true.
                          EXPECT_TRUE(s.ai.awaitingReplyLearning);
                      }},
        MigrationCase{
            "version 4: the single signature becomes the default signature list",
            4,
            {{"account", {{"displayName", "Anna"}, {"signature", "Groet,\nAnna"}}},
             {"privacy", {{"zeroDayRetention", false}}},
             {"categories", {{{"id", "cat-todo"}, {"name", "Klusjes"}, {"color", "#111111"}}}}},
            [](const SettingsState& s) {
                // The string signature becomes a list of one entry with id "sig-default", and
                // defaultSignatureId points at that entry.
                EXPECT_EQ(s.account.displayName, "Anna");
                ASSERT_EQ(s.account.signatures.size(), 1u);
                EXPECT_EQ(s.account.signatures[0].id, "sig-default");
                EXPECT_EQ(s.account.signatures[0].name, "Standaard");
                EXPECT_EQ(s.account.signatures[0].body, "Groet,\nAnna");
                EXPECT_EQ(s.account.defaultSignatureId, "sig-default");
                EXPECT_TRUE(s.account.defaultSignatureIdByMailbox.empty());
                // The stored false is kept; blockTrackingPixels and attachmentCardPreview are
                // absent and take their defaults.
                EXPECT_FALSE(s.privacy.zeroDayRetention);
                EXPECT_TRUE(s.privacy.blockTrackingPixels);
                EXPECT_EQ(s.privacy.attachmentCardPreview, AttachmentCardPreview::Preview);
                // A renamed to-do category is not added twice.
                ASSERT_EQ(s.categories.size(), 1u);
                EXPECT_EQ(s.categories[0].name, "Klusjes");
            }},
        MigrationCase{
            "version 6: integrations of that time keep their values, later fields added",
            6,
            {{"integrations",
              {{"slackEnabled", true}, {"slackChannel", "#team"}, {"taskProvider", "todoist"}}},
             {"audio", {{"send", false}}}},
            [](const SettingsState& s) {
                EXPECT_TRUE(s.integrations.slackEnabled);
                EXPECT_EQ(s.integrations.slackChannel, "#team");
                EXPECT_EQ(s.integrations.taskProvider, TaskProvider::Todoist);
                EXPECT_EQ(s.integrations.crmProvider, CrmProvider::Off);
                EXPECT_EQ(s.integrations.realProvider, RealProvider::Mock);
                EXPECT_EQ(s.integrations.mailScheduleDestination, MailScheduleDestination::Choose);
                // send keeps the stored false; receive is absent and reads as true.
                EXPECT_FALSE(s.audio.send);
                EXPECT_TRUE(s.audio.receive);
            }},
        MigrationCase{"version 9: waiting-list fields added to the reminders the user tuned",
                      9,
                      {{"reminders", {{"followUpDays", 5}, {"triggerLoopSeconds", 60}}}},
                      [](const SettingsState& s) {
                          // The tuned values 5 and 60 are kept. The waiting-list fields take 3 and
                          // 7, and mailboxScope takes "merged".
                          EXPECT_EQ(s.reminders.followUpDays, 5);
                          EXPECT_EQ(s.reminders.triggerLoopSeconds, 60);
                          EXPECT_TRUE(s.reminders.waitingSortByUrgency);
                          EXPECT_EQ(s.reminders.waitingWarnDays, 3);
                          EXPECT_EQ(s.reminders.waitingUrgentDays, 7);
                          EXPECT_EQ(s.reminders.mailboxScope, "merged");
                      }},
        MigrationCase{"version 12: per-mailbox signatures and agenda scope added, colours kept",
                      12,
                      {{"account",
                        {{"signatures",
                          {{{"id", "sig-x"},
                            {"name", "X"},
                            {"body", "x"},
                            {"logo", nullptr},
                            {"fontSizePx", 14}}}},
                         {"defaultSignatureId", "sig-x"}}},
                       {"calendar", {{"eventColorById", {{"ev-1", "#ff0000"}}}}}},
                      [](const SettingsState& s) {
                          // The signature's keys other than id, name and body, here logo and
                          // fontSizePx, end up as one JSON object in designJson. The null logo
                          // stays null.
                          ASSERT_EQ(s.account.signatures.size(), 1u);
                          EXPECT_EQ(json::parse(s.account.signatures[0].designJson),
                                    (json{{"logo", nullptr}, {"fontSizePx", 14}}));
                          EXPECT_EQ(s.account.defaultSignatureId, "sig-x");
                          EXPECT_TRUE(s.account.defaultSignatureIdByMailbox.empty());
                          // Per-event colours stored at version 12 are kept as they are.
                          EXPECT_EQ(s.calendar.eventColorById.at("ev-1"), "#ff0000");
                          EXPECT_EQ(s.calendar.agendaScope, "merged");
                      }},
        MigrationCase{
            "version 16: the mailbox scope of reminders added",
            16,
            {{"reminders", {{"waitingWarnDays", 4}, {"waitingUrgentDays", 9}}}, {"locale", "en"}},
            [](const SettingsState& s) {
                // mailboxScope is added as "merged". The stored 4 and 9 stay, since urgent is not
                // below warn. The top-level "en" reads as Locale::En.
                EXPECT_EQ(s.reminders.mailboxScope, "merged");
                EXPECT_EQ(s.reminders.waitingWarnDays, 4);
                EXPECT_EQ(s.reminders.waitingUrgentDays, 9);
                EXPECT_EQ(s.locale, Locale::En);
            }}),
    [](const auto& p) { return "v" + std::to_string(p.param.version); });

// An entry at version 17 counts as current here: the store reads it as it stands and does not
// write it back.
TEST(SettingsMigration, ACurrentEntryIsNotMigratedAndNotRewritten) {
    core::MemoryKeyValueStore storage;
    core::ManualScheduler clock;
    // No writingTone: nothing runs for a current entry; the field reads as its default.
    std::string entry = R"({"state":{"ai":{"autoDrafts":true}},"version":17})";
    storage.set(keys::kSettings, entry);

    SettingsStore store(&storage, nullptr, clock);

    // Comparing the raw string shows that loading wrote nothing.
    EXPECT_EQ(*storage.get(keys::kSettings), entry);
    EXPECT_TRUE(store.state().ai.autoDrafts);
    // writingTone comes from the reader's default, not from a migration step.
    EXPECT_EQ(store.state().ai.writingTone, WritingTone::Vriendelijk);
}

// Calls migrateSettings directly, passing a stored state and its version; it returns the migrated
// JSON without any store.
TEST(SettingsMigration, StepsOnlyTouchSectionsTheStoredStateHas) {
    // Starting at version 1 with only a locale runs every later step against an almost empty
    // state.
    json migrated = migrateSettings(json{{"locale", "en"}}, 1);
    // Whole sections are added only where a step says "when missing, add its defaults".
    EXPECT_EQ(migrated["locale"], "en");
    // notifications, integrations and audio are the sections that a step adds whole when they are
    // missing.
    EXPECT_TRUE(migrated.contains("notifications"));
    EXPECT_TRUE(migrated.contains("integrations"));
    EXPECT_TRUE(migrated.contains("audio"));
    // These sections were absent and stay absent; filling them in is left to the reader.
    for (const char* untouched :
         {"account", "ai", "calendar", "privacy", "reminders", "categories"})
        EXPECT_FALSE(migrated.contains(untouched)) << untouched;
    // A section of the wrong shape is left for the reader to judge.
    EXPECT_EQ(migrateSettings(json{{"calendar", "kapot"}}, 1)["calendar"], "kapot");
}

} // namespace
} // namespace parvel::frame
