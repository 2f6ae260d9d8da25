#pragma once
// One SQLite file of the profile, opened under the rules every local store shares:
// - the file is created readable by the user only (0600); SQLite gives its -wal and -shm files
//   the same mode;
// - WAL journal with synchronous=NORMAL: a committed write survives the process being killed at
//   any moment (only a power cut can take back the last commits, and never corrupts the file);
// - a busy timeout, so a second window or process that holds the file for a moment makes us
//   wait instead of fail;
// - a file that is not a database (or whose header is damaged) is moved aside under a new name,
//   never deleted, and a fresh file takes its place;
// - a file that cannot be opened at all (no rights, unreadable disk) gives a database in memory
//   for this run, so the interface goes on and the user's file stays exactly as it was.
// Damage deeper inside a file shows up as failed reads and writes of the entries it touches,
// which the stores' contract (failed read = absent, failed write dropped and logged) covers.
// Used by the storage classes of core/ only.

#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace parvel::core {

// Where a store's writes end up for this run.
enum class StorageMode { OnDisk, MemoryOnly };

// A prepared statement, prepared once and reused. A statement that failed to prepare stays
// empty and every execution of it fails, so callers have one failure path.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // One execution. Parameters are bound in order; the bound views must outlive the last
    // step(). Ending the execution resets the statement, so no read snapshot or lock outlives
    // the call that made it (an open read would hold back WAL checkpoints).
    class Execution {
    public:
        explicit Execution(sqlite3_stmt* statement) : statement_(statement) {}
        ~Execution();
        Execution(const Execution&) = delete;
        Execution& operator=(const Execution&) = delete;

        Execution& text(std::string_view value);
        Execution& blob(std::string_view value);
        // SQLITE_ROW, SQLITE_DONE or an error code (also when preparing or binding failed).
        int step();
        // Columns of the current row; the views are valid until the next step().
        std::string_view columnText(int column) const;
        std::string_view columnBlob(int column) const;
        long long columnInteger(int column) const;

    private:
        sqlite3_stmt* statement_;
        int nextParameter_ = 1;
        int bindError_ = 0;
    };

    Execution execute() { return Execution(statement_); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteDatabase {
public:
    // Opens `path` under the rules above and runs `schema` (CREATE … IF NOT EXISTS statements)
    // on it. Never throws for storage trouble; see mode().
    static SqliteDatabase open(const std::filesystem::path& path, std::string_view schema);

    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    StorageMode mode() const { return mode_; }
    const std::filesystem::path& path() const { return path_; }

    // Runs statements without results; returns the SQLite result code.
    int exec(std::string_view sql);
    // The last error of this connection, for log lines.
    std::string lastError() const;

private:
    SqliteDatabase(sqlite3* db, StorageMode mode, std::filesystem::path path)
        : db_(db), mode_(mode), path_(std::move(path)) {}

    sqlite3* db_ = nullptr;
    StorageMode mode_ = StorageMode::MemoryOnly;
    std::filesystem::path path_;
};

} // namespace parvel::core
