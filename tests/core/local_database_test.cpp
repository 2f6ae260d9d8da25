/*
 * Checks LocalDatabase and its ObjectStore: named stores inside one database file per database
 * name in a profile folder, holding arbitrary bytes, listing keys in byte order, surviving
 * reopening, and rejecting names that are not plain file names. Each test builds a Profile or a
 * file path in a TemporaryFolder, opens a LocalDatabase on it, takes stores by name and checks the
 * WriteResult values and what reads back. Failures are injected from outside: a trigger added
 * through a separate sqlite connection, and a folder sitting where the file should be.
 */
#include "core/local_database.hpp"

#include "core/profile.hpp"
#include "storage_test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

using namespace parvel::core;
using namespace parvel::testsupport;
using namespace std::string_literals;

namespace {

// Opens a second sqlite connection to the same file and runs sql there, so a test can change the
// schema under a LocalDatabase that is still open; gtest's fatal ASSERT macros need a void
// function and on failure return from this helper only.
void execOn(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Bytes an attachment can hold: NULs, high bytes, a PNG signature.
std::string binaryAttachment() {
    // The s suffix makes a std::string of the literal's full length; without it the embedded NULs
    // would end the string early.
    std::string bytes = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
    // i * 7 % 256 visits every byte value because 7 and 256 share no factor; for i = 37 it gives
    // 259 % 256 = 3.
    for (int i = 0; i < 70'000; ++i)
        bytes.push_back(static_cast<char>(i * 7 % 256));
    return bytes;
}

} // namespace

TEST(LocalDatabase, ObjectStoresKeepSeparateBinaryEntriesInKeyOrder) {
    TemporaryFolder temp;
    const Profile profile = Profile::open(temp.path());
    LocalDatabase database(profile, "parvel-compose-attachments-v1");
    ObjectStore drafts = database.store("byDraft");
    ObjectStore other = database.store("ander");

    const std::string attachment = binaryAttachment();
    EXPECT_EQ(drafts.put("draft-2", attachment), WriteResult::Written);
    EXPECT_EQ(drafts.put("draft-10", "tien"), WriteResult::Written);
    EXPECT_EQ(drafts.put("Draft-1", ""), WriteResult::Written);
    // "\0"s is a one-byte value holding a single NUL, not an empty string.
    EXPECT_EQ(drafts.put("draft-é", "\0"s), WriteResult::Written);
    EXPECT_EQ(other.put("draft-2", "niet dezelfde"), WriteResult::Written);

    EXPECT_EQ(drafts.get("draft-2"), attachment);
    EXPECT_EQ(drafts.get("Draft-1"), "") << "an empty value is present, not absent";
    EXPECT_EQ(drafts.get("draft-é"), "\0"s);
    EXPECT_EQ(drafts.get("draft-3"), std::nullopt);
    EXPECT_EQ(other.get("draft-2"), "niet dezelfde");
    // Byte order: capitals before lower case, "10" before "2", UTF-8 after ASCII.
    const std::vector<std::string> order = {"Draft-1", "draft-10", "draft-2", "draft-é"};
    EXPECT_EQ(drafts.keys(), order);
    EXPECT_EQ(drafts.count(), 4u);
    const auto all = drafts.getAll();
    ASSERT_EQ(all.size(), 4u);
    // getAll returns pairs in the same key order as keys(), so index 2 is draft-2 with the full
    // binary value.
    EXPECT_EQ(all[2].first, "draft-2");
    EXPECT_EQ(all[2].second, attachment);

    EXPECT_EQ(drafts.put("draft-10", "vervangen"), WriteResult::Written);
    EXPECT_EQ(drafts.get("draft-10"), "vervangen");
    EXPECT_EQ(drafts.remove("draft-10"), WriteResult::Written);
    EXPECT_EQ(drafts.remove("bestond-nooit"), WriteResult::Written);
    EXPECT_EQ(drafts.count(), 3u);
    EXPECT_EQ(drafts.clear(), WriteResult::Written);
    EXPECT_EQ(drafts.count(), 0u);
    EXPECT_TRUE(drafts.keys().empty());
    EXPECT_EQ(other.count(), 1u) << "clearing one store leaves the others";
    // byDraft is still listed after clear, and the names come back sorted.
    EXPECT_EQ(database.storeNames(), (std::vector<std::string>{"ander", "byDraft"}));
}

TEST(LocalDatabase, KeepsItsStoresAndDataAcrossReopening) {
    TemporaryFolder temp;
    const Profile profile = Profile::open(temp.path());
    {
        // The inner block closes both databases before the reopening below, so these reads come
        // from the file.
        auto cache = LocalDatabase::open(profile, "parvel-cache");
        cache->store("rq").put("queries", R"({"ts":1,"version":4,"entries":[]})");
        LocalDatabase(profile, "parvel-compose-attachments-v1").store("byDraft").put("d1", "x");
    }
    auto cache = LocalDatabase::open(profile, "parvel-cache");
    // Only rq is listed: the byDraft store written through the other database name does not appear
    // here.
    EXPECT_EQ(cache->storeNames(), std::vector<std::string>{"rq"});
    EXPECT_EQ(cache->store("rq").get("queries"), R"({"ts":1,"version":4,"entries":[]})");
    EXPECT_EQ(cache->store("byDraft").count(), 0u) << "each database name is its own file";
    // The file name is database-, then the database name, then .sqlite3, placed directly in the
    // profile folder.
    EXPECT_TRUE(std::filesystem::exists(temp / "database-parvel-cache.sqlite3"));
}

TEST(LocalDatabase, RefusesNamesThatAreNotPlainFileNames) {
    TemporaryFolder temp;
    // The profile is a subfolder, so the check at the end can see that nothing else appeared
    // beside it.
    const Profile profile = Profile::open(temp / "profiel");
    using namespace std::string_view_literals;
    // Refused: empty and dot names, path separators, absolute paths, an embedded NUL kept by the
    // sv literal, a leading dot, a space, a backslash, a control character and a non-ASCII letter.
    const std::string_view refused[] = {
        ""sv,           "."sv,      ".."sv,     "../parvel-cache"sv,
        "sub/db"sv,     "/tmp/x"sv, "a\0b"sv,   ".verborgen"sv,
        "met spatie"sv, "a\\b"sv,   "naam\n"sv, "café"sv,
    };
    for (std::string_view name : refused) {
        EXPECT_THROW(LocalDatabase(profile, name), std::invalid_argument) << name;
    }
    // The limit is 100 characters: 101 is refused and exactly 100 is accepted.
    EXPECT_THROW(LocalDatabase(profile, std::string(101, 'a')), std::invalid_argument);
    EXPECT_NO_THROW(LocalDatabase(profile, std::string(100, 'a')));
    EXPECT_NO_THROW(LocalDatabase(profile, "parvel-compose-attachments-v1.2_x"));
    // Nothing was created outside the profile folder.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().filename(), "profiel");
}

TEST(LocalDatabase, ATransactionLandsWholeOrNotAtAll) {
    TemporaryFolder temp;
    const auto file = temp / "db.sqlite3";
    LocalDatabase database(file);
    ObjectStore store = database.store("byDraft");
    store.put("bestaand", "oud");

    // All three writes commit together, so afterwards only a and b remain and bestaand is gone.
    EXPECT_EQ(database.transaction([&] {
        store.put("a", "1");
        store.put("b", "2");
        database.transaction([&] { store.remove("bestaand"); }); // joins the outer one
    }),
              WriteResult::Written);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b"}));

    // A write the database refuses (as a full disk would) undoes the whole transaction.
    execOn(file, "CREATE TRIGGER weiger BEFORE INSERT ON records WHEN NEW.key = 'kapot' "
                 "BEGIN SELECT RAISE(ABORT, 'geweigerd door test'); END");
    LogCapture log;
    // The trigger aborts only the insert of kapot; that put reports Failed, the whole transaction
    // then reports Failed, so c is not kept and a is not removed.
    EXPECT_EQ(database.transaction([&] {
        store.put("c", "3");
        EXPECT_EQ(store.put("kapot", "x"), WriteResult::Failed);
        store.remove("a");
    }),
              WriteResult::Failed);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(log.contains("\"kapot\""));

    // An exception in the body rolls back and reaches the caller.
    EXPECT_THROW(database.transaction([&] {
        store.put("d", "4");
        throw std::runtime_error("afgebroken");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.get("d"), std::nullopt);
    EXPECT_EQ(store.put("e", "5"), WriteResult::Written) << "the database is usable afterwards";
}

TEST(LocalDatabase, WithoutItsFileWritesSayTheyStayInMemory) {
    TemporaryFolder temp;
    std::filesystem::create_directory(temp / "map-in-de-weg");
    LogCapture log;
    // A folder sits where the file should be, so it cannot be opened as a database.
    LocalDatabase database(temp / "map-in-de-weg");
    EXPECT_EQ(database.mode(), StorageMode::MemoryOnly);
    ObjectStore store = database.store("rq");
    // The write is accepted but reported as InMemoryOnly, and the value still reads back from this
    // instance.
    EXPECT_EQ(store.put("queries", "{}"), WriteResult::InMemoryOnly);
    EXPECT_EQ(store.get("queries"), "{}");
    EXPECT_TRUE(log.contains("alleen in het geheugen"));
}
