// /calendar/events (list by range and connection, get, create, PATCH, DELETE) and the Outlook
// import's /calendar/outlook/events. A connection without calendar access answers 403 with the
// code "CALENDAR_SCOPE_MISSING", as the real providers' missing consent does.
#include "backend/backend_context.hpp"
#include "backend/seed/calendar_week.hpp"
#include "mail/records_json.hpp"

#include <algorithm>

namespace parvel::backend {
namespace {

using calendar::CalendarEvent;
using nlohmann::json;

// Answers the query value after parsing and reformatting it with the core time helpers, so both
// bounds are in the same ISO text form that normalised() gives events. An absent or unparsable
// value is a 400.
std::string requiredMoment(const Exchange& ex, const char* name) {
    const auto value = ex.query(name);
    if (!value)
        throw HttpError(400, std::string(name) + " ontbreekt");
    const auto moment = core::parseIsoInstant(*value);
    if (!moment)
        throw HttpError(400, std::string(name) + " moet een ISO-tijd zijn");
    return core::toIsoString(*moment);
}

// A 403 for a missing calendar scope carries the code and provider the client reads.
void replyScopeMissing(Exchange& ex, const ConnectionRecord& record) {
    const char* provider = session::providerName(record.connection.provider);
    ex.replyJson(403,
                 json{{"error", std::string("Calendar-toestemming ontbreekt voor ") + provider},
                      {"code", "CALENDAR_SCOPE_MISSING"},
                      {"provider", provider}});
}

// claimSeed succeeds only once per connection, so the sample week is generated on first use and
// never again, even across requests. Up to 40 of the connection's newest invitation or
// cancellation mails are parsed from their stored JSON. They are passed to the seed generator
// together with the scheduler's current time.
void seedOnce(BackendContext& ctx, const ConnectionRecord& record) {
    if (!ctx.calendars.claimSeed(record.id()))
        return;
    std::vector<mail::Mail> invitations;
    for (const auto& text : ctx.calendars.invitationMails(record.id(), 40))
        invitations.push_back(json::parse(text).get<mail::Mail>());
    // The owner's display name falls back to the connection's email when none is stored.
    const seed::MailboxOwner owner{record.id(), record.connection.provider, record.connection.email,
                                   record.connection.displayName.value_or(record.connection.email)};
    for (const auto& event : seed::seededCalendarWeek(owner, ctx.scheduler.now(), invitations))
        ctx.calendars.put(record.userId, record.id(), event);
}

// The connections a request covers: the named one (the user's own), else all of the user's.
std::vector<ConnectionRecord> connectionsOf(BackendContext& ctx, const Exchange& ex,
                                            std::int64_t userId) {
    // An empty connectionId counts as absent. A named one is looked up by user and id together,
    // and a miss is a 404.
    if (auto id = ex.query("connectionId"); id && !id->empty()) {
        auto record = ctx.connections.find(userId, *id);
        if (!record)
            throw HttpError(404, "Verbinding niet gevonden.");
        return {*record};
    }
    return ctx.connections.listForUser(userId);
}

// The one connection a write goes to: the named one, else the user's first.
ConnectionRecord writeConnection(BackendContext& ctx, const Exchange& ex, std::int64_t userId) {
    // Without a connectionId this takes whichever connection listForUser returns first. A user
    // with no connections gets a 404.
    auto all = connectionsOf(ctx, ex, userId);
    if (all.empty())
        throw HttpError(404, "Geen agenda gekoppeld");
    return all.front();
}

// Checks what the agenda sorts and draws by; an event that breaks them is refused whole.
void requireValid(const CalendarEvent& e) {
    const auto start = core::parseIsoInstant(e.startAt);
    const auto end = core::parseIsoInstant(e.endAt);
    if (!start || !end)
        throw HttpError(400, "startAt en endAt moeten ISO-tijden zijn");
    if (*end < *start)
        throw HttpError(400, "endAt ligt voor startAt");
}

// requireValid must run first, because both parse results are dereferenced here without a check.
CalendarEvent normalised(CalendarEvent e) {
    // Stored in the one form the client orders by text.
    e.startAt = core::toIsoString(*core::parseIsoInstant(e.startAt));
    e.endAt = core::toIsoString(*core::parseIsoInstant(e.endAt));
    return e;
}

CalendarEvent eventFromBody(const json& body) {
    try {
        return body.get<CalendarEvent>();
    } catch (const json::exception&) {
        throw HttpError(400, "Ongeldige afspraak");
    }
}

void list(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    const auto start = requiredMoment(ex, "start");
    const auto end = requiredMoment(ex, "end");
    json events = json::array();
    for (const auto& record : connectionsOf(ctx, ex, user.record.id)) {
        // An unset scope flag counts as granted. When listing every connection, one without
        // calendar scope is skipped silently, but when a connectionId names it, the whole request
        // answers 403 instead.
        if (!record.connection.hasCalendarScope.value_or(true)) {
            if (ex.query("connectionId"))
                return replyScopeMissing(ex, record);
            continue;
        }
        seedOnce(ctx, record);
        for (const auto& e : ctx.calendars.list(record.id(), start, end))
            events.push_back(e);
    }
    // Events from several connections are merged by comparing startAt as text, which relies on the
    // shared ISO form. stable_sort keeps the store's start_at, id order and the connection order
    // for ties.
    std::stable_sort(events.begin(), events.end(), [](const json& a, const json& b) {
        return a.at("startAt").get<std::string>() < b.at("startAt").get<std::string>();
    });
    ex.replyJson(200, events);
}

CalendarEvent ownEvent(BackendContext& ctx, std::int64_t userId, const std::string& id) {
    auto event = ctx.calendars.find(userId, id);
    if (!event)
        throw HttpError(404, "Niet gevonden");
    return *event;
}

void create(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    const auto record = writeConnection(ctx, ex, user.record.id);
    if (!record.connection.hasCalendarScope.value_or(true))
        return replyScopeMissing(ex, record);
    seedOnce(ctx, record);
    auto event = eventFromBody(ex.jsonBody());
    requireValid(event);
    // Any id in the body is replaced by a provider prefix, "-evt-" and randomHex(8), and
    // mailboxConnectionId is overwritten with the target connection.
    event.id =
        std::string(session::providerName(record.connection.provider)) + "-evt-" + randomHex(8);
    // A missing calendarId becomes "primary", and a missing organizer becomes the connection's own
    // address and display name.
    if (event.calendarId.empty())
        event.calendarId = "primary";
    if (event.organizer.email.empty())
        event.organizer = {record.connection.email, record.connection.displayName};
    event.mailboxConnectionId = record.id();
    event = normalised(std::move(event));
    ctx.calendars.put(user.record.id, record.id(), event);
    ex.replyJson(201, event);
}

void update(BackendContext& ctx, Exchange& ex, const std::string& id) {
    const auto user = ctx.requireUser(ex);
    const auto stored = ownEvent(ctx, user.record.id, id);
    const auto changes = ex.jsonBody();
    // PATCH overlays the body's top-level keys on the stored event's JSON, so a nested object such
    // as organizer is replaced whole. id and mailboxConnectionId cannot be changed, and the merged
    // result must still parse and validate as a full event.
    json merged = stored;
    for (const auto& [key, value] : changes.items())
        if (key != "id" && key != "mailboxConnectionId")
            merged[key] = value;
    auto event = eventFromBody(merged);
    requireValid(event);
    event = normalised(std::move(event));
    // The event is written back under the connection taken from the stored copy, not from the
    // request.
    ctx.calendars.put(user.record.id, *stored.mailboxConnectionId, event);
    ex.replyJson(200, event);
}

// Unlike list, this ignores connectionId, covers only Outlook connections with calendar scope,
// skips the others without a 403, and does not sort events across connections.
void outlookImport(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    const auto start = requiredMoment(ex, "start");
    const auto end = requiredMoment(ex, "end");
    json events = json::array();
    for (const auto& record : ctx.connections.listForUser(user.record.id)) {
        if (record.connection.provider != session::MailProviderKind::Outlook ||
            !record.connection.hasCalendarScope.value_or(true))
            continue;
        seedOnce(ctx, record);
        for (const auto& e : ctx.calendars.list(record.id(), start, end))
            events.push_back(e);
    }
    ex.replyJson(200, events);
}

} // namespace

void addCalendarRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/calendar/events",
               [&ctx](Exchange& ex, const PathParams&) { list(ctx, ex); });
    router.add("POST", "/calendar/events",
               [&ctx](Exchange& ex, const PathParams&) { create(ctx, ex); });
    router.add("GET", "/calendar/outlook/events",
               [&ctx](Exchange& ex, const PathParams&) { outlookImport(ctx, ex); });
    // Reading, PATCH and DELETE find events by user and id only, without checking the connection's
    // calendar scope.
    router.add("GET", "/calendar/events/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        ex.replyJson(200, ownEvent(ctx, user.record.id, p.at("id")));
    });
    router.add("PATCH", "/calendar/events/{id}",
               [&ctx](Exchange& ex, const PathParams& p) { update(ctx, ex, p.at("id")); });
    router.add("DELETE", "/calendar/events/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        // The store deletes only rows matching both user and id and reports whether one went. An
        // unknown id and another user's event therefore both give 404, and success is a 204 with
        // an empty body.
        if (!ctx.calendars.remove(user.record.id, p.at("id")))
            throw HttpError(404, "Niet gevonden");
        ex.replyBytes(204, "application/json", "");
    });
}

} // namespace parvel::backend
