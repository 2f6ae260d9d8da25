/*
 * Checks InboxStore's persistence under the "parvel-inbox" key, how it copes with stored JSON of
 * the wrong shape, and how the selection keeps bulk mode in step with it. A last test checks the
 * UndoStack's cap. Persistence is tested by building a second store over the same
 * MemoryKeyValueStore and reading back what the first one left there.
 */
#include "views/inbox_store.hpp"

#include "core/key_value_store.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/undo_stack.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::views;

TEST(InboxStore, PersistsOnlyItsLastingFields) {
    core::MemoryKeyValueStore storage;
    core::ManualScheduler clock;
    {
        // The inner scope ends this store before the storage is read and a second store is built
        // over it.
        InboxStore store(&storage, clock);
        int notified = 0;
        auto sub = store.subscribe([&] { ++notified; });
        store.pinThread("t1");
        store.pinThread("t1"); // already pinned: no change, no notice
        store.toggleHideRead();
        store.toggleSelect("t2");
        store.markRemovingThread("t3");
        const auto saved = store.saveSearch("Klanten", "from:klant");
        // Five notices, one each for the first pin, the hide-read toggle, the selection, the
        // removal mark and the saved search; the repeated pin adds none.
        EXPECT_EQ(notified, 5);
        EXPECT_TRUE(
            saved.id.starts_with("ss-" + std::to_string(core::epochMillis(clock.now())) + "-"));
        // This is "ss-", 13 digits of epoch milliseconds, a dash and a 4-character suffix, 21
        // characters in all.
        EXPECT_EQ(saved.id.size(), 3 + 13 + 1 + 4);
        // A new saved search gets the default colour.
        EXPECT_EQ(saved.color, "#14b8a6");
    }
    const auto stored = nlohmann::json::parse(*storage.get("parvel-inbox"));
    EXPECT_EQ(stored["version"], 1);
    // Selection and removal marks are transient, so they are not written.
    EXPECT_FALSE(stored["state"].contains("selectedThreadIds"));
    EXPECT_FALSE(stored["state"].contains("removingThreadIds"));

    // Lasting fields come back; transient ones start empty, so bulkMode is false.
    InboxStore again(&storage, clock);
    EXPECT_EQ(again.state().pinnedThreadIds, std::vector<std::string>{"t1"});
    EXPECT_TRUE(again.state().hideRead);
    EXPECT_FALSE(again.state().bundleNewsletters);
    EXPECT_TRUE(again.state().selectedThreadIds.empty());
    EXPECT_FALSE(again.state().bulkMode);
    ASSERT_EQ(again.state().savedSearches.size(), 1u);
    EXPECT_EQ(again.state().savedSearches[0].query, "from:klant");
}

// Bad entries are dropped rather than failing the load. The number 3 and the second "a" go, a
// string hideRead counts as false, and a saved search without an id is skipped. A missing colour
// is filled with the default.
TEST(InboxStore, ToleratesAStoredStateOfTheWrongShape) {
    core::MemoryKeyValueStore storage;
    core::ManualScheduler clock;
    storage.set("parvel-inbox",
                R"({"version":1,"state":{"pinnedThreadIds":["a",3,"a"],"hideRead":"ja",)"
                R"("savedSearches":[{"name":"zonder id"},{"id":"ss-1","query":"q"}]}})");
    InboxStore store(&storage, clock);
    EXPECT_EQ(store.state().pinnedThreadIds, std::vector<std::string>{"a"});
    EXPECT_FALSE(store.state().hideRead);
    ASSERT_EQ(store.state().savedSearches.size(), 1u);
    EXPECT_EQ(store.state().savedSearches[0].color, "#14b8a6");
}

TEST(InboxStore, SelectionKeepsBulkModeInStep) {
    core::ManualScheduler clock;
    // With null storage the store still works; it just persists nothing.
    InboxStore store(nullptr, clock);
    store.toggleSelect("a");
    store.toggleSelect("b");
    EXPECT_TRUE(store.state().bulkMode);
    store.toggleSelect("a");
    EXPECT_EQ(store.state().selectedThreadIds, std::vector<std::string>{"b"});
    store.removeFromSelection("b");
    EXPECT_FALSE(store.state().bulkMode);
    // Selecting all of an empty list leaves bulk mode off, because bulkMode follows whether the
    // selection is non-empty.
    store.selectAllThreadIds({});
    EXPECT_FALSE(store.state().bulkMode);
    store.selectAllThreadIds({"x", "y"});
    EXPECT_TRUE(store.state().bulkMode);
    store.clearSelection();
    EXPECT_FALSE(store.state().bulkMode);
    EXPECT_TRUE(store.state().selectedThreadIds.empty());
}

// Pushing seven entries keeps the newest five, e3 to e7. takeNewest returns e7, and taking the
// evicted e1 finds nothing.
TEST(UndoStack, KeepsOnlyTheLastFive) {
    mail::UndoStack undo;
    for (int i = 1; i <= 7; ++i)
        undo.push({"e" + std::to_string(i), "", {}, {}});
    ASSERT_EQ(undo.entries().size(), 5u);
    EXPECT_EQ(undo.entries().front().id, "e3");
    EXPECT_EQ(undo.takeNewest()->id, "e7");
    EXPECT_FALSE(undo.take("e1"));
}
