/*
 * Checks SqliteKeyValueStore against real files and processes: set, get, remove and keys;
 * persistence and sharing between two open stores; mode 0600 on the database and its -wal and -shm
 * files; damaged files moved aside on open; and damage, refused writes and read-only files met
 * without throwing. It also covers the memory fallback when the file cannot be reached, waiting on
 * another process's write lock, and a writer killed with SIGKILL. Helpers open raw sqlite3
 * connections or fork children so the store meets a second writer. Outcomes are read from return
 * values, mode(), files left in the folder and LogCapture lines.
 */
#include "core/sqlite_key_value_store.hpp"

#include "core/local_database.hpp"
#include "core/profile.hpp"
#include "storage_test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace parvel::core;
using namespace parvel::testsupport;
using namespace std::string_literals;

namespace {

// Runs one statement on the file through a connection of its own, as another process would.
std::string querySingle(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // The result is <error> when opening, preparing or stepping fails, empty when the statement
    // yields no row, as CREATE TRIGGER does, and otherwise the first column of the first row.
    std::string result = "<error>";
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW)
                result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            else if (rc == SQLITE_DONE)
                result = "";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& dir,
                                                     const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix))
            out.push_back(entry.path());
    // directory_iterator order is unspecified, so sorting keeps the result deterministic.
    std::sort(out.begin(), out.end());
    return out;
}

std::string keyFor(std::uint32_t i) {
    return "sleutel-" + std::to_string(i);
}

// Values of different sizes, so writes fill and split pages and now and then cross a checkpoint.
std::string valueFor(std::uint32_t i) {
    std::string value = "waarde " + std::to_string(i) + ":";
    // For i = 100: 100 + 3700 % 3000 = 800 copies of 'a' + 100 % 26, which is 'w', after the text
    // waarde 100:.
    value.append(100 + (i * 37) % 3000, static_cast<char>('a' + i % 26));
    return value;
}

} // namespace

TEST(SqliteKeyValueStore, SetsGetsRemovesAndListsKeysInTextOrder) {
    TemporaryFolder temp;
    SqliteKeyValueStore store(temp / "kv.sqlite3");
    EXPECT_EQ(store.mode(), StorageMode::OnDisk);

    // Beyond the commented cases, keys use -, _, : and . separators, one starts with a capital,
    // and one value is 1 MiB.
    const std::pair<std::string, std::string> entries[] = {
        {"parvel-settings", R"({"state":{},"version":17})"},
        {"parvel_session_token", "tok-123"},
        {"parvel:recentSearches", "[]"},
        {"leeg", ""},                                      // empty value stays empty, not absent
        {"binair", "a\0b\xff\xfe"s},                       // bytes come back as they went in
        {"parvel.appointmentCard.m-ë", "gepland ✓ — één"}, // multi-byte UTF-8 in key and value
        {"Hoofdletter", "sorteert voor kleine letters"},
        {"groot", std::string(1 << 20, 'x')},
    };
    for (const auto& [key, value] : entries)
        store.set(key, value);
    for (const auto& [key, value] : entries)
        EXPECT_EQ(store.get(key), value) << key;

    std::vector<std::string> expected;
    for (const auto& [key, value] : entries)
        expected.push_back(key);
    std::sort(expected.begin(), expected.end());
    // keys() must equal std::sort of the keys, which is byte order, so Hoofdletter comes first.
    EXPECT_EQ(store.keys(), expected);

    store.set("leeg", "nu gevuld");
    EXPECT_EQ(store.get("leeg"), "nu gevuld");
    store.remove("groot");
    store.remove("bestond-nooit");
    EXPECT_EQ(store.get("groot"), std::nullopt);
    EXPECT_EQ(store.get("bestond-nooit"), std::nullopt);
    EXPECT_EQ(store.keys().size(), expected.size() - 1);
}

TEST(SqliteKeyValueStore, KeepsItsDataAcrossReopeningAndAnotherConnection) {
    TemporaryFolder temp;
    const Profile profile = Profile::open(temp / "profiel");
    {
        // Constructed from a Profile, the store picks its own file inside the profile folder.
        SqliteKeyValueStore store(profile);
        store.set("parvel-drafts-v1", "[1,2,3]");
        store.set("weg", "x");
        store.remove("weg");
    }
    SqliteKeyValueStore first(profile);
    SqliteKeyValueStore second(profile); // a second window of the same profile
    EXPECT_EQ(first.get("parvel-drafts-v1"), "[1,2,3]");
    EXPECT_EQ(first.get("weg"), std::nullopt);
    second.set("parvel-inbox", "{}");
    // A write through second is seen by first at once, so get reads the file rather than a copy
    // taken earlier.
    EXPECT_EQ(first.get("parvel-inbox"), "{}");
}

