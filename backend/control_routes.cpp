// The control interface for tests and demos (loopback only, token-guarded by the server):
// deliver mail, arm failures, read back the client's requests, change settings.
#include "backend/backend_context.hpp"
#include "backend/seed/mailbox_generator.hpp"
#include "mail/records_json.hpp"

namespace parvel::backend {
namespace {

// A missing key and an explicit null both count as absent; any other non-string type is rejected
// with 400 rather than converted.
std::optional<std::string> text(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError(400, std::string(name) + " moet tekst zijn");
    return it->get<std::string>();
}

// The user named by the query's `email`, or 404.
UserRecord userNamed(BackendContext& ctx, const Exchange& ex) {
    // The user comes from the query string, not the body, so GET and PUT on reminders find the
    // user the same way.
    const auto email = ex.query("email");
    if (!email)
        throw HttpError(400, "email ontbreekt");
    auto user = ctx.accounts.findByEmail(*email);
    if (!user)
        throw HttpError(404, "Gebruiker niet gevonden");
    return *user;
}

// Builds a mail from the posted fields and appends it to the connection's mailbox, then announces
// it with reason "delivered".
mail::Mail deliverGiven(BackendContext& ctx, const ConnectionRecord& record,
                        const nlohmann::json& body) {
    StoredMail stored;
    auto& m = stored.mail;
    // "from" is the one required field; the recipient is always the connection's own address and
    // name.
    m.from = body.at("from").get<mail::Participant>();
    m.to = {{record.connection.email, record.connection.displayName}};
    m.subject = text(body, "subject").value_or("(geen onderwerp)");
    m.bodyText = text(body, "bodyText").value_or("");
    m.bodyHtml = text(body, "bodyHtml").value_or("");
    m.labels = body.value("labels", std::vector<std::string>{});
    // Mail is unread unless the body says "unread": false.
    m.status = body.value("unread", true) ? mail::MailStatus::Unread : mail::MailStatus::Read;
    // A given time lets a test put mail at the same moment (paging across equal times).
    if (auto at = text(body, "receivedAt")) {
        // The given time is parsed and written back with toIsoString, so equal instants given in
        // different notations are stored as the same text; an unparsable one is a 400.
        const auto parsed = core::parseIsoInstant(*at);
        if (!parsed)
            throw HttpError(400, "Ongeldige waarde voor receivedAt.");
        m.receivedAt = core::toIsoString(*parsed);
    }
    // An optional threadId from the body is passed on, so a test can add a mail to an existing
    // thread.
    auto sent = ctx.mail.appendMail(record.userId, record.id(), record.connection.email,
                                    text(body, "threadId"), std::move(stored));
    ctx.mailChanged(record.userId, record.id(), sent.threadId, sent.id, "delivered");
    return sent;
}

void deliver(BackendContext& ctx, Exchange& ex) {
    const auto body = ex.jsonBody();
    const auto connectionId = text(body, "connectionId");
    if (!connectionId)
        throw HttpError(400, "connectionId ontbreekt");
    // Looks the connection up by id alone, without a user, since the control interface acts on any
    // connection.
    const auto record = ctx.connections.findAny(*connectionId);
    if (!record)
        throw HttpError(404, "Verbinding niet gevonden");
    // Whether "from" is present picks the path: given fields, or a generated plausible mail.
    const auto delivered = body.contains("from") ? deliverGiven(ctx, *record, body)
                                                 : deliverPlausibleMail(ctx, *record);
    ex.replyJson(200, nlohmann::json{{"mail", delivered}, {"threadId", delivered.threadId}});
}

void settings(BackendContext& ctx, Exchange& ex) {
    const auto body = ex.jsonBody();
    if (auto it = body.find("gmail"); it != body.end())
        ctx.providers.gmail = it->get<bool>();
    if (auto it = body.find("outlook"); it != body.end())
        ctx.providers.outlook = it->get<bool>();
    if (auto it = body.find("importMs"); it != body.end())
        ctx.imports.setDuration(core::Millis{std::max<long long>(0, it->get<long long>())});
    if (auto it = body.find("pingMs"); it != body.end())
        ctx.events.setPingInterval(core::Millis{std::max<long long>(50, it->get<long long>())});
    ex.replyJson(
        200, nlohmann::json{{"gmail", ctx.providers.gmail}, {"outlook", ctx.providers.outlook}});
}

} // namespace

mail::Mail deliverPlausibleMail(BackendContext& ctx, const ConnectionRecord& record,
                                const char* reason) {
    // The sequence is incremented before use, so the first delivery gets 1 and each later call a
    // new number passed to the generator.
    const auto sequence = ++ctx.deliverySequence;
    seed::MailboxOwner owner{record.id(), record.connection.provider, record.connection.email,
                             record.connection.displayName.value_or(record.connection.email)};
    // The receive time comes from the mailbox's nextReceiveTime; if that text does not parse, the
    // scheduler's current time is used instead.
    const auto at =
        core::parseIsoInstant(ctx.mail.nextReceiveTime(record.id())).value_or(ctx.scheduler.now());
    auto thread = seed::generateIncomingThread(owner, ctx.options.seed, sequence, at);
    std::vector<StoredThread> batch{thread};
    ctx.mail.insertThreads(record.userId, record.connection.email, batch);
    // The newest mail of the generated thread is the one announced and returned.
    const auto& m = thread.mails.back().mail;
    ctx.mailChanged(record.userId, record.id(), thread.id, m.id, reason);
    return m;
}

void addControlRoutes(Router& router, BackendContext& ctx) {
    router.add("POST", "/__control/deliver",
               [&ctx](Exchange& ex, const PathParams&) { deliver(ctx, ex); });
    router.add("POST", "/__control/faults", [&ctx](Exchange& ex, const PathParams&) {
        // Rules that ctx.faults.add rejects with invalid_argument become a 400 carrying that
        // message.
        try {
            const auto rule = ctx.faults.add(ex.jsonBody());
            ex.replyJson(200, nlohmann::json{{"id", rule.id}});
        } catch (const std::invalid_argument& e) {
            throw HttpError(400, e.what());
        }
    });
    router.add("GET", "/__control/faults", [&ctx](Exchange& ex, const PathParams&) {
        ex.replyJson(200, ctx.faults.describe());
    });
    router.add("DELETE", "/__control/faults", [&ctx](Exchange& ex, const PathParams&) {
        ctx.faults.clear();
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    router.add("GET", "/__control/requests", [&ctx](Exchange& ex, const PathParams&) {
        // Without "after" every recorded request is returned; std::stoull throws on text without a
        // leading number, and both that and an out-of-range value become a 400.
        const auto after = ex.query("after").value_or("0");
        std::uint64_t from = 0;
        try {
            from = std::stoull(after);
        } catch (const std::exception&) {
            throw HttpError(400, "after moet een getal zijn");
        }
        ex.replyJson(200, ctx.requests.describe(from));
    });
    router.add("DELETE", "/__control/requests", [&ctx](Exchange& ex, const PathParams&) {
        ctx.requests.clear();
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    router.add("POST", "/__control/events/burst", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        std::optional<std::int64_t> userId;
        // Without "email" the burst goes to every open stream; with an unknown address it is a
        // 404.
        if (auto email = text(body, "email")) {
            auto user = ctx.accounts.findByEmail(*email);
            if (!user)
                throw HttpError(404, "Gebruiker niet gevonden");
            userId = user->id;
        }
        // The count defaults to 5 and is clamped to 1..100, e.g. 500 sends 100 events and 0 sends
        // one.
        ctx.events.burst(userId, std::clamp(body.value("count", 5), 1, 100));
        // The reply counts the streams that received the burst: the user's, or all of them.
        ex.replyJson(200, nlohmann::json{{"streams", ctx.events.openStreams(userId)}});
    });
    router.add("GET", "/__control/state", [&ctx](Exchange& ex, const PathParams&) {
        ex.replyJson(200, nlohmann::json{{"streams", ctx.events.openStreams()},
                                         {"gmail", ctx.providers.gmail},
                                         {"outlook", ctx.providers.outlook}});
    });
    router.add("GET", "/__control/scheduled", [&ctx](Exchange& ex, const PathParams&) {
        auto out = nlohmann::json::array();
        for (const auto& h : ctx.outbox.held())
            out.push_back({{"id", h.id},
                           {"connectionId", h.connectionId},
                           {"dueAt", h.dueAt},
                           {"subject", h.subject}});
        ex.replyJson(200, out);
    });
    // Sends held mail now: the one named, or all of it.
    router.add("POST", "/__control/scheduled/release", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        int released = 0;
        // With an id, a mail that is not held is a 404; without one, each held mail is released
        // and only the successful releases are counted.
        if (auto id = text(body, "id")) {
            if (!ctx.outbox.release(*id))
                throw HttpError(404, "Geen ingeplande mail met dat id");
            released = 1;
        } else {
            for (const auto& h : ctx.outbox.held())
                released += ctx.outbox.release(h.id) ? 1 : 0;
        }
        ex.replyJson(200, nlohmann::json{{"released", released}});
    });
    router.add("DELETE", "/__control/scheduled/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        // Cancelling an id that is not held is a 404, the same message as for release.
        if (!ctx.outbox.cancel(p.at("id")))
            throw HttpError(404, "Geen ingeplande mail met dat id");
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    // Takes calendar access away from a connection (or gives it back): its calendar then
    // answers "CALENDAR_SCOPE_MISSING" and the connection reports hasCalendarScope false.
    router.add("POST", "/__control/calendar-scope", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        const auto connectionId = text(body, "connectionId");
        if (!connectionId || !ctx.connections.findAny(*connectionId))
            throw HttpError(404, "Verbinding niet gevonden");
        // A body without "granted" takes the scope away, since the default is false.
        ctx.connections.setCalendarScope(*connectionId, body.value("granted", false));
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    // Every /mail/send as it arrived (files included as base64), oldest first.
    router.add("GET", "/__control/sent",
               [&ctx](Exchange& ex, const PathParams&) { ex.replyJson(200, ctx.sent.list()); });
    router.add("DELETE", "/__control/sent", [&ctx](Exchange& ex, const PathParams&) {
        ctx.sent.clear();
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    // A user's reminders as the backend holds them (by e-mail address), to check what the
    // client sent; PUT puts one in place as another device of the user would.
    router.add("GET", "/__control/reminders", [&ctx](Exchange& ex, const PathParams&) {
        ex.replyJson(200, nlohmann::json{{"reminders", ctx.reminders.list(userNamed(ctx, ex).id)}});
    });
    router.add("PUT", "/__control/reminders", [&ctx](Exchange& ex, const PathParams&) {
        const auto body = ex.jsonBody();
        const auto reminder = body.find("reminder");
        // The reminder must be an object with a string id, which becomes the key it is stored
        // under for that user.
        if (reminder == body.end() || !reminder->is_object() || !reminder->contains("id") ||
            !reminder->at("id").is_string())
            throw HttpError(400, "reminder met id ontbreekt");
        ctx.reminders.put(userNamed(ctx, ex).id, reminder->at("id").get<std::string>(), *reminder);
        ex.replyJson(200, nlohmann::json{{"ok", true}});
    });
    // Each of gmail, outlook, importMs and pingMs is optional; only the keys present change
    // anything.
    router.add("POST", "/__control/settings",
               [&ctx](Exchange& ex, const PathParams&) { settings(ctx, ex); });
}

} // namespace parvel::backend
