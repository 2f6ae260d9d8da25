#pragma once
// The requests the client made, in arrival order, for tests to read back. Tokens are never
// kept: the log records only whether a request carried credentials and who they belonged to.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace parvel::backend {

struct LoggedRequest {
    std::uint64_t sequence = 0;
    std::string at;
    std::string method;
    std::string path;  // as sent, still encoded
    std::string query; // as sent, with any access_token value masked
    std::string body;  // cut to 64 KiB
    std::optional<std::string> contentType;
    bool bearer = false;
    std::optional<std::string> userEmail; // whose valid session it carried
};

class RequestLog {
public:
    void add(LoggedRequest entry);
    void clear() { entries_.clear(); }
    nlohmann::json describe(std::uint64_t afterSequence) const;

private:
    static constexpr std::size_t kCapacity = 5000;
    std::deque<LoggedRequest> entries_;
    std::uint64_t next_ = 1;
};

// "a=1&access_token=secret" → "a=1&access_token=***".
std::string maskedQuery(std::string_view query);

} // namespace parvel::backend
