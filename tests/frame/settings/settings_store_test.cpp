/*
 * Tests the settings store on an in-memory key-value store and a manual clock. The tests cover the
 * defaults at start, setters that round, clamp and merge partial patches, category operations, one
 * change notification per operation, resets, tolerant loading of broken entries, and running
 * without storage. Patches are built with designated initializers, so the fields not named stay
 * empty and the setter leaves them as they are. After changes, the stored "state" is compared with
 * settingsToJson of the in-memory state to show that both agree.
 */
#include "frame/settings/settings_store.hpp"

#include "core/manual_scheduler.hpp"
#include "core/regex.hpp"
#include "frame/settings/local_keys.hpp"
#include "frame/settings/settings_defaults.hpp"
#include "frame/settings/settings_json.hpp"
#include "log_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace parvel::frame {
namespace {

using nlohmann::json;

// The member order matters: storage and clock are declared before the store, so they are built
// first and the store can take their address and reference.
class SettingsStoreTest : public ::testing::Test {
protected:
    // Dereferences the stored entry without checking it, so call this only after some operation
    // has written it.
    json storedState() const { return json::parse(*storage.get(keys::kSettings))["state"]; }

    core::MemoryKeyValueStore storage;
    // The fixed instant 1'765'800'000'123 ms appears in the ids that addCategory creates, as the
    // regex in the category test shows.
    core::ManualScheduler clock{core::instantFromEpochMillis(1'765'800'000'123)};
    SettingsStore store{&storage, nullptr, clock};
};

// Constructing the store on empty storage loads the defaults, and nothing is written until the
// first change.
TEST_F(SettingsStoreTest, StartsWithTheDefaultsAndWritesNothingUntilAChange) {
    EXPECT_FALSE(storage.get(keys::kSettings));
    EXPECT_EQ(settingsToJson(store.state()), settingsToJson(defaultSettings()));
    const auto& s = store.state();
    // The defaults hold two signatures and seven categories, with the to-do category last.
    EXPECT_EQ(s.account.signatures.size(), 2u);
    EXPECT_EQ(s.account.signatures[1].body, "Groet,\nJij");
    EXPECT_EQ(s.compose.defaultFrom, DemoOwnerAddress);
    EXPECT_EQ(s.ai.confidenceThreshold, 78);
    EXPECT_EQ(s.integrations.slackChannel, "#parvel-vip");
    ASSERT_EQ(s.categories.size(), 7u);
    EXPECT_EQ(s.categories.back(), (Category{"cat-todo", "Te doen", "#f97316"}));
    EXPECT_EQ(s.locale, Locale::Nl);
}

// All cases share one store and run in order; each sets one field and reads it back. For example,
// 12.5 days rounds up to 13, NaN becomes 0, 2400 ms becomes 2000, and confidence 78 goes to the
// nearest step of 5, which is 80.
TEST_F(SettingsStoreTest, SettersRoundAndClampNumbersIntoTheirAllowedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<int()> read;
        int expected;
    };
    // One reader lambda serves every cacheSummariesDays case.
    const auto days = [&] { return store.state().privacy.cacheSummariesDays; };
    const Case cases[] = {
        {"cache days above the range", [&] { store.setPrivacy({.cacheSummariesDays = 400}); }, days,
         365},
        {"cache days below it", [&] { store.setPrivacy({.cacheSummariesDays = -3}); }, days, 0},
        {"cache days rounded", [&] { store.setPrivacy({.cacheSummariesDays = 12.6}); }, days, 13},
        {"cache days half rounds up", [&] { store.setPrivacy({.cacheSummariesDays = 12.5}); }, days,
         13},
        {"cache days not a number", [&] { store.setPrivacy({.cacheSummariesDays = nan}); }, days,
         0},
        {"undo delay in whole seconds", [&] { store.setCompose({.undoSendMs = 2400}); },
         [&] { return store.state().compose.undoSendMs; }, 2000},
        {"undo delay at most 30 s", [&] { store.setCompose({.undoSendMs = 45000}); },
         [&] { return store.state().compose.undoSendMs; }, 30000},
        {"meeting length to the nearest choice",
         [&] { store.setCompose({.defaultMeetingMinutes = 50}); },
         [&] { return store.state().compose.defaultMeetingMinutes; }, 45},
        {"confidence in steps of 5", [&] { store.setAI({.confidenceThreshold = 78}); },
         [&] { return store.state().ai.confidenceThreshold; }, 80},
        {"trigger loop at least 10 s", [&] { store.setReminders({.triggerLoopSeconds = 3}); },
         [&] { return store.state().reminders.triggerLoopSeconds; }, 10},
        {"follow-up days at most 14", [&] { store.setReminders({.followUpDays = 30}); },
         [&] { return store.state().reminders.followUpDays; }, 14},
        {"urgent days never below warn days",
         [&] { store.setReminders({.waitingWarnDays = 9, .waitingUrgentDays = 4}); },
         [&] { return store.state().reminders.waitingUrgentDays; }, 9},
        {"week starts on Monday or Sunday", [&] { store.setCalendar({.weekStartsOn = 5}); },
         [&] { return store.state().calendar.weekStartsOn; }, 1},
    };
    // SCOPED_TRACE adds c.what to any failure inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        EXPECT_EQ(c.read(), c.expected);
    }
    // What is stored is what the store holds.
    EXPECT_EQ(storedState(), settingsToJson(store.state()));
}

