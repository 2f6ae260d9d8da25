// /reminders: the signed-in user's reminders (GET as {reminders}, PUT and DELETE by id). The id
// in the path is the one that counts; a body naming another id is refused, so one request can
// never write a reminder it does not address.
#include "backend/backend_context.hpp"

namespace parvel::backend {
namespace {

using nlohmann::json;

// What the client reads and orders by must be there; everything else is kept as sent.
json reminderFromBody(const Exchange& ex, const std::string& id) {
    auto body = ex.jsonBody();
    if (auto it = body.find("id"); it != body.end() && !(it->is_string() && *it == id))
        throw HttpError(400, "id in de body hoort bij een andere reminder");
    for (const char* name : {"targetId", "returnAt", "state"})
        if (auto it = body.find(name); it == body.end() || !it->is_string())
            throw HttpError(400, std::string(name) + " ontbreekt of is geen tekst");
    body["id"] = id;
    return body;
}

void list(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    ex.replyJson(200, json{{"reminders", ctx.reminders.list(user.record.id)}});
}

void put(BackendContext& ctx, Exchange& ex, const std::string& id) {
    const auto user = ctx.requireUser(ex);
    if (id.empty())
        throw HttpError(400, "id ontbreekt");
    const auto reminder = reminderFromBody(ex, id);
    ctx.reminders.put(user.record.id, id, reminder);
    ex.replyJson(200, json{{"reminder", reminder}});
}

void remove(BackendContext& ctx, Exchange& ex, const std::string& id) {
    const auto user = ctx.requireUser(ex);
    if (!ctx.reminders.remove(user.record.id, id))
        throw HttpError(404, "Niet gevonden");
    ex.replyJson(200, json{{"ok", true}});
}

} // namespace

void addReminderRoutes(Router& router, BackendContext& ctx) {
    router.add("GET", "/reminders", [&ctx](Exchange& ex, const PathParams&) { list(ctx, ex); });
    router.add("PUT", "/reminders/{id}",
               [&ctx](Exchange& ex, const PathParams& p) { put(ctx, ex, p.at("id")); });
    router.add("DELETE", "/reminders/{id}",
               [&ctx](Exchange& ex, const PathParams& p) { remove(ctx, ex, p.at("id")); });
}

} // namespace parvel::backend
