// /mail/watch/{gmail|outlook} with /start and /stop: the real-time watch of each mailbox. New
// mail reaches the client as "mail.new" either way; the watch state is what the settings show.
#include "backend/backend_context.hpp"

namespace parvel::backend {
namespace {

// How long a watch lasts before it must be renewed: a week for Gmail, and the longest an
// Outlook mail subscription may live (4230 minutes).
core::Millis lifetimeOf(session::MailProviderKind provider) {
    // 7 × 86,400,000 ms is 604,800,000 ms for Gmail, and 4230 × 60,000 ms is 253,800,000 ms (70.5
    // hours) for Outlook.
    return provider == session::MailProviderKind::Gmail ? core::Millis{7LL * 86'400'000}
                                                        : core::Millis{4230LL * 60'000};
}

session::MailProviderKind providerOf(const std::string& name) {
    const auto provider = session::parseProviderName(name);
    // An unknown provider in the path answers 404, as an unknown route would.
    if (!provider)
        throw HttpError(404, "Onbekende provider: " + name);
    return *provider;
}

nlohmann::json state(BackendContext& ctx, std::int64_t userId, session::MailProviderKind provider) {
    // Only unexpired watches are returned, sorted by expiry, so watches[0] is the one that expires
    // soonest and its expiry is the one reported.
    const auto watches =
        ctx.watches.active(userId, provider, core::toIsoString(ctx.scheduler.now()));
    nlohmann::json reply{{"active", !watches.empty()},
                         {"expiresAt", watches.empty() ? nlohmann::json(nullptr)
                                                       : nlohmann::json(watches[0].expiresAt)}};
    // Outlook replies also list each connection's subscription; Gmail replies carry only `active`
    // and `expiresAt`.
    if (provider == session::MailProviderKind::Outlook) {
        auto subscriptions = nlohmann::json::array();
        for (const auto& w : watches)
            subscriptions.push_back({{"connectionId", w.connectionId}, {"expiresAt", w.expiresAt}});
        reply["subscriptions"] = subscriptions;
    }
    return reply;
}

nlohmann::json start(BackendContext& ctx, std::int64_t userId, session::MailProviderKind provider) {
    // One expiry is computed for all of the user's connections, so they all renew to the same
    // instant.
    const auto expiresAt = core::toIsoString(ctx.scheduler.now() + lifetimeOf(provider));
    auto results = nlohmann::json::array();
    // Each connection of this provider is started or renewed, and connections of other providers
    // are skipped.
    for (const auto& record : ctx.connections.listForUser(userId)) {
        if (record.connection.provider != provider)
            continue;
        ctx.watches.start(userId, provider, record.id(), expiresAt);
        results.push_back({{"connectionId", record.id()}, {"expiresAt", expiresAt}});
    }
    // With no matching connection nothing has been written, and the reply is a 400.
    if (results.empty())
        throw HttpError(400, provider == session::MailProviderKind::Gmail
                                 ? "Geen Gmail-mailbox gekoppeld."
                                 : "Geen Outlook-mailbox gekoppeld.");
    nlohmann::json reply{{"expiresAt", expiresAt}};
    if (provider == session::MailProviderKind::Outlook)
        reply["results"] = results;
    return reply;
}

} // namespace

void addWatchRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/mail/watch/{provider}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        ex.replyJson(200, state(ctx, user.record.id, providerOf(p.at("provider"))));
    });
    router.add("POST", "/mail/watch/{provider}/start", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        ex.replyJson(200, start(ctx, user.record.id, providerOf(p.at("provider"))));
    });
    router.add("POST", "/mail/watch/{provider}/stop", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        // The count of deleted watches; it is 0 when none were running, and the reply is still ok.
        const int stopped = ctx.watches.stop(user.record.id, providerOf(p.at("provider")));
        ex.replyJson(200, nlohmann::json{{"ok", true}, {"stopped", stopped}});
    });
}

} // namespace parvel::backend
