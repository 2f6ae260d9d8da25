// The query cache on disk: saved at most once a second and at most 500 entries, restored only
// for the user it belongs to, wiped on sign-out and change of user, and a broken database file
// moved aside.
#include "mail/persisted_query_cache.hpp"

#include "core/profile.hpp"
#include "mail/records_json.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/mail/cache_fixture.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace parvel::mail::testing {
namespace {

class PersistedQueryCacheTest : public CacheFixture {
protected:
    // Gives the inbox three threads, so a loaded list has content worth saving.
    PersistedQueryCacheTest() { fake->folders["inbox"] = threadRun(3); }

    std::unique_ptr<core::LocalDatabase> openDatabase() {
        // Each call opens its own handle on the profile's database file, so reads see what is on
        // disk rather than the handle held by `persisted`.
        return core::LocalDatabase::open(profile, kQueryCacheDatabase);
    }
    // Returns nullopt when the key is absent, which tests read as "never saved" or "wiped";
    // malformed text makes parse throw.
    std::optional<nlohmann::json> stored() {
        auto reader = openDatabase();
        auto text = reader->store(kQueryCacheStore).get(kQueryCacheKey);
        if (!text)
            return std::nullopt;
        return nlohmann::json::parse(*text);
    }
    // A second run in the same profile: its own cache over the same provider.
    struct NextRun {
        // Members are initialised in declaration order: the cache, then the database handle, then
        // the persisted cache that needs both; the second run shares the fixture's clock, selector
        // and accounts.
        explicit NextRun(PersistedQueryCacheTest& t)
            : cache(t.clock, t.selector, t.accounts), db(t.openDatabase()),
              persisted(cache, db.get()) {}
        ThreadCache cache;
        std::unique_ptr<core::LocalDatabase> db;
        PersistedQueryCache persisted;
    };

    // Declaration order matters here too: the profile needs the folder, the database needs the
    // profile, and `persisted` needs the database.
    testsupport::TemporaryFolder folder;
    core::Profile profile = core::Profile::open(folder.path());
    std::unique_ptr<core::LocalDatabase> database = openDatabase();
    PersistedQueryCache persisted{cache, database.get()};
};

TEST_F(PersistedQueryCacheTest, SavesOneSecondAfterAChangeAndNotAgainWhileOneIsPending) {
    persisted.setUser("Ana@Example.org");
    ThreadListObserver list(cache, {});
    advance(10);
    EXPECT_FALSE(stored());
    advance(500);
    // The save lands at 1,000 ms, one second after the observer started at 0 ms; this removal at
    // 510 ms does not push it back, yet its result is included, leaving two of the three threads.
    cache.removeThreadFromLists(cache.activeAccountId(), "t0");
    advance(489);
    EXPECT_FALSE(stored());
    advance(1);
    const auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["version"], 4);
    EXPECT_EQ((*saved)["owner"], "ana@example.org");
    EXPECT_EQ((*saved)["ts"], core::epochMillis(clock.now()));
    ASSERT_EQ((*saved)["entries"].size(), 1u);
    // Each entry is a pair [key, value], with the key stored as the parsed JSON of its
    // description.
    EXPECT_EQ((*saved)["entries"][0][0], nlohmann::json::parse(describeKey(list.key())));
    EXPECT_EQ((*saved)["entries"][0][1]["pages"][0].size(), 2u);
}

