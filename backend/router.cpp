/*
 * Splits each pattern into segments once, when it is added. dispatch tries routes in order:
 * segment counts must match, literals compare exactly, and {name} pieces capture non-empty
 * segments. A path that matches under another method only records that the path exists.
 */
#include "backend/router.hpp"

namespace parvel::backend {
namespace {

// Leading, repeated and trailing slashes are skipped, so "/a//b/" becomes ["a", "b"].
std::vector<std::string> split(std::string_view pattern) {
    std::vector<std::string> out;
    while (!pattern.empty()) {
        if (pattern.front() == '/') {
            pattern.remove_prefix(1);
            continue;
        }
        const auto slash = pattern.find('/');
        out.emplace_back(pattern.substr(0, slash));
        pattern = slash == std::string_view::npos ? std::string_view{} : pattern.substr(slash);
    }
    return out;
}

// "{}" has no name and stays a literal.
bool isParameter(const std::string& piece) {
    return piece.size() > 2 && piece.front() == '{' && piece.back() == '}';
}

} // namespace

void Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
    routes_.push_back(Route{std::move(method), split(pattern), std::move(handler)});
}

Router::Outcome Router::dispatch(Exchange& exchange) const {
    if (!exchange.pathValid())
        return Outcome::NoPath;
    const auto& segments = exchange.segments();
    bool pathMatched = false;
    for (const auto& route : routes_) {
        if (route.pattern.size() != segments.size())
            continue;
        PathParams params;
        bool match = true;
        for (std::size_t i = 0; i < segments.size() && match; ++i) {
            const auto& piece = route.pattern[i];
            if (isParameter(piece)) {
                if (segments[i].empty())
                    match = false;
                else
                    params[piece.substr(1, piece.size() - 2)] = segments[i];
            } else {
                match = piece == segments[i];
            }
        }
        if (!match)
            continue;
        pathMatched = true;
        if (route.method != exchange.method())
            continue;
        route.handler(exchange, params);
        return Outcome::Handled;
    }
    // WrongMethod when some route matched the path but none matched the method, otherwise NoPath.
    return pathMatched ? Outcome::WrongMethod : Outcome::NoPath;
}

} // namespace parvel::backend
