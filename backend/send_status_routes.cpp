// /mail/debug/recent-send-status: the latest sent mails and drafts of each mailbox as this
// server holds them, for the send diagnosis in the settings.
#include "backend/backend_context.hpp"
#include "mail/records_json.hpp"

#include <charconv>

namespace parvel::backend {
namespace {

// Upper bound for the limit parameter; larger requests are clamped to it rather than rejected.
constexpr int kMaxLimit = 50;

// A missing or empty limit gives 5. Anything that is not entirely a positive decimal int answers
// 400, for example "3x", "0", "-2" or a number too large for int. A valid value is capped, so "80"
// becomes 50.
int limitFrom(const Exchange& ex) {
    const auto text = ex.query("limit").value_or("");
    if (text.empty())
        return 5;
    int limit = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (ec != std::errc{} || ptr != text.data() + text.size() || limit < 1)
        throw HttpError(400, "Ongeldige waarde voor limit.");
    return std::min(limit, kMaxLimit);
}

// Recipients are reduced to their email addresses. The outlookFolderGraphId key appears only when
// a subfolder is known. Held mails pass nullopt, so they never carry it.
nlohmann::json entryOf(const mail::Mail& m, const std::string& folder,
                       const std::optional<std::string>& subfolder) {
    auto to = nlohmann::json::array();
    for (const auto& p : m.to)
        to.push_back({{"email", p.email}});
    nlohmann::json entry{{"id", m.id},
                         {"subject", m.subject},
                         {"toContacts", to},
                         {"receivedAt", m.receivedAt},
                         {"thread", {{"folder", folder}}},
                         {"labels", m.labels}};
    if (subfolder)
        entry["outlookFolderGraphId"] = *subfolder;
    return entry;
}

// The sent list starts with this connection's held mails, in the order outbox.held() gave them and
// capped at limit. The remaining slots are then filled from recentOwnMails. For example, with
// limit 5 and 2 held mails, 3 sent mails are asked for; if held mails already fill the limit, 0
// are asked for. Drafts get their own full limit.
nlohmann::json reportFor(BackendContext& ctx, const ConnectionRecord& record, int limit,
                         const std::vector<HeldSend>& held) {
    auto sent = nlohmann::json::array();
    // Mail held for a later time is not sent yet; it shows first, under its own folder name.
    for (const auto& h : held)
        if (h.connectionId == record.id() && static_cast<int>(sent.size()) < limit)
            if (auto m = ctx.outbox.heldMail(h.id))
                sent.push_back(entryOf(*m, "scheduled", std::nullopt));
    const auto& own = record.connection.email;
    for (const auto& m : ctx.mail.recentOwnMails(record.id(), own, OwnMailKind::Sent,
                                                 limit - static_cast<int>(sent.size())))
        sent.push_back(entryOf(m.mail, m.folder, m.subfolder));
    auto drafts = nlohmann::json::array();
    for (const auto& m : ctx.mail.recentOwnMails(record.id(), own, OwnMailKind::Draft, limit))
        drafts.push_back(entryOf(m.mail, m.folder, m.subfolder));
    // A connection without a display name shows its email address instead.
    return {{"connectionId", record.id()},
            {"displayName", record.connection.displayName.value_or(own)},
            {"email", own},
            {"recentSent", sent},
            {"recentDrafts", drafts}};
}

} // namespace

// The handler captures ctx by reference, so ctx must outlive the router.
void addSendStatusRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/mail/debug/recent-send-status", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        std::optional<session::MailProviderKind> provider;
        // An empty provider value counts as absent and reports every connection. An unrecognised
        // name answers 400.
        if (auto name = ex.query("provider"); name && !name->empty()) {
            provider = session::parseProviderName(*name);
            if (!provider)
                throw HttpError(400, "Onbekende provider: " + *name);
        }
        const int limit = limitFrom(ex);
        // The held list is read once per request, and each connection's report filters that same
        // list by connection id.
        const auto held = ctx.outbox.held();
        auto connections = nlohmann::json::array();
        for (const auto& record : ctx.connections.listForUser(user.record.id))
            if (!provider || record.connection.provider == *provider)
                connections.push_back(reportFor(ctx, record, limit, held));
        ex.replyJson(200, nlohmann::json{{"generatedAt", core::toIsoString(ctx.scheduler.now())},
                                         {"connections", connections}});
    });
}

} // namespace parvel::backend
