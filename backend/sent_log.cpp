/*
 * Keeps one received_sends row per accepted send and reads it back. record stores the request text
 * and the answer mail serialised as JSON. answered finds a row by user and idempotency key and
 * parses that JSON back into a Mail. list renders every row for inspection, and clear empties the
 * table. All access goes through positionally bound prepared statements.
 */
#include "backend/sent_log.hpp"

#include "mail/records_json.hpp"

#include <nlohmann/json.hpp>

namespace parvel::backend {

// Only the first matching row is read. nlohmann::json::parse throws if the stored text is not
// valid JSON.
std::optional<mail::Mail> SentLog::answered(std::int64_t userId, const std::string& key) {
    auto query = db_.prepare(
        "SELECT mail_json FROM received_sends WHERE user_id = ? AND idempotency_key = ?");
    query.bind(1, userId).bind(2, key);
    if (!query.step())
        return std::nullopt;
    return nlohmann::json::parse(query.text(0)).get<mail::Mail>();
}

// A missing key binds NULL. Such sends are logged, but answered() can never match them, because "=
// ?" is never true for NULL in SQL.
void SentLog::record(std::int64_t userId, const std::optional<std::string>& key,
                     const std::string& query, const std::string& body, const mail::Mail& answer,
                     const std::string& receivedAt) {
    db_.prepare("INSERT INTO received_sends(user_id, idempotency_key, query, body, mail_json, "
                "received_at) VALUES(?, ?, ?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, key)
        .bind(3, query)
        .bind(4, body)
        .bind(5, nlohmann::json(answer).dump())
        .bind(6, receivedAt)
        .run();
}

nlohmann::json SentLog::list() {
    auto out = nlohmann::json::array();
    auto rows = db_.prepare("SELECT seq, user_id, idempotency_key, query, body, mail_json, "
                            "received_at FROM received_sends ORDER BY seq");
    while (rows.step()) {
        // With exceptions disabled, invalid JSON yields a discarded value. The body then falls
        // back to its raw text, so non-JSON bodies still list.
        const auto body = nlohmann::json::parse(rows.text(4), nullptr, false);
        const auto answer = nlohmann::json::parse(rows.text(5), nullptr, false);
        // mailId is "" when the stored answer is not an object or has no id.
        out.push_back(
            {{"seq", rows.integer(0)},
             {"userId", rows.integer(1)},
             {"idempotencyKey", rows.isNull(2) ? nlohmann::json() : nlohmann::json(rows.text(2))},
             {"query", rows.text(3)},
             {"body", body.is_discarded() ? nlohmann::json(rows.text(4)) : body},
             {"mailId", answer.is_object() ? answer.value("id", "") : ""},
             {"receivedAt", rows.text(6)}});
    }
    return out;
}

void SentLog::clear() {
    db_.exec("DELETE FROM received_sends");
}

} // namespace parvel::backend
