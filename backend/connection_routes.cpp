// /auth/connections and /auth/connections/by-id/{id}.
#include "backend/backend_context.hpp"
#include "session/records_json.hpp"

namespace parvel::backend {

void addConnectionRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/auth/connections", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        auto items = nlohmann::json::array();
        for (const auto& record : ctx.connections.listForUser(user.record.id))
            items.push_back(record.connection);
        ex.replyJson(200, nlohmann::json{{"items", items}});
    });

    router.add("DELETE", "/auth/connections/by-id/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        // Answers 404 both when the id is unknown and when it belongs to another user, because the
        // store's remove checks ownership first and reports either case as false.
        if (!ctx.connections.remove(user.record.id, p.at("id")))
            throw HttpError(404, "Verbinding niet gevonden.");
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });

    // Needs no signed-in user; it reports the two provider switches in ctx.providers, which the
    // control route /__control/settings can flip at run time.
    router.add("GET", "/auth/oauth-status", [&ctx](Exchange& ex, const PathParams&) {
        ex.replyJson(200, session::OAuthStatus{ctx.providers.gmail, ctx.providers.outlook});
    });
}

} // namespace parvel::backend
