#pragma once
// Every request /mail/send accepted, kept as it arrived (files included) so tests can check
// exactly what left the client, and the answer it got, so a send repeated with the same
// Idempotency-Key (a client that crashed before it heard the answer) is answered again
// instead of being delivered twice.

#include "backend/sqlite_database.hpp"
#include "mail/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace parvel::backend {

class SentLog {
public:
    explicit SentLog(Database& db) : db_(db) {}

    // The mail an earlier send with this key was answered with.
    std::optional<mail::Mail> answered(std::int64_t userId, const std::string& key);
    void record(std::int64_t userId, const std::optional<std::string>& key,
                const std::string& query, const std::string& body, const mail::Mail& answer,
                const std::string& receivedAt);
    // Oldest first: {seq, userId, idempotencyKey, query, body (as JSON), mailId, receivedAt}.
    nlohmann::json list();
    void clear();

private:
    Database& db_;
};

} // namespace parvel::backend