TEST_F(PersistedQueryCacheTest, KeepsAtMost500SucceededEntriesInCacheOrder) {
    persisted.setUser("ana@example.org");
    for (int i = 0; i < 520; ++i)
        cache.setData(mailKey("m" + std::to_string(i)), Mail{}, clock.now());
    // A failed query is left out, so only the 520 successful mail entries compete for the 500
    // places.
    cache.ensureThread("missing"); // fails: not saved
    advance(1'000);
    const auto entries = (*stored())["entries"];
    ASSERT_EQ(entries.size(), 500u);
    // The first 500 in cache order survive, m0 to m499, and m500 to m519 are dropped.
    EXPECT_EQ(entries[0][0][1], "m0");
    EXPECT_EQ(entries[499][0][1], "m499");
}

TEST_F(PersistedQueryCacheTest, ANextRunShowsTheListBeforeTheNetworkAnswersForTheSameUser) {
    persisted.setUser("ana@example.org");
    {
        ThreadListObserver list(cache, {});
        advance(10);
    }
    persisted.flush();
    // With 5,000 ms latency, the next run's fetch is still pending when the view is read, so the
    // ids shown come from disk.
    fake->latency = core::Millis{5'000};
    advance(6'000);

    NextRun next(*this);
    next.persisted.load();
    EXPECT_EQ(next.cache.size(), 0u); // nothing until the user is known
    next.persisted.setUser("ana@example.org");
    ThreadListObserver list(next.cache, {});
    const auto view = list.read();
    EXPECT_EQ(ids(view), (std::vector<std::string>{"t0", "t1", "t2"}));
    EXPECT_TRUE(view.fetching); // restored data is old: it refetches, and shows meanwhile
}

TEST_F(PersistedQueryCacheTest, AnotherUserNeverSeesTheCacheAndItIsWiped) {
    persisted.setUser("ana@example.org");
    cache.setData(mailKey("m1"), Mail{}, clock.now());
    persisted.flush();

    NextRun next(*this);
    next.persisted.load();
    // An owner mismatch restores nothing and also deletes the stored value.
    next.persisted.setUser("bob@example.org");
    EXPECT_EQ(next.cache.entry(mailKey("m1")), nullptr);
    EXPECT_FALSE(stored());
}

TEST_F(PersistedQueryCacheTest, SignOutAndAChangeOfUserClearDiskAndMemory) {
    persisted.setUser("ana@example.org");
    cache.setData(mailKey("m1"), Mail{}, clock.now());
    persisted.flush();
    ASSERT_TRUE(stored());
    persisted.setUser(std::nullopt);
    EXPECT_FALSE(stored());
    EXPECT_EQ(cache.entry(mailKey("m1")), nullptr);
    // With nobody signed in, no save fires even after the one-second delay has passed.
    advance(2'000); // nothing is saved while nobody is signed in
    EXPECT_FALSE(stored());

    persisted.setUser("bob@example.org");
    cache.setData(mailKey("m2"), Mail{}, clock.now());
    persisted.flush();
    // Switching directly from one user to another wipes disk and memory just as signing out does.
    persisted.setUser("carla@example.org");
    EXPECT_EQ(cache.entry(mailKey("m2")), nullptr);
    EXPECT_FALSE(stored());
}

TEST_F(PersistedQueryCacheTest, AStoredCacheOlderThan14DaysOrOfAnotherVersionIsIgnored) {
    struct Case {
        long long ageMs;
        int version;
        bool restored;
    } cases[] = {
        {14LL * 24 * 3600 * 1000, 4, true}, {15LL * 24 * 3600 * 1000, 4, false}, {1'000, 3, false}};
    for (const auto& c : cases) {
        nlohmann::json entry =
            nlohmann::json::array({nlohmann::json::array({"mail", "m1"}), nlohmann::json(Mail{})});
        nlohmann::json text{{"ts", core::epochMillis(clock.now()) - c.ageMs},
                            {"version", c.version},
                            {"owner", "ana@example.org"},
                            {"entries", nlohmann::json::array({entry})}};
        // Written through a fresh handle; each case overwrites the same key before its run loads.
        openDatabase()->store(kQueryCacheStore).put(kQueryCacheKey, text.dump());
        NextRun next(*this);
        next.persisted.load();
        next.persisted.setUser("ana@example.org");
        EXPECT_EQ(next.cache.entry(mailKey("m1")) != nullptr, c.restored) << c.ageMs;
    }
}

TEST_F(PersistedQueryCacheTest, ABrokenDatabaseFileIsMovedAsideAndTheRunStartsEmpty) {
    // Closes the fixture's handle before the file is replaced underneath it.
    database.reset();
    const auto file = profile.fileFor(core::LocalDatabase::fileNameFor(kQueryCacheDatabase));
    std::filesystem::remove(file);
    std::ofstream(file) << "dit is geen database, maar wel een bestand van 64 tekens lang...";
    NextRun next(*this);
    next.persisted.load();
    next.persisted.setUser("ana@example.org");
    EXPECT_EQ(next.cache.size(), 0u);
    bool movedAside = false;
    for (const auto& f : std::filesystem::directory_iterator(folder.path()))
        movedAside |= f.path().filename().string().find(".beschadigd-") != std::string::npos;
    EXPECT_TRUE(movedAside);
    next.cache.setData(mailKey("m1"), Mail{}, clock.now());
    next.persisted.flush();
    EXPECT_TRUE(stored()); // and the fresh database works
}

TEST_F(PersistedQueryCacheTest, AnUnreadableStoredValueIsDroppedNotFatal) {
    // Truncated JSON: the load must drop it and remove the key rather than throw.
    openDatabase()->store(kQueryCacheStore).put(kQueryCacheKey, "{\"ts\": 1, \"entries\": [");
    NextRun next(*this);
    next.persisted.load();
    next.persisted.setUser("ana@example.org");
    EXPECT_EQ(next.cache.size(), 0u);
    EXPECT_FALSE(stored());
}

} // namespace
} // namespace parvel::mail::testing
