/*
 * Tests UiStore, which holds UiState: the current view, selection, search, sidebar, panels,
 * composer and startup overlays. Recent searches persist as a JSON array under kRecentSearchesKey
 * in a KeyValueStore. They are read leniently, and a storage failure never costs the in-memory
 * list. Each action derives the related fields, such as clearing selection on a view change or
 * clearing refinements on a blank query. Subscribers hear only of real changes, and the scheduler
 * serves as a clock for default dates.
 */
#include "frame/state/ui_store.hpp"

#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace parvel::frame {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class UiStoreTest : public ::testing::Test {
protected:
    // Parses the persisted list; it dereferences the stored value, so it expects the key to have
    // been written.
    Strings stored() const { return json::parse(*storage.get(kRecentSearchesKey)).get<Strings>(); }

    core::MemoryKeyValueStore storage;
    // A fixed start instant; startScheduleMail reads it as "now".
    core::ManualScheduler clock{core::instantFromEpochMillis(1'765'800'000'000)};
    // Declared after storage and clock because the store is given both.
    UiStore store{&storage, clock};
};

TEST_F(UiStoreTest, StartsWithTheDocumentedValues) {
    const auto& s = store.state();
    EXPECT_EQ(s.activeSplitId, "split-important");
    EXPECT_EQ(s.activeView, ViewName::Inbox);
    EXPECT_EQ(s.outlookBrowseListFolder, "inbox_nested");
    EXPECT_EQ(s.settingsSection, "account");
    EXPECT_TRUE(s.collapsedSections.labels);
    EXPECT_FALSE(s.collapsedSections.smartViews || s.collapsedSections.outlookFolders ||
                 s.collapsedSections.moreNav || s.collapsedSections.saved ||
                 s.collapsedSections.system);
    EXPECT_FALSE(s.searchRefine.any());
    EXPECT_TRUE(s.recentSearches.empty());
    // Every optional overlay and selection starts unset.
    EXPECT_FALSE(s.selectedThreadId || s.mailboxImport || s.oauthHandoff || s.composerInitial);
}

