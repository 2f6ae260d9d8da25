/*
 * Keeps recent requests in a deque: add numbers each entry, cuts its body to 64 KiB and drops the
 * oldest beyond kCapacity, and describe returns only entries after a given sequence so a reader
 * can fetch just what is new.
 */
#include "backend/request_log.hpp"

namespace parvel::backend {

void RequestLog::add(LoggedRequest entry) {
    constexpr std::size_t kMaxBody = 64 * 1024;
    // Numbers start at 1 and keep rising across clear and eviction, so describe(0) returns
    // everything still kept.
    entry.sequence = next_++;
    if (entry.body.size() > kMaxBody)
        entry.body.resize(kMaxBody);
    entries_.push_back(std::move(entry));
    while (entries_.size() > kCapacity)
        entries_.pop_front();
}

nlohmann::json RequestLog::describe(std::uint64_t afterSequence) const {
    auto out = nlohmann::json::array();
    for (const auto& e : entries_) {
        if (e.sequence <= afterSequence)
            continue;
        nlohmann::json j{{"sequence", e.sequence}, {"at", e.at},       {"method", e.method},
                         {"path", e.path},         {"query", e.query}, {"body", e.body},
                         {"bearer", e.bearer}};
        j["contentType"] = e.contentType ? nlohmann::json(*e.contentType) : nlohmann::json(nullptr);
        j["user"] = e.userEmail ? nlohmann::json(*e.userEmail) : nlohmann::json(nullptr);
        out.push_back(std::move(j));
    }
    return out;
}

std::string maskedQuery(std::string_view query) {
    std::string out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        if (!out.empty())
            out.push_back('&');
        // Only a pair that starts exactly with "access_token=" is masked.
        if (pair.rfind("access_token=", 0) == 0)
            out += "access_token=***";
        else
            out += pair;
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return out;
}

} // namespace parvel::backend