// Each case starts from 8–20. Start 20 pushes the end to 21, and end 6 pulls the start to 5. When
// both are 10, the start wins and the end becomes 11. The values -4 and 30 clamp to 0 and 24.
TEST_F(SettingsStoreTest, HourRangesStayOrderedWithTheJustGivenHourWinning) {
    struct Case {
        const char* what;
        CalendarPatch patch;
        int start;
        int end;
    };
    const Case cases[] = {
        {"start after end moves the end", {.dayStartHour = 20, .dayEndHour = {}}, 20, 21},
        {"end before start moves the start", {.dayStartHour = {}, .dayEndHour = 6}, 5, 6},
        {"an ordered pair is left alone", {.dayStartHour = 7, .dayEndHour = {}}, 7, 20},
        {"both given: start wins", {.dayStartHour = 10, .dayEndHour = 10}, 10, 11},
        {"out of range both", {.dayStartHour = -4, .dayEndHour = 30}, 0, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting to 8–20 before each case keeps the cases independent of one another.
        store.setCalendar({.dayStartHour = 8, .dayEndHour = 20});
        store.setCalendar(c.patch);
        EXPECT_EQ(store.state().calendar.dayStartHour, c.start);
        EXPECT_EQ(store.state().calendar.dayEndHour, c.end);
    }
    // The notification work hours are checked as well: setting only the start to 19 leaves the end
    // at 20.
    store.setNotifications({.workStartHour = 19});
    EXPECT_EQ(store.state().notifications.workStartHour, 19);
    EXPECT_EQ(store.state().notifications.workEndHour, 20);
}

TEST_F(SettingsStoreTest, SettersMergeOnlyTheGivenFieldsAndKeepChoicesValid) {
    // The accent colour is trimmed of spaces and keeps its letter case.
    store.setAppearance({.theme = Theme::Light, .accentColor = " #ABCDEF "});
    // "rood" is not a valid colour, so the earlier accent stays, while the density in the same
    // patch still applies.
    store.setAppearance({.density = Density::Compact, .accentColor = "rood"});
    const auto& appearance = store.state().appearance;
    EXPECT_EQ(appearance.theme, Theme::Light);
    EXPECT_EQ(appearance.density, Density::Compact);
    EXPECT_EQ(appearance.accentColor, "#ABCDEF") << "an invalid colour is ignored";

    // The days come back sorted and without duplicates, and 0 and 9 are dropped, so {5,1,9,1,0,3}
    // gives {1,3,5}.
    store.setCalendar({.workdays = std::vector<int>{5, 1, 9, 1, 0, 3}});
    EXPECT_EQ(store.state().calendar.workdays, (std::vector<int>{1, 3, 5}));

    // The key flag is set alongside encryption. Turning encryption off clears it, even though the
    // second patch does not name it.
    store.setPrivacy({.pgpEncryption = true, .pgpKeyImported = true});
    EXPECT_TRUE(store.state().privacy.pgpKeyImported);
    store.setPrivacy({.pgpEncryption = false});
    EXPECT_FALSE(store.state().privacy.pgpKeyImported) << "turning encryption off drops the key";

    // "sig-kort" names an existing signature and is accepted. The unknown id is then ignored, so
    // "sig-kort" stays the default.
    store.setAccount({.defaultSignatureId = "sig-kort"});
    store.setAccount({.defaultSignatureId = "sig-bestaat-niet"});
    EXPECT_EQ(store.state().account.defaultSignatureId, "sig-kort");

    // Only receive is given, so send keeps its true.
    store.setAudio({.receive = false});
    EXPECT_TRUE(store.state().audio.send);
    EXPECT_FALSE(store.state().audio.receive);
}

TEST_F(SettingsStoreTest, CategoriesAreAddedUpdatedReorderedAndRemoved) {
    // The name is trimmed and the category appended at the end. The id is "cat-", the clock's
    // milliseconds, "-" and four characters from 0-9a-z.
    Category added = store.addCategory("  Sport  ", "#00ff00");
    EXPECT_TRUE(core::Regex("^cat-1765800000123-[0-9a-z]{4}$").test(added.id)) << added.id;
    EXPECT_EQ(added.name, "Sport");
    EXPECT_EQ(store.state().categories.back(), added);
    // A name that is only whitespace gets the fallback name.
    EXPECT_EQ(store.addCategory(" \t", "#000000").name, "Nieuwe categorie");

    // An empty color leaves the category's colour as it was, "#14b8a6".
    store.updateCategory("cat-werk", {.name = "Kantoor", .color = {}});
    EXPECT_EQ(store.state().categories[0], (Category{"cat-werk", "Kantoor", "#14b8a6"}));

    // Named ids in the given order; unknown and repeated ids drop, unnamed categories too.
    store.reorderCategories({"cat-focus", "cat-onbekend", added.id, "cat-werk", "cat-focus"});
    // Collects the ids in their order after reorderCategories.
    std::vector<std::string> ids;
    for (const auto& category : store.state().categories)
        ids.push_back(category.id);
    // "cat-onbekend" is unknown and the second "cat-focus" is a repeat, so both drop. Every
    // category not named drops too, which leaves three of the nine.
    EXPECT_EQ(ids, (std::vector<std::string>{"cat-focus", added.id, "cat-werk"}));

    // Removing one of the three leaves two, in memory and in the stored entry alike.
    store.removeCategory("cat-focus");
    EXPECT_EQ(store.state().categories.size(), 2u);
    EXPECT_EQ(storedState()["categories"].size(), 2u);
}

TEST_F(SettingsStoreTest, EveryOperationWritesTheEntryAndNotifiesItsSection) {
    std::vector<SettingsChange> heard;
    // The listener records every change. The returned subscription keeps it registered until
    // reset.
    auto subscription =
        store.subscribe([&](const SettingsState&, const SettingsChange& c) { heard.push_back(c); });
    struct Case {
        const char* what;
        std::function<void()> operation;
        SettingsSection section;
    };
    // Each operation must produce exactly one change that touches its own section and not Audio,
    // which no case alters, and the entry must be written.
    const Case cases[] = {
        {"setAccount", [&] { store.setAccount({.displayName = "Anna"}); },
         SettingsSection::Account},
        {"setCompose", [&] { store.setCompose({.smartCompose = true}); }, SettingsSection::Compose},
        {"setAI", [&] { store.setAI({.autoReminders = AutoReminders::All}); }, SettingsSection::Ai},
        {"setReminders", [&] { store.setReminders({.mailboxScope = "gmail:c1"}); },
         SettingsSection::Reminders},
        {"setAppearance", [&] { store.setAppearance({.theme = Theme::Dark}); },
         SettingsSection::Appearance},
        {"setCalendarEventColor", [&] { store.setCalendarEventColor("ev-1", "#ff0000"); },
         SettingsSection::Calendar},
        {"removeCalendarEventColor", [&] { store.removeCalendarEventColor("ev-1"); },
         SettingsSection::Calendar},
        {"setNotifications", [&] { store.setNotifications({.level = NotificationLevel::Vip}); },
         SettingsSection::Notifications},
        {"setIntegrations",
         [&] {
             // icalFeeds takes a whole list, wrapped in a std::vector so that it fills the
             // optional field.
             store.setIntegrations(
                 {.icalFeeds = std::vector<std::string>{"https://a.example/f.ics"}});
         },
         SettingsSection::Integrations},
        {"setLocale", [&] { store.setLocale(Locale::En); }, SettingsSection::Locale},
        {"resetSection", [&] { store.resetSection(SettingsSection::Ai); }, SettingsSection::Ai},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.operation();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_TRUE(heard[0].touches(c.section));
        EXPECT_FALSE(heard[0].touches(SettingsSection::Audio));
        EXPECT_EQ(storedState(), settingsToJson(store.state()));
    }
    // setLocale stays in force, but setAI's AutoReminders::All was undone by the later
    // resetSection(Ai) and reads as the default again.
    EXPECT_EQ(store.state().locale, Locale::En);
    EXPECT_EQ(store.state().ai.autoReminders, AutoReminders::AiDetect);

    // A new store on the same storage reads back exactly what was written.
    SettingsStore restarted(&storage, nullptr, clock);
    // Reloading gives back the same serialized state.
    EXPECT_EQ(settingsToJson(restarted.state()), settingsToJson(store.state()));

    // Resetting the subscription unregisters the listener, so the setAudio that follows adds
    // nothing to `heard`, which still holds the last case's change.
    subscription.reset();
    store.setAudio({.send = false});
    EXPECT_TRUE(heard.size() == 1u) << "no calls after unsubscribing";
}

TEST_F(SettingsStoreTest, ResetsGiveFreshCopiesOfTheDefaults) {
    store.setAppearance({.theme = Theme::Dark, .sidebarCollapsed = true});
    store.setLocale(Locale::En);
    store.removeCategory("cat-werk");

    // Resetting one section leaves the others alone: the theme returns to System, while the locale
    // stays En.
    store.resetSection(SettingsSection::Appearance);
    EXPECT_EQ(store.state().appearance.theme, Theme::System);
    EXPECT_EQ(store.state().locale, Locale::En);

    // resetAll replaces the whole state and writes the defaults to storage as well.
    store.resetAll();
    EXPECT_EQ(settingsToJson(store.state()), settingsToJson(defaultSettings()));
    EXPECT_EQ(storedState(), settingsToJson(defaultSettings()));

    // Changing after a reset never reaches the defaults themselves.
    store.setAccount({.signatures = std::vector<Signature>{}});
    // defaultSettings still yields two signatures, so the store's edits did not alter the defaults
    // it started from.
    EXPECT_EQ(defaultSettings().account.signatures.size(), 2u);
}

// Each case stores a raw entry and builds a store with the log captured. It then checks the loaded
// state and the names the log must mention, confirms the entry was left as it was, and finally
// makes one change, which must write an entry at kSettingsVersion.
TEST(SettingsStoreBadInput, BrokenEntriesLoadDefaultsForWhatIsBrokenAndKeepWhatIsSound) {
    struct Case {
        const char* what;
        std::string entry;
        std::function<void(const SettingsState&)> check;
        // Every string listed here must appear somewhere in the captured log.
        std::vector<std::string> logged; // names the log must give
    };
    const Case cases[] = {
        {"not JSON",
         "{\"state\": {",
         [](const SettingsState& s) {
             // Text that is not JSON, and a state that is an array, both load as the complete
             // defaults.
             EXPECT_EQ(settingsToJson(s), settingsToJson(defaultSettings()));
         },
         {"parvel-settings"}},
        {"state of the wrong shape",
         R"({"state":[1,2],"version":17})",
         [](const SettingsState& s) {
             EXPECT_EQ(settingsToJson(s), settingsToJson(defaultSettings()));
         },
         {"parvel-settings"}},
        {"one section of the wrong shape",
         R"({"state":{"ai":"kapot","compose":{"undoSendMs":10000}},"version":17})",
         [](const SettingsState& s) {
             // Only the broken section falls back to its defaults, with a threshold of 78; compose
             // keeps its 10000.
             EXPECT_EQ(s.ai.confidenceThreshold, 78);
             EXPECT_EQ(s.compose.undoSendMs, 10000);
         },
         {"ai"}},
        {"fields of the wrong type or out of range",
         R"({"state":{"compose":{"undoSendMs":999999,"smartCompose":"ja","defaultFrom":"a@b.example",
             "defaultMeetingMinutes":50},
           "appearance":{"theme":"purple","accentColor":" #AbCdEf ","density":"compact"},
           "calendar":{"dayStartHour":20,"dayEndHour":8,"workdays":[3,1,"x",9]},
           "privacy":{"cacheSummariesDays":12.6},
           "reminders":{"waitingWarnDays":9,"waitingUrgentDays":4}},"version":17})",
         [](const SettingsState& s) {
             // Loading replaces an invalid field with its default instead of clamping it as a
             // setter does. 999999 gives 5000 rather than 30000, and 50 minutes gives 30 rather
             // than 45. Hours of 20 and 8 give 0 and 24. Items that are not valid days are
             // dropped, and 12.6 rounds to 13. The urgent days rise to the warn days, 9.
             EXPECT_EQ(s.compose.undoSendMs, 5000);
             EXPECT_FALSE(s.compose.smartCompose);
             EXPECT_EQ(s.compose.defaultFrom, "a@b.example");
             EXPECT_EQ(s.compose.defaultMeetingMinutes, 30);
             EXPECT_EQ(s.appearance.theme, Theme::System);
             EXPECT_EQ(s.appearance.accentColor, "#AbCdEf");
             EXPECT_EQ(s.appearance.density, Density::Compact);
             EXPECT_EQ(s.calendar.dayStartHour, 0);
             EXPECT_EQ(s.calendar.dayEndHour, 24);
             EXPECT_EQ(s.calendar.workdays, (std::vector<int>{1, 3}));
             EXPECT_EQ(s.privacy.cacheSummariesDays, 13);
             EXPECT_EQ(s.reminders.waitingWarnDays, 9);
             EXPECT_EQ(s.reminders.waitingUrgentDays, 9);
         },
         {"compose.undoSendMs", "compose.smartCompose", "compose.defaultMeetingMinutes",
          "appearance.theme", "calendar.dayStartHour", "calendar.workdays",
          "reminders.waitingUrgentDays"}},
        {"broken list entries are dropped, sound ones kept",
         R"({"state":{"categories":[{"id":"c1","name":"Een","color":"#111111"},{"id":2},"x"],
            "account":{"signatures":[{"id":"s1","name":"S","body":"b"},{"name":"zonder id"}],
                       "defaultSignatureIdByMailbox":{"acc-1":"s1","acc-2":7}},
            "locale":"de"},"version":17})",
         [](const SettingsState& s) {
             // Broken list items drop one by one: the category with a numeric id, the string "x",
             // the signature without an id, and the mailbox entry whose value is 7. The unknown
             // locale "de" reads as Nl.
             ASSERT_EQ(s.categories.size(), 1u);
             EXPECT_EQ(s.categories[0].id, "c1");
             ASSERT_EQ(s.account.signatures.size(), 1u);
             EXPECT_EQ(s.account.defaultSignatureIdByMailbox, (TextMap{{"acc-1", "s1"}}));
             EXPECT_EQ(s.locale, Locale::Nl);
         },
         {"categories", "account.signatures", "account.defaultSignatureIdByMailbox", "locale"}},
        {"a future version keeps what this edition knows",
         R"({"state":{"audio":{"send":false},"nieuwigheid":{"a":1}},"version":23})",
         [](const SettingsState& s) { EXPECT_FALSE(s.audio.send); },
         {"23"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::MemoryKeyValueStore storage;
        core::ManualScheduler clock;
        storage.set(keys::kSettings, c.entry);
        // The capture starts before the store is built, so messages from loading are caught.
        testing::LogCapture log;

        SettingsStore store(&storage, nullptr, clock);

        c.check(store.state());
        for (const auto& name : c.logged)
            EXPECT_TRUE(log.mentions(name)) << name << "\n" << log.all();
        // Loading a current or unreadable entry does not overwrite it; the next change does.
        EXPECT_EQ(*storage.get(keys::kSettings), c.entry);
        // Any change rewrites the entry at kSettingsVersion, even one that was stored at version
        // 23.
        store.setAudio({.reminder = false});
        EXPECT_EQ(json::parse(*storage.get(keys::kSettings))["version"], kSettingsVersion);
    }
}

