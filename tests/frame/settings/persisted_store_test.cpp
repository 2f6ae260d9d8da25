/*
 * Tests PersistedStore, which keeps a state object in a key-value entry as an envelope of state
 * and version. Loading sorts an entry into missing, unreadable, current, migrated, newer or
 * without migration. It runs the migration only for an older version and merges the result over
 * the initial state one top-level key at a time. Saving writes the envelope, and with no storage
 * it only warns.
 */
#include "frame/settings/persisted_store.hpp"

#include "log_capture.hpp"

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

using nlohmann::json;

// Two top-level keys with a nested filter, so a case can show that a stored filter replaces this
// one whole and x is lost.
const json kInitial = {{"items", json::array({"a"})}, {"filter", {{"mode", "all"}, {"x", 1}}}};

struct LoadCase {
    const char* what;
    std::optional<std::string> entry;
    LoadOutcome outcome;
    json expectedState;
    std::optional<int> migratedFrom; // the version the migration must see, when it must run
};

class PersistedStoreLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PersistedStoreLoad, ReadsChecksMigratesAndMerges) {
    const LoadCase& c = GetParam();
    core::MemoryKeyValueStore storage;
    if (c.entry)
        storage.set("parvel-demo", *c.entry);
    std::optional<int> sawVersion;
    // Version 3, with a migration that records the version it was given and appends a marker item,
    // so its effect shows in the state.
    PersistedStore store(&storage, {"parvel-demo", 3, [&](json state, int from) {
                                        sawVersion = from;
                                        state["items"].push_back("migrated");
                                        return state;
                                    }});
    testing::LogCapture log;

    LoadedState loaded = store.load(kInitial);

    EXPECT_EQ(loaded.outcome, c.outcome);
    EXPECT_EQ(loaded.state, c.expectedState);
    EXPECT_EQ(sawVersion, c.migratedFrom);
    // Only a migrated entry asks to be written back.
    EXPECT_EQ(loaded.needsWriteBack(), c.outcome == LoadOutcome::Migrated);
    // Loading never writes; the store decides after decoding.
    EXPECT_EQ(storage.get("parvel-demo"), c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PersistedStoreLoad,
    ::testing::Values(
        LoadCase{"missing", std::nullopt, LoadOutcome::Missing, kInitial, std::nullopt},
        LoadCase{"not JSON", "{state:", LoadOutcome::Unreadable, kInitial, std::nullopt},
        LoadCase{"a list", "[1,2]", LoadOutcome::Unreadable, kInitial, std::nullopt},
        LoadCase{"no state", R"({"version":3})", LoadOutcome::Unreadable, kInitial, std::nullopt},
        LoadCase{"state is text", R"({"state":"x","version":3})", LoadOutcome::Unreadable, kInitial,
                 std::nullopt},
        LoadCase{"version as text", R"({"state":{},"version":"3"})", LoadOutcome::Unreadable,
                 kInitial, std::nullopt},
        LoadCase{"fractional version", R"({"state":{},"version":2.5})", LoadOutcome::Unreadable,
                 kInitial, std::nullopt},
        // A stored record replaces the initial one as a whole: the merge is shallow.
        LoadCase{
            "current", R"({"state":{"filter":{"mode":"unread"},"extra":true},"version":3})",
            LoadOutcome::Current,
            json{{"items", json::array({"a"})}, {"filter", {{"mode", "unread"}}}, {"extra", true}},
            std::nullopt},
        LoadCase{"older", R"({"state":{"items":["b"]},"version":1})", LoadOutcome::Migrated,
                 json{{"items", json::array({"b", "migrated"})},
                      {"filter", {{"mode", "all"}, {"x", 1}}}},
                 1},
        LoadCase{"newer: used as it is, never migrated", R"({"state":{"items":["c"]},"version":9})",
                 LoadOutcome::NewerVersion,
                 json{{"items", json::array({"c"})}, {"filter", {{"mode", "all"}, {"x", 1}}}},
                 std::nullopt}),
    [](const auto& p) {
        // gtest accepts only letters, digits and underscores in parameter names, so the case text
        // is cut down to its letters and digits.
        std::string name;
        for (char ch : std::string(p.param.what))
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
        return name;
    });

TEST(PersistedStore, OtherVersionsWithoutMigrationOrWithAFailingOneKeepTheInitialState) {
    core::MemoryKeyValueStore storage;
    storage.set("parvel-demo", R"({"state":{"items":["old"]},"version":1})");
    testing::LogCapture log;

    // With no migration, a stored version 1 against version 2 gives NoMigration and the initial
    // state, and the load logs it.
    PersistedStore withoutMigration(&storage, {"parvel-demo", 2, {}});
    EXPECT_EQ(withoutMigration.load(kInitial).outcome, LoadOutcome::NoMigration);
    EXPECT_EQ(withoutMigration.load(kInitial).state, kInitial);
    EXPECT_TRUE(log.mentions("kan niet worden gemigreerd")) << log.all();

    // A migration that throws makes the entry unreadable instead of ending the load.
    PersistedStore failing(&storage, {"parvel-demo", 2, [](json state, int) {
                                          return state.at("missing"); // throws
                                      }});
    EXPECT_EQ(failing.load(kInitial).outcome, LoadOutcome::Unreadable);
    EXPECT_EQ(failing.load(kInitial).state, kInitial);
}

TEST(PersistedStore, SaveWritesTheEnvelopeAndWorksInMemoryWithoutStorage) {
    core::MemoryKeyValueStore storage;
    PersistedStore store(&storage, {"parvel-demo", 4, {}});
    store.save(json{{"items", json::array({"x"})}, {"naam", "caf\xc3\xa9"}});
    EXPECT_EQ(json::parse(*storage.get("parvel-demo")),
              (json{{"state", {{"items", {"x"}}, {"naam", "caf\xc3\xa9"}}}, {"version", 4}}));
    EXPECT_EQ(store.load(json::object()).outcome, LoadOutcome::Current);

    // Invalid UTF-8 in a field must not stop the save.
    store.save(json{{"naam", std::string("bad\xff")}});
    // Even with a byte that is not valid UTF-8, the stored text still parses as JSON.
    EXPECT_TRUE(json::accept(*storage.get("parvel-demo")));

    testing::LogCapture log;
    // With no storage, load reports Missing, and each save logs one warning instead of writing.
    PersistedStore memoryOnly(nullptr, {"parvel-demo", 1, {}});
    EXPECT_EQ(memoryOnly.load(kInitial).outcome, LoadOutcome::Missing);
    memoryOnly.save(kInitial);
    memoryOnly.save(kInitial);
    EXPECT_EQ(log.lines.size(), 2u) << "a warning on each change";
}

} // namespace
} // namespace parvel::frame