TEST(SqliteKeyValueStore, CreatesItsFilesReadableByTheUserOnly) {
    TemporaryFolder temp;
    // With umask 022 a plain file would be created 0644, so the 0600 checks show the modes are set
    // explicitly.
    const mode_t previous = ::umask(022);
    const Profile profile = Profile::open(temp / "profiel");
    const auto kvFile = profile.fileFor(SqliteKeyValueStore::kFileName);
    const auto dbFile = profile.fileFor(LocalDatabase::fileNameFor("parvel-cache"));
    {
        SqliteKeyValueStore store(profile);
        LocalDatabase database(profile, "parvel-cache");
        store.set("a", "b");
        database.store("rq").put("queries", "{}");
        // While open, the journal files exist; they must not be readable by others either.
        for (const auto& file : {kvFile, dbFile}) {
            // The empty suffix is the database file itself; -wal and -shm are the files beside it.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                const std::filesystem::path path = file.string() + suffix;
                EXPECT_EQ(modeOf(path), 0600u) << path;
            }
        }
    }
    // A file of ours that an older build left readable for others is tightened.
    ::chmod(kvFile.c_str(), 0644);
    { SqliteKeyValueStore reopened(profile); }
    EXPECT_EQ(modeOf(kvFile), 0600u);
    ::umask(previous);
}

TEST(SqliteKeyValueStore, KeepsADamagedFileAsideAndStartsFresh) {
    // A valid file is produced by a real store and kept only as its bytes.
    std::string validDatabase;
    {
        TemporaryFolder temp;
        {
            SqliteKeyValueStore store(temp / "kv.sqlite3");
            store.set("parvel-settings", "{}");
        }
        validDatabase = readFile(temp / "kv.sqlite3");
    }
    std::string brokenSchema = validDatabase;
    // Bytes 100 to 199 lie just past SQLite's 100-byte file header, so the header still reads as
    // valid while the first page's content does not.
    std::fill(brokenSchema.begin() + 100, brokenSchema.begin() + 200, '\xA5');

    const std::pair<const char*, std::string> cases[] = {
        {"text, not a database", "dit is geen database\n"},
        {"header magic followed by rubbish", "SQLite format 3\0"s + std::string(2048, '\x7f')},
        {"database whose schema page is smashed", brokenSchema},
    };
    for (const auto& [label, bytes] : cases) {
        TemporaryFolder temp;
        const auto file = temp / "kv.sqlite3";
        writeFile(file, bytes);
        LogCapture log;
        SqliteKeyValueStore store(file);

        // Recovery yields a fresh file on disk, not a fallback to memory.
        EXPECT_EQ(store.mode(), StorageMode::OnDisk) << label;
        EXPECT_TRUE(store.keys().empty()) << label;
        store.set("nieuw", "werkt");
        EXPECT_EQ(store.get("nieuw"), "werkt") << label;
        EXPECT_TRUE(log.contains("beschadigd")) << label;

        // Exactly one copy is set aside under a name starting kv.sqlite3.beschadigd-, with its
        // bytes unchanged.
        const auto aside = filesStartingWith(temp.path(), "kv.sqlite3.beschadigd-");
        ASSERT_EQ(aside.size(), 1u) << label;
        EXPECT_EQ(readFile(aside[0]), bytes) << label << ": the damaged file is kept as it was";
    }
}

