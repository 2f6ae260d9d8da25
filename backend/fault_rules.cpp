/*
 * Builds fault rules from control-interface JSON, keeps them in the order they were added, and
 * hands out the first rule whose method and path pattern fit a request. add validates the fields
 * and takes its id from a counter that clear() leaves alone, so ids are never reused after a
 * clear. take counts down a rule's remaining uses and drops the rule at zero. describe reports the
 * live rules back as JSON.
 */
#include "backend/fault_rules.hpp"

#include <stdexcept>

namespace parvel::backend {
namespace {

// Only these four names are accepted; "none" is not one of them. Any other text throws
// std::invalid_argument, which add lets through.
StreamFault parseStreamFault(const std::string& text) {
    if (text == "eof")
        return StreamFault::EndAfterHello;
    if (text == "no-hello")
        return StreamFault::NoHello;
    if (text == "silent-after-pings")
        return StreamFault::SilentAfterPings;
    if (text == "no-pings")
        return StreamFault::NoPings;
    throw std::invalid_argument("onbekende stream-fout: " + text);
}

// This is the inverse mapping, used by describe. The return after the switch covers values outside
// the enumerators.
const char* streamFaultName(StreamFault fault) {
    switch (fault) {
    case StreamFault::None:
        return "none";
    case StreamFault::EndAfterHello:
        return "eof";
    case StreamFault::NoHello:
        return "no-hello";
    case StreamFault::SilentAfterPings:
        return "silent-after-pings";
    case StreamFault::NoPings:
        return "no-pings";
    }
    return "none";
}

} // namespace

bool globMatches(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear enough for short paths.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star and its starting point in the text are remembered; the first attempt lets
            // it match nothing.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // After a mismatch, the last star swallows one more character and matching resumes
            // right after it. For "a*c" against "abbc", this retries at t=2, then at t=3, where
            // 'c' matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "/a*" matches "/a".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

FaultRule FaultRules::add(const nlohmann::json& spec) {
    if (!spec.is_object())
        throw std::invalid_argument("regel moet een object zijn");
    FaultRule rule;
    // The id is drawn before any validation, so a spec that later throws still uses up an id.
    rule.id = nextId_++;
    if (auto it = spec.find("method"); it != spec.end() && !it->is_null())
        rule.method = it->get<std::string>();
    // path is the one required key. spec.at throws nlohmann's own exception when it is missing.
    rule.pathPattern = spec.at("path").get<std::string>();
    if (auto it = spec.find("status"); it != spec.end() && !it->is_null()) {
        rule.status = it->get<int>();
        if (*rule.status < 100 || *rule.status > 599)
            throw std::invalid_argument("status buiten 100-599");
    }
    if (auto it = spec.find("body"); it != spec.end() && !it->is_null())
        rule.body = it->is_string() ? it->get<std::string>() : it->dump();
    rule.contentType = spec.value("contentType", rule.contentType);
    rule.nonJson = spec.value("nonJson", false);
    rule.drop = spec.value("drop", false);
    rule.delay = core::Millis{spec.value("delayMs", 0)};
    if (auto it = spec.find("stream"); it != spec.end() && !it->is_null())
        rule.stream = parseStreamFault(it->get<std::string>());
    rule.pings = spec.value("pings", rule.pings);
    if (auto it = spec.find("times"); it != spec.end() && !it->is_null()) {
        rule.remaining = it->get<int>();
        if (*rule.remaining < 1)
            throw std::invalid_argument("times moet minstens 1 zijn");
    }
    // The delay is checked only after every other field is read, and it must lie between zero and
    // ten minutes.
    if (rule.delay.count() < 0 || rule.delay.count() > 600000)
        throw std::invalid_argument("delayMs buiten 0-600000");
    rules_.push_back(rule);
    return rule;
}

// Rules are tried in the order they were added, so an earlier broad pattern shadows a later narrow
// one. The returned copy carries the count from before this use: with times 2, the first take
// returns 2 and leaves 1, and the second returns 1 and removes the rule.
std::optional<FaultRule> FaultRules::take(const std::string& method, const std::string& path) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->method && *it->method != method)
            continue;
        if (!globMatches(it->pathPattern, path))
            continue;
        FaultRule rule = *it;
        // The copy is made before the erase, and the function returns at once, so the iterator is
        // not used after the erase.
        if (it->remaining && --*it->remaining == 0)
            rules_.erase(it);
        return rule;
    }
    return std::nullopt;
}

// Absent method, status and times are written as null. body, contentType, nonJson and pings are
// not reported.
nlohmann::json FaultRules::describe() const {
    auto out = nlohmann::json::array();
    for (const auto& r : rules_) {
        nlohmann::json j{{"id", r.id},
                         {"path", r.pathPattern},
                         {"drop", r.drop},
                         {"delayMs", r.delay.count()},
                         {"stream", streamFaultName(r.stream)}};
        j["method"] = r.method ? nlohmann::json(*r.method) : nlohmann::json(nullptr);
        j["status"] = r.status ? nlohmann::json(*r.status) : nlohmann::json(nullptr);
        j["times"] = r.remaining ? nlohmann::json(*r.remaining) : nlohmann::json(nullptr);
        out.push_back(std::move(j));
    }
    return out;
}

} // namespace parvel::backend
