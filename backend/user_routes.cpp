// /users/register, /users/login, /users/logout, /users/me.
#include "backend/backend_context.hpp"
#include "session/records_json.hpp"

namespace parvel::backend {
namespace {

std::string requiredText(const nlohmann::json& body, const char* name, const char* message) {
    // A missing or non-string field gets a 400 with the caller's message; an empty string passes
    // through.
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw HttpError(400, message);
    return it->get<std::string>();
}

// The session also travels as a cookie, so a host can hand it to a view that navigates to the
// backend (the OAuth start) without putting the token in an address.
void setSessionCookie(Exchange& ex, const std::string& token) {
    // Max-Age 2592000 seconds is 30 days. HttpOnly keeps page scripts from reading the token, and
    // Lax still sends it on top-level navigation to the backend.
    ex.setHeader("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                   "; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000");
}

// An empty value with Max-Age=0 makes the browser drop the cookie. Its name and attributes are
// spelled out here, so they have to match those of setSessionCookie.
constexpr const char* kExpiredSessionCookie =
    "parvel_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";

void replySession(Exchange& ex, const UserRecord& user, const std::string& token) {
    setSessionCookie(ex, token);
    ex.replyJson(200, nlohmann::json{{"user", user.user}, {"token", token}});
}

} // namespace

void addUserRoutes(Router& router, BackendContext& ctx) {
    router.add("POST", "/users/register", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        const auto email = requiredText(body, "email", "Vul je e-mailadres in.");
        const auto password = requiredText(body, "password", "Vul een wachtwoord in.");
        std::optional<std::string> name;
        // displayName is optional: absent or null means no name, and any other non-string is
        // rejected.
        if (auto it = body.find("displayName"); it != body.end() && !it->is_null()) {
            if (!it->is_string())
                throw HttpError(400, "De naam moet tekst zijn.");
            name = it->get<std::string>();
        }
        // Account failures become HTTP errors carrying their own status and message; other
        // exceptions propagate unchanged.
        try {
            const auto user = ctx.accounts.registerUser(email, password, name);
            replySession(ex, user, ctx.accounts.createSession(user.id));
        } catch (const AccountError& e) {
            throw HttpError(e.status(), e.what());
        }
    });

    router.add("POST", "/users/login", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        const auto email = requiredText(body, "email", "Vul je e-mailadres in.");
        const auto password = requiredText(body, "password", "Vul je wachtwoord in.");
        const auto user = ctx.accounts.verifyLogin(email, password);
        // An unknown address and a wrong password get the same 401, so the reply does not reveal
        // which one failed.
        if (!user)
            throw HttpError(401, "E-mailadres of wachtwoord klopt niet.");
        replySession(ex, *user, ctx.accounts.createSession(user->id));
    });

    router.add("POST", "/users/logout", [&ctx](Exchange& ex, const PathParams&) {
        // Logout always answers 200 and clears the cookie, even without a valid session; the token
        // may come from the header or the cookie.
        if (auto user = ctx.authenticate(ex, TokenSources::HeaderOrCookie))
            ctx.accounts.revokeSession(user->token);
        ex.setHeader("Set-Cookie", kExpiredSessionCookie);
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });

    router.add("GET", "/users/me", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        // The cookie is sent again on every call, which restarts its 30-day lifetime.
        setSessionCookie(ex, user.token);
        ex.replyJson(200, nlohmann::json{{"user", user.record.user}});
    });
}

} // namespace parvel::backend
