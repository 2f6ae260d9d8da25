#pragma once
// Failures armed by tests through the control interface: per method and path pattern, a reply
// with a status and body, a delay, a dropped connection, a non-JSON body, or a misbehaving
// event stream; once, n times or until cleared.

#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

// How an event stream misbehaves when its rule matches /mail/events.
enum class StreamFault {
    None,
    EndAfterHello,    // hello, then the server ends the body (EOF)
    NoHello,          // stays open, never greets (pings still come)
    SilentAfterPings, // hello and `pings` pings, then nothing at all
    NoPings,          // hello, then only mail events
};

struct FaultRule {
    std::uint64_t id = 0;
    std::optional<std::string> method; // any when absent
    std::string pathPattern;           // "*" matches any run of characters
    std::optional<int> status;         // reply with this status instead of the route
    std::optional<std::string> body;   // reply body (default {"error": "…"} for JSON)
    std::string contentType = "application/json";
    bool nonJson = false; // an HTML error page instead of JSON
    bool drop = false;    // close the connection without a reply
    core::Millis delay{0};
    StreamFault stream = StreamFault::None;
    int pings = 2;
    std::optional<int> remaining; // nothing = always
};

class FaultRules {
public:
    // Reads a rule from the control interface's JSON; throws std::invalid_argument.
    FaultRule add(const nlohmann::json& spec);
    void clear() { rules_.clear(); }
    // The first live rule for this request, counted as used.
    std::optional<FaultRule> take(const std::string& method, const std::string& path);
    nlohmann::json describe() const;

private:
    std::vector<FaultRule> rules_;
    std::uint64_t nextId_ = 1;
};

bool globMatches(std::string_view pattern, std::string_view text);

} // namespace parvel::backend
