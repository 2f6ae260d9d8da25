#include "core/sqlite_database.hpp"

#include "core/log.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace parvel::core {
namespace {

// A second window's write or a checkpoint takes milliseconds; a few seconds of patience covers
// a slow disk without leaving the interface frozen for long when something holds the file.
constexpr int kBusyTimeoutMs = 3000;

// synchronous=NORMAL is durable against a killed process in WAL mode, which is what a desktop
// client meets; the size limit keeps a large attachment write from leaving a large -wal behind.
constexpr std::string_view kSettings =
    "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=4194304;";

constexpr mode_t kPrivateFileMode = 0600;

bool isDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

int execSql(sqlite3* db, std::string_view sql) {
    const std::string text(sql);
    return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

// SQLite would create the file with 0644; making it ourselves first gives 0600, and SQLite then
// gives the -wal and -shm files the same mode. An existing file of ours is tightened.
void preparePrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return; // SQLite reports what is wrong, and the caller decides.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 0077) != 0)
        ::fchmod(fd, kPrivateFileMode);
    ::close(fd);
}

struct Attempt {
    sqlite3* db = nullptr;
    int rc = SQLITE_OK;
    std::string error;
};

Attempt attemptOpen(const std::filesystem::path& path, std::string_view schema) {
    preparePrivateFile(path);
    Attempt attempt;
    attempt.rc = sqlite3_open_v2(path.c_str(), &attempt.db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (attempt.rc == SQLITE_OK) {
        sqlite3_extended_result_codes(attempt.db, 1);
        sqlite3_busy_timeout(attempt.db, kBusyTimeoutMs);
        // A file we may only read cannot change its journal mode; that is not damage, and
        // reading it still works, so only damage stops the opening here.
        const int journal = execSql(attempt.db, "PRAGMA journal_mode=WAL;");
        if (isDamage(journal))
            attempt.rc = journal;
    }
    if (attempt.rc == SQLITE_OK)
        attempt.rc = execSql(attempt.db, kSettings);
    if (attempt.rc == SQLITE_OK)
        attempt.rc = execSql(attempt.db, schema);
    if (attempt.rc != SQLITE_OK) {
        attempt.error = attempt.db ? sqlite3_errmsg(attempt.db) : sqlite3_errstr(attempt.rc);
        sqlite3_close_v2(attempt.db);
        attempt.db = nullptr;
    }
    return attempt;
}

std::string timestampForFileName() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::filesystem::path freeAsideName(const std::filesystem::path& path) {
    const std::string base = path.string() + ".beschadigd-" + timestampForFileName();
    std::filesystem::path candidate = base;
    for (int n = 2; pathExists(candidate) || pathExists(candidate.string() + "-wal"); ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

// Keeps a damaged file (with its journal files) under a new name next to it: it may still hold
// something the user wants back, so it is never deleted.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path) {
    const std::filesystem::path aside = freeAsideName(path);
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        return std::nullopt;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path.string() + suffix;
        if (pathExists(from))
            std::rename(from.c_str(), (aside.string() + suffix).c_str());
    }
    return aside;
}

sqlite3* openInMemory(std::string_view schema) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        execSql(db, schema) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
    if (!db)
        return;
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement_, nullptr) != SQLITE_OK) {
        logError("opslag: voorbereiden van een opdracht mislukt: " +
                 std::string(sqlite3_errmsg(db)));
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

SqliteStatement::Execution::~Execution() {
    if (!statement_)
        return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

SqliteStatement::Execution& SqliteStatement::Execution::text(std::string_view value) {
    if (!statement_)
        return *this;
    // A null pointer would bind SQL NULL; an empty text must stay an empty text.
    const int rc =
        sqlite3_bind_text64(statement_, nextParameter_++, value.data() ? value.data() : "",
                            value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK && bindError_ == 0)
        bindError_ = rc;
    return *this;
}

SqliteStatement::Execution& SqliteStatement::Execution::blob(std::string_view value) {
    if (!statement_)
        return *this;
    const int rc =
        sqlite3_bind_blob64(statement_, nextParameter_++, value.data() ? value.data() : "",
                            value.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK && bindError_ == 0)
        bindError_ = rc;
    return *this;
}

int SqliteStatement::Execution::step() {
    if (!statement_)
        return SQLITE_MISUSE;
    if (bindError_ != 0)
        return bindError_;
    return sqlite3_step(statement_);
}

std::string_view SqliteStatement::Execution::columnText(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::string_view SqliteStatement::Execution::columnBlob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    if (!data)
        return {};
    return {static_cast<const char*>(data),
            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

long long SqliteStatement::Execution::columnInteger(int column) const {
    return sqlite3_column_int64(statement_, column);
}

SqliteDatabase SqliteDatabase::open(const std::filesystem::path& path, std::string_view schema) {
    Attempt attempt = attemptOpen(path, schema);
    if (attempt.db)
        return SqliteDatabase(attempt.db, StorageMode::OnDisk, path);
    if (isDamage(attempt.rc)) {
        if (const auto aside = moveAside(path)) {
            logWarn("opslag: " + path.string() + " is beschadigd (" + attempt.error +
                    "); bewaard als " + aside->string() + ", er is een nieuw bestand begonnen");
            attempt = attemptOpen(path, schema);
            if (attempt.db)
                return SqliteDatabase(attempt.db, StorageMode::OnDisk, path);
        }
    }
    logWarn("opslag: " + path.string() + " kan niet worden geopend (" + attempt.error +
            "); wijzigingen blijven deze sessie alleen in het geheugen");
    return SqliteDatabase(openInMemory(schema), StorageMode::MemoryOnly, path);
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close_v2(db_);
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), mode_(other.mode_), path_(std::move(other.path_)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        mode_ = other.mode_;
        path_ = std::move(other.path_);
    }
    return *this;
}

int SqliteDatabase::exec(std::string_view sql) {
    if (!db_)
        return SQLITE_MISUSE;
    return execSql(db_, sql);
}

std::string SqliteDatabase::lastError() const {
    if (!db_)
        return "geen database";
    return sqlite3_errmsg(db_);
}

} // namespace parvel::core