TEST(SettingsStoreWithoutServices, WorksInMemoryAndKeepsCredentialsOutOfTheEntry) {
    core::ManualScheduler clock;
    testing::LogCapture log;
    // With no storage, the store works in memory only and logs the given phrase.
    SettingsStore memoryOnly(nullptr, nullptr, clock);
    memoryOnly.setLocale(Locale::En);
    EXPECT_EQ(memoryOnly.state().locale, Locale::En);
    EXPECT_TRUE(log.mentions("alleen in het geheugen")) << log.all();

    core::MemoryKeyValueStore storage;
    SettingsStore store(&storage, nullptr, clock);
    // With the second constructor argument null, the API key is held in memory, and
    // credentialsNotKept names crmApiKey. Its text must not appear in the stored entry or in the
    // log.
    store.setIntegrations({.crmApiKey = SecretText{"pat-geheim"}});
    EXPECT_EQ(store.state().integrations.crmApiKey.value, "pat-geheim");
    EXPECT_EQ(store.credentialsNotKept(), std::set<std::string>{"crmApiKey"});
    EXPECT_EQ(storage.get(keys::kSettings)->find("pat-geheim"), std::string::npos);
    EXPECT_FALSE(log.mentions("pat-geheim")) << "credentials are never logged";
}

} // namespace
} // namespace parvel::frame