TEST(SqliteKeyValueStore, DamageInsideTheFileNeverThrowsNorDeletesIt) {
    TemporaryFolder temp;
    const auto file = temp / "kv.sqlite3";
    {
        SqliteKeyValueStore store(file);
        // 300 entries with values of up to about 3100 bytes make the file well over 40000 bytes,
        // as the assertion below requires.
        for (std::uint32_t i = 0; i < 300; ++i)
            store.set(keyFor(i), valueFor(i));
    }
    std::string bytes = readFile(file);
    ASSERT_GT(bytes.size(), 40000u);
    // Page 1 (the schema) stays intact; the data pages behind it are overwritten.
    std::fill(bytes.begin() + 8192, bytes.begin() + 40000, '\x5a');
    writeFile(file, bytes);

    LogCapture log;
    SqliteKeyValueStore store(file);
    std::size_t readable = 0;
    // Reads, listing and writes all run on the damaged file, and none may throw.
    EXPECT_NO_THROW({
        for (std::uint32_t i = 0; i < 300; ++i)
            if (store.get(keyFor(i)) == valueFor(i))
                ++readable;
        store.keys();
        store.set("na-schade", "x");
        store.remove(keyFor(1));
    });
    EXPECT_LT(readable, 300u);
    EXPECT_FALSE(log.lines().empty()) << "failed reads and writes are logged";
    // Unlike damage found when opening, this leaves the file at its path.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(SqliteKeyValueStore, AWriteTheDatabaseRefusesIsDroppedAndLogged) {
    TemporaryFolder temp;
    const auto file = temp / "kv.sqlite3";
    SqliteKeyValueStore store(file);
    store.set("blijft", "oud");
    // Another connection adds rules that refuse these keys, as a full disk or a lock would.
    ASSERT_EQ(querySingle(file, "CREATE TRIGGER weiger_in BEFORE INSERT ON entries "
                                "WHEN NEW.key LIKE 'geweigerd%' "
                                "BEGIN SELECT RAISE(ABORT, 'geweigerd door test'); END"),
              "");
    // Creating a trigger yields no row, so querySingle returns an empty string on success.
    ASSERT_EQ(querySingle(file, "CREATE TRIGGER weiger_uit BEFORE DELETE ON entries "
                                "WHEN OLD.key = 'blijft' "
                                "BEGIN SELECT RAISE(ABORT, 'geweigerd door test'); END"),
              "");

    LogCapture log;
    // The refused write returns normally; only the log shows it was lost.
    EXPECT_NO_THROW(store.set("geweigerd", "geheim-token-waarde"));
    EXPECT_NO_THROW(store.remove("blijft"));
    EXPECT_EQ(store.get("geweigerd"), std::nullopt);
    EXPECT_EQ(store.get("blijft"), "oud");
    // One log line per refused write, and none for the reads.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.contains("\"geweigerd\"")) << "the key says which entry was lost";
    EXPECT_FALSE(log.contains("geheim-token-waarde")) << "values are never logged";
    store.set("gewoon", "gaat door");
    EXPECT_EQ(store.get("gewoon"), "gaat door");
}

TEST(SqliteKeyValueStore, AFileItMayOnlyReadKeepsItsDataAndDropsWrites) {
    TemporaryFolder temp;
    const auto file = temp / "kv.sqlite3";
    {
        SqliteKeyValueStore store(file);
        store.set("parvel-settings", "bewaard");
    }
    ::chmod(temp.path().c_str(), 0777);
    ::chmod(file.c_str(), 0444);

    // The lambda runs through succeedsInChild with ChildRights::Unprivileged, and its return value
    // becomes ok.
    const bool ok = succeedsInChild(
        [&] {
            LogCapture log;
            SqliteKeyValueStore store(file);
            const auto before = store.get("parvel-settings");
            store.set("parvel-settings", "overschreven");
            store.set("nieuw", "x");
            store.remove("parvel-settings");
            // The old value still reads, none of the three writes may add, change or remove
            // anything, and the log must carry niet bewaard.
            const bool good = before == "bewaard" && store.get("nieuw") == std::nullopt &&
                              store.get("parvel-settings") == "bewaard" &&
                              log.contains("niet bewaard");
            if (!good)
                for (const auto& line : log.lines())
                    std::fprintf(stderr, "%s\n", line.c_str());
            return good;
        },
        ChildRights::Unprivileged);
    EXPECT_TRUE(ok);
    ::chmod(file.c_str(), 0600);
    // A file it may only read is not treated as damaged, so no copy is set aside.
    EXPECT_TRUE(filesStartingWith(temp.path(), "kv.sqlite3.beschadigd").empty());
    EXPECT_EQ(SqliteKeyValueStore(file).get("parvel-settings"), "bewaard");
}

TEST(SqliteKeyValueStore, AFolderItCannotEnterGivesAStoreInMemoryAndLeavesTheFileAlone) {
    TemporaryFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    const auto folder = temp / "profiel";
    std::filesystem::create_directory(folder);
    const auto file = folder / "kv.sqlite3";
    {
        SqliteKeyValueStore store(file);
        store.set("parvel_session_token", "tok");
    }
    ::chmod(folder.c_str(), 0000);

    // With the folder at mode 0000 the unprivileged child cannot reach the file and must fall back
    // to memory.
    const bool ok = succeedsInChild(
        [&] {
            LogCapture log;
            SqliteKeyValueStore store(file);
            store.set("in-geheugen", "ja");
            return store.mode() == StorageMode::MemoryOnly && store.get("in-geheugen") == "ja" &&
                   log.contains("alleen in het geheugen");
        },
        ChildRights::Unprivileged);
    EXPECT_TRUE(ok);
    ::chmod(folder.c_str(), 0700);
    // Once access is back, the earlier token is still there, so the fallback did not touch the
    // file.
    EXPECT_EQ(SqliteKeyValueStore(file).get("parvel_session_token"), "tok");

    // The same when the path cannot be a file at all.
    std::filesystem::create_directory(temp / "een-map");
    LogCapture log;
    SqliteKeyValueStore store(temp / "een-map");
    EXPECT_EQ(store.mode(), StorageMode::MemoryOnly);
    store.set("a", "b");
    EXPECT_EQ(store.get("a"), "b");
    // The directory in the file's place is left as it was.
    EXPECT_TRUE(std::filesystem::is_directory(temp / "een-map"));
}

