/*
 * Resolves a request's session token into a signed-in user and turns mail changes into events on
 * the user's streams. requireUser wraps authenticate so route handlers either get a user or raise
 * an HTTP 401.
 */
#include "backend/backend_context.hpp"

#include "core/text.hpp"

namespace parvel::backend {

std::optional<AuthenticatedUser> BackendContext::authenticate(const Exchange& exchange,
                                                              TokenSources sources) const {
    std::optional<std::string> token;
    // Tokens are looked for in a fixed order: a "Bearer " Authorization header, then the session
    // cookie, then the access_token query parameter, which is used only for HeaderCookieOrQuery.
    // The first token found is the one checked, so an unknown bearer token does not fall back to
    // the cookie. A header without the Bearer prefix is ignored.
    if (auto header = exchange.header("Authorization")) {
        constexpr std::string_view kBearer = "Bearer ";
        if (header->rfind(kBearer, 0) == 0)
            token = std::string(core::trimmed(header->substr(kBearer.size())));
    }
    if (!token)
        token = exchange.cookie(kSessionCookie);
    if (!token && sources == TokenSources::HeaderCookieOrQuery)
        token = exchange.query("access_token");
    if (!token)
        return std::nullopt;
    auto user = accounts.userForToken(*token);
    if (!user)
        return std::nullopt;
    return AuthenticatedUser{std::move(*user), std::move(*token)};
}

AuthenticatedUser BackendContext::requireUser(const Exchange& exchange,
                                              TokenSources sources) const {
    auto user = authenticate(exchange, sources);
    if (!user)
        throw HttpError(401, "Niet ingelogd of sessie verlopen.");
    return std::move(*user);
}

void BackendContext::mailChanged(std::int64_t userId, const std::string& connectionId,
                                 const std::string& threadId, const std::string& mailId,
                                 const std::string& reason) const {
    // Thread and mail ids are added only when non-empty, so a change that concerns a whole
    // connection sends just type, connectionId and reason.
    nlohmann::json data{{"type", "mail.new"}, {"connectionId", connectionId}, {"reason", reason}};
    if (!threadId.empty())
        data["threadId"] = threadId;
    if (!mailId.empty())
        data["mailId"] = mailId;
    events.publishMailNew(userId, data);
}

} // namespace parvel::backend