TEST_F(UiStoreTest, RecentSearchesAreReadLeniently) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        Strings expected;
    };
    // A missing key, invalid JSON or a non-array each give an empty list. Non-strings and blank or
    // whitespace-only strings are dropped. Ten is counted after filtering, so a leading blank does
    // not push a tenth valid entry out.
    const std::vector<Case> cases = {
        {"missing key", std::nullopt, {}},
        {"bad JSON", "[\"a\", ", {}},
        {"not an array", R"({"q":"x"})", {}},
        {"only sound texts",
         R"(["facturen", 3, "   ", null, "", "\t\n", ["x"], "ok"])",
         {"facturen", "ok"}},
        {"the first ten",
         R"(["1","2","3","4","5","6","7","8","9","10","11"])",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"blanks do not use up the ten",
         R"([" ","a1","a2","a3","a4","a5","a6","a7","a8","a9","a10"])",
         {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"}},
    };
    for (const auto& c : cases) {
        core::MemoryKeyValueStore kv;
        if (c.stored)
            kv.set(kRecentSearchesKey, *c.stored);
        UiStore fresh(&kv, clock);
        EXPECT_EQ(fresh.state().recentSearches, c.expected) << c.name;
    }
    // Storage may be null; the list then starts empty.
    UiStore withoutStorage(nullptr, clock);
    EXPECT_TRUE(withoutStorage.state().recentSearches.empty());
}

TEST_F(UiStoreTest, AnUnreadableStoreGivesAnEmptyList) {
    // Both get and set throw.
    struct Throwing final : core::KeyValueStore {
        std::optional<std::string> get(std::string_view) const override {
            throw std::runtime_error("disk");
        }
        void set(std::string_view, std::string_view) override { throw std::runtime_error("disk"); }
        void remove(std::string_view) override {}
        std::vector<std::string> keys() const override { return {}; }
    } broken;
    // The store absorbs the failed read, and an empty list results.
    UiStore s(&broken, clock);
    EXPECT_TRUE(s.state().recentSearches.empty());
    s.addRecentSearch("offerte"); // the write fails; the run's list is still right
    EXPECT_EQ(s.state().recentSearches, Strings{"offerte"});
}

TEST_F(UiStoreTest, RecentSearchesAreReadForgivingly) {
    struct Case {
        std::string stored;
        Strings items;
    };
    const std::vector<Case> cases{
        {R"(["a1", 3, null, "  ", "b2"])", {"a1", "b2"}},
        {R"({"not": "a list"})", {}},
        {"niet leesbaar", {}},
        {R"(["1","2","3","4","5","6","7","8","9","10","11","12"])",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        core::MemoryKeyValueStore kept;
        // "niet leesbaar" is not JSON, so it takes the same empty-list path as an invalid
        // document.
        kept.set(kRecentSearchesKey, c.stored);
        UiStore s(&kept, clock);
        EXPECT_EQ(s.state().recentSearches, c.items);
    }
}

TEST_F(UiStoreTest, AddRecentSearchTrimsDeduplicatesAndKeepsTen) {
    // Input is trimmed first, and a single-character result is ignored without any write.
    store.addRecentSearch("  x  ");
    EXPECT_TRUE(store.state().recentSearches.empty());
    EXPECT_FALSE(storage.get(kRecentSearchesKey)) << "an ignored search writes nothing";
    // Length is counted in characters, so a two-byte é still counts as one and is ignored.
    store.addRecentSearch("é"); // one character in two bytes is still one character
    EXPECT_TRUE(store.state().recentSearches.empty());

    store.addRecentSearch("  factuur ");
    store.addRecentSearch("offerte");
    // Re-adding an existing search moves it to the front instead of adding a copy.
    store.addRecentSearch("factuur");
    EXPECT_EQ(store.state().recentSearches, (Strings{"factuur", "offerte"}));
    EXPECT_EQ(stored(), (Strings{"factuur", "offerte"}));

    // Newest first with a cap of ten: the nine additions make eleven entries, so "offerte", the
    // oldest, drops and "factuur" is last.
    for (int i = 1; i <= 9; ++i)
        store.addRecentSearch("zoek " + std::to_string(i));
    ASSERT_EQ(store.state().recentSearches.size(), 10u);
    EXPECT_EQ(store.state().recentSearches.front(), "zoek 9");
    EXPECT_EQ(store.state().recentSearches.back(), "factuur") << "the eleventh drops the oldest";
    EXPECT_EQ(stored(), store.state().recentSearches);

    // A new store on the same storage reads back exactly the list written.
    UiStore nextRun(&storage, clock);
    EXPECT_EQ(nextRun.state().recentSearches, store.state().recentSearches);
}

TEST_F(UiStoreTest, RemoveAndClearRecentSearchesWriteTheList) {
    storage.set(kRecentSearchesKey, R"(["a1","b2","a1"])");
    UiStore s(&storage, clock);
    // After removal no "a1" remains, although the stored array held it twice.
    s.removeRecentSearch("a1");
    EXPECT_EQ(s.state().recentSearches, Strings{"b2"});
    EXPECT_EQ(stored(), Strings{"b2"});
    s.clearRecentSearches();
    EXPECT_TRUE(s.state().recentSearches.empty());
    // Clearing writes an empty array rather than removing the key.
    EXPECT_EQ(*storage.get(kRecentSearchesKey), "[]");
}

TEST_F(UiStoreTest, BlankQueryClearsRefinementsAndOtherQueriesKeepThem) {
    store.toggleSearchRefine(SearchRefineFlag::Unread);
    store.toggleSearchRefine(SearchRefineFlag::Personal);
    store.setSearchQuery("x");
    EXPECT_TRUE(store.state().searchRefine.unread && store.state().searchRefine.personal);
    // A whitespace-only query is kept as typed but clears every refinement flag; a non-blank query
    // leaves them alone.
    store.setSearchQuery("   ");
    EXPECT_EQ(store.state().searchQuery, "   ");
    EXPECT_FALSE(store.state().searchRefine.any());
    store.toggleSearchRefine(SearchRefineFlag::Attachment);
    store.toggleSearchRefine(SearchRefineFlag::Recent);
    store.toggleSearchRefine(SearchRefineFlag::Recent);
    // Recent was toggled twice and so is off again, leaving only Attachment set.
    EXPECT_EQ(store.state().searchRefine, (SearchRefine{false, true, false, false}));
    store.clearSearchRefine();
    EXPECT_FALSE(store.state().searchRefine.any());
}

TEST_F(UiStoreTest, ViewChangesResetTheOutlookFolderExceptForTheFolderView) {
    store.setOutlookMailboxBrowse({"archive_nested", "folder-7"});
    store.selectThread("t1");
    // Entering the subfolder view keeps the chosen folder and browse list, but still drops the
    // selected thread.
    store.setActiveView(ViewName::OutlookInboxSubfolders);
    EXPECT_EQ(store.state().outlookInboxSubfolderId, "folder-7");
    EXPECT_EQ(store.state().outlookBrowseListFolder, "archive_nested");
    EXPECT_FALSE(store.state().selectedThreadId);

    store.setActiveView(ViewName::Sent);
    EXPECT_EQ(store.state().activeView, ViewName::Sent);
    EXPECT_FALSE(store.state().outlookInboxSubfolderId);
    // Any other view clears the subfolder id and resets the browse list to "inbox_nested".
    EXPECT_EQ(store.state().outlookBrowseListFolder, "inbox_nested");

    store.setOutlookInboxSubfoldersView("folder-9");
    EXPECT_EQ(store.state().activeView, ViewName::OutlookInboxSubfolders);
    EXPECT_EQ(store.state().outlookInboxSubfolderId, "folder-9");

    store.setActiveLabel("Werk/Klanten");
    // Choosing a label also switches to the Inbox view and clears the subfolder id.
    EXPECT_EQ(store.state().activeView, ViewName::Inbox);
    EXPECT_EQ(store.state().activeLabel, "Werk/Klanten");
    EXPECT_FALSE(store.state().outlookInboxSubfolderId);

    store.selectThread("t2");
    store.setActiveSplit("split-other");
    EXPECT_EQ(store.state().activeSplitId, "split-other");
    // Switching split clears both the active label and the selected thread.
    EXPECT_FALSE(store.state().activeLabel || store.state().selectedThreadId);
}

TEST_F(UiStoreTest, SelectingAThreadLeavesTheSearchBarFirst) {
    std::vector<std::string> calls;
    store.setLeaveSearchBar([&] {
        // The hook reads the state while it runs, so the entry shows whether the selection has
        // already changed.
        calls.push_back("leave, selected " + store.state().selectedThreadId.value_or("none"));
    });
    auto sub = store.subscribe([&](const UiState& s) {
        calls.push_back("notify " + s.selectedThreadId.value_or("none"));
    });
    store.selectThread("t1");
    store.selectThread(std::nullopt);
    // The hook runs once, for t1, before the selection changes and before subscribers hear of it.
    // Clearing the selection does not run the hook.
    EXPECT_EQ(calls, (Strings{"leave, selected none", "notify t1", "notify none"}));
}

TEST_F(UiStoreTest, OnlyOneStartupOverlayIsShownAndUpdatesNeedAnImport) {
    store.updateMailboxImport({"Mails ophalen", 40, std::string("12 mails")});
    // An update with no import open is ignored.
    EXPECT_FALSE(store.state().mailboxImport);

    store.openOauthHandoff("gmail");
    ASSERT_TRUE(store.state().oauthHandoff);
    store.openMailboxImport("gmail");
    EXPECT_FALSE(store.state().oauthHandoff);
    // Opening the import closes the OAuth handoff and starts at phase "Verbinding voorbereiden…"
    // with 8 percent and no stats.
    EXPECT_EQ(store.state().mailboxImport,
              (MailboxImport{"gmail", "Verbinding voorbereiden…", 8, std::nullopt}));

    store.updateMailboxImport({std::nullopt, 55, std::string("120 mails")});
    EXPECT_EQ(store.state().mailboxImport,
              (MailboxImport{"gmail", "Verbinding voorbereiden…", 55, "120 mails"}));
    // nullopt and an empty FieldEdit leave a field as it was; FieldEdit::clear() removes it.
    store.updateMailboxImport({"Bijna klaar", std::nullopt, {}});
    EXPECT_EQ(store.state().mailboxImport->phase, "Bijna klaar");
    EXPECT_EQ(store.state().mailboxImport->stats, "120 mails");
    store.updateMailboxImport({"Mislukt", 100, core::FieldEdit<std::string>::clear()});
    EXPECT_FALSE(store.state().mailboxImport->stats) << "a failure removes the stats line";
    store.closeMailboxImport();
    EXPECT_FALSE(store.state().mailboxImport);
}

TEST_F(UiStoreTest, ScheduleMailFlowOpensThePanelAndCancelKeepsItOpen) {
    store.openAgendaPanel("2026-12-20T00:00:00.000Z", "ev-1");
    store.openScheduleDestinationChoice("m0");
    store.startScheduleMail("m1");
    // With no date given, the panel opens on the clock's current instant as ISO text with
    // milliseconds. The earlier focus event and destination choice are cleared.
    EXPECT_EQ(store.state().agendaPanelDate, "2025-12-15T12:00:00.000Z") << "now, on the clock";
    EXPECT_FALSE(store.state().scheduleMailPreferredDateIso);
    EXPECT_FALSE(store.state().agendaPanelFocusEventId ||
                 store.state().scheduleDestinationChoiceMailId);

    store.startScheduleMail("m2", "2026-12-21T09:00:00.000Z");
    // A given date sets both the panel date and the preferred date.
    EXPECT_EQ(store.state().agendaPanelDate, "2026-12-21T09:00:00.000Z");
    EXPECT_EQ(store.state().scheduleMailPreferredDateIso, "2026-12-21T09:00:00.000Z");
    store.openScheduleDestinationChoice("m2");

    store.cancelScheduleMail();
    // Cancelling clears the mail id and the destination choice but leaves the panel open on its
    // date.
    EXPECT_EQ(store.state().agendaPanelDate, "2026-12-21T09:00:00.000Z");
    EXPECT_FALSE(store.state().scheduleMailFromId || store.state().scheduleDestinationChoiceMailId);

    store.startScheduleMail("m3");
    store.closeAgendaPanel();
    // Closing the panel clears its date, the pending mail and the preferred date together.
    EXPECT_FALSE(store.state().agendaPanelDate || store.state().scheduleMailFromId ||
                 store.state().scheduleMailPreferredDateIso);
}

TEST_F(UiStoreTest, ComposerAndInlineReplyFields) {
    ComposerInitial initial;
    initial.subject = "Re: offerte";
    initial.signatureOnSendOnly = true;
    store.openComposer("mail-1");
    // The initial fields are set after openComposer, and state keeps them equal to the given
    // struct.
    store.setComposerInitial(initial);
    EXPECT_EQ(store.state().composerInitial, initial);
    EXPECT_TRUE(store.state().composerOpen);
    EXPECT_EQ(store.state().composerReplyTo, "mail-1");
    store.closeComposer();
    EXPECT_FALSE(store.state().composerOpen || store.state().composerReplyTo ||
                 store.state().composerInitial);

    InlineReplyOptions options;
    options.mode = InlineReplyMode::Forward;
    options.anchorMailId = "m9";
    // An empty subject leaves the trigger's subject unset rather than empty.
    store.triggerInlineReply("t1", "", options);
    ASSERT_TRUE(store.state().inlineReplyTrigger);
    EXPECT_EQ(store.state().inlineReplyTrigger->threadId, "t1");
    EXPECT_EQ(store.state().inlineReplyTrigger->mode, InlineReplyMode::Forward);
    EXPECT_EQ(store.state().inlineReplyTrigger->anchorMailId, "m9");
    EXPECT_FALSE(store.state().inlineReplyTrigger->subject);
    store.clearInlineReplyTrigger();
    EXPECT_FALSE(store.state().inlineReplyTrigger);

    store.setInlineComposeOpen(true);
    store.toggleInlineComposeMailPeek();
    EXPECT_TRUE(store.state().inlineComposeMailPeek);
    store.setInlineComposeOpen(false);
    // Closing inline compose also ends the mail peek.
    EXPECT_FALSE(store.state().inlineComposeMailPeek) << "closing ends the peek";
}

TEST_F(UiStoreTest, TogglesAndSubscribersSeeOnlyRealChanges) {
    int notified = 0;
    auto sub = store.subscribe([&](const UiState&) { ++notified; });
    // Without an argument the palette flips; with true it is forced open, and a no-op change
    // notifies no one.
    store.toggleCommandPalette();
    store.toggleCommandPalette(true); // already open: nothing changes
    EXPECT_TRUE(store.state().commandPaletteOpen);
    EXPECT_EQ(notified, 1);
    store.toggleCommandPalette();
    EXPECT_FALSE(store.state().commandPaletteOpen);

    // Labels starts collapsed, so this toggle expands it.
    store.toggleSection(SidebarSection::Labels);
    store.toggleSection(SidebarSection::MoreNav);
    EXPECT_FALSE(store.state().collapsedSections.labels);
    EXPECT_TRUE(store.state().collapsedSections.moreNav);

    store.toggleCheatsheet();
    store.openReminderPopover("t5");
    EXPECT_TRUE(store.state().cheatsheetOpen && store.state().reminderPopoverOpen);
    store.closeReminderPopover();
    EXPECT_FALSE(store.state().reminderPopoverThreadId);
    notified = 0;
    // After the subscription handle is reset, changes reach no callback.
    sub.reset();
    store.openRoadmap();
    EXPECT_EQ(notified, 0);
}

TEST(ViewName, EveryViewRoundTripsThroughItsAddressText) {
    // viewNameText and parseViewName must invert each other for every entry of kAllViewNames.
    for (ViewName view : kAllViewNames)
        EXPECT_EQ(parseViewName(viewNameText(view)), view) << viewNameText(view);
    EXPECT_EQ(viewNameText(ViewName::AiCosts), "aikosten");
    // Parsing is exact and case-sensitive: "Inbox" and the empty string give nothing.
    EXPECT_FALSE(parseViewName("Inbox"));
    EXPECT_FALSE(parseViewName(""));
}

} // namespace
} // namespace parvel::frame
