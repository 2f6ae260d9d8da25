#pragma once
// The OAuth connections of each user, with the progress of their simulated first import.

#include "backend/sqlite_database.hpp"
#include "core/scheduler.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

struct ConnectionRecord {
    std::int64_t userId = 0;
    session::Connection connection; // `id` always set
    int historyMonths = 0;

    const std::string& id() const { return *connection.id; }
};

enum class Linked { Created, Updated };

class ConnectionStore {
public:
    // `clock` dates new connections (the scheduler's clock, virtual in tests); both must outlive
    // the store.
    ConnectionStore(Database& db, const core::Scheduler& clock) : db_(db), clock_(clock) {}

    std::vector<ConnectionRecord> listForUser(std::int64_t userId);
    // Nothing unless the connection exists and belongs to that user.
    std::optional<ConnectionRecord> find(std::int64_t userId, const std::string& id);
    std::optional<ConnectionRecord> findAny(const std::string& id);
    // Every connection of every user, oldest first.
    std::vector<ConnectionRecord> listAll();
    std::vector<ConnectionRecord> listUnfinishedImports();

    // Links a mailbox: the same provider and address of the same user keep their connection id.
    // The first import starts over: counting (total null), nothing done, not completed.
    std::pair<ConnectionRecord, Linked>
    link(std::int64_t userId, session::MailProviderKind provider, const std::string& email,
         const std::optional<std::string>& displayName, int historyMonths);
    // Removes the connection and all its mail; false when it is not the user's.
    bool remove(std::int64_t userId, const std::string& id);

    void setImportTotal(const std::string& id, std::optional<long long> total);
    void setImportDone(const std::string& id, long long done);
    void completeImport(const std::string& id, const std::string& at);
    void setLastSynced(const std::string& id, const std::string& at);

private:
    std::string nowIso() const { return core::toIsoString(clock_.now()); }

    Database& db_;
    const core::Scheduler& clock_;
};

} // namespace parvel::backend