TEST(SqliteKeyValueStore, WaitsForAnotherProcessThatHoldsTheWriteLock) {
    TemporaryFolder temp;
    const auto file = temp / "kv.sqlite3";
    { SqliteKeyValueStore(file).set("begin", "1"); }

    // The child writes one byte once it holds the write lock; reading it before opening makes sure
    // the store meets that lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // BEGIN IMMEDIATE takes the write lock at once; it is held about 0.4 seconds before
        // COMMIT.
        sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO entries VALUES('ander', x'32');", nullptr,
                     nullptr, nullptr);
        const char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1)
            std::_Exit(1);
        ::usleep(400'000);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // _Exit ends the forked child without running exit handlers or returning into the test
        // framework.
        std::_Exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    LogCapture log;
    SqliteKeyValueStore store(file);
    store.set("wij", "3"); // has to wait until the other process commits
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    // No log line means the set waited and succeeded rather than being dropped.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(store.get("wij"), "3");
    EXPECT_EQ(store.get("ander"), "2");
}

TEST(SqliteKeyValueStore, AProcessKilledWhileWritingLosesNothingItCommitted) {
    TemporaryFolder temp;
    const auto file = temp / "kv.sqlite3";
    { SqliteKeyValueStore(file).set("van-voor", "blijft"); }

    // next carries the first key index into each round, so keys keep counting up across rounds.
    std::uint32_t next = 0;
    // Each round kills a writer at another moment; the later ones cross WAL checkpoints.
    for (std::uint32_t killAfter : {50u, 700u, 1900u}) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const std::uint32_t first = next;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(progress[0]);
            SqliteKeyValueStore store(file);
            // Each loop sets key i, then the counter, and reports i on the pipe only after both
            // calls returned.
            for (std::uint32_t i = first;; ++i) {
                store.set(keyFor(i), valueFor(i));
                store.set("teller", std::to_string(i));
                if (::write(progress[1], &i, sizeof i) != sizeof i)
                    std::_Exit(1);
            }
        }
        ::close(progress[1]);
        std::uint32_t reported = 0;
        std::uint32_t count = 0;
        // Stops reading after killAfter reports, then kills the child mid-loop.
        while (count < killAfter && ::read(progress[0], &reported, sizeof reported) ==
                                        static_cast<ssize_t>(sizeof reported))
            ++count;
        ::kill(pid, SIGKILL);
        // Reports still buffered in the pipe are drained, so reported ends as the last index the
        // child finished.
        std::uint32_t more = 0;
        while (::read(progress[0], &more, sizeof more) == static_cast<ssize_t>(sizeof more))
            reported = more;
        ::close(progress[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child must have died from the signal, not exited.
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_GE(count, killAfter);

        LogCapture log;
        SqliteKeyValueStore store(file);
        EXPECT_EQ(store.mode(), StorageMode::OnDisk);
        EXPECT_TRUE(log.lines().empty()) << "the file opens cleanly";
        // Starting at 0 also checks every key from earlier rounds.
        for (std::uint32_t i = 0; i <= reported; ++i)
            ASSERT_EQ(store.get(keyFor(i)), valueFor(i)) << "written and reported: " << i;
        // value_or keeps stoul from being handed an absent counter.
        const auto counter = std::stoul(store.get("teller").value_or("0"));
        // The counter may be one ahead: the child can be killed after setting teller to reported +
        // 1 but before writing it to the pipe.
        EXPECT_TRUE(counter == reported || counter == reported + 1) << counter;
        EXPECT_EQ(store.get("van-voor"), "blijft");
        next = reported + 1;
    }
    // After three killed writers the whole file must pass SQLite's integrity check.
    EXPECT_EQ(querySingle(file, "PRAGMA integrity_check"), "ok");
}
