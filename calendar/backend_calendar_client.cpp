/*
 * Implements the calendar client over the backend's HTTP API. Each operation builds a path under
 * /calendar/events, adds the connection query when a connection id is set, and sends the request
 * through call. call returns the parsed JSON answer or nothing, and turns any non-2xx status into
 * a typed exception through calendarFailure. The operations then decode the answer into
 * CalendarEvent values, accepting either a bare or a wrapped shape.
 */
#include "calendar/backend_calendar_client.hpp"

#include "mail/provider_error.hpp"

#include <nlohmann/json.hpp>

// Every awaited task is first held in a variable: GCC 12 destroys temporaries of a co_await
// expression twice when the awaited task throws.

namespace parvel::calendar {
namespace {

using nlohmann::json;
namespace codes = mail::error_codes;

// Returns an empty string when the body is not an object (a failed lenient parse included), the
// key is missing, or its value is not a string; callers treat empty as absent.
std::string textField(const json& body, const char* key) {
    if (body.is_object())
        if (auto it = body.find(key); it != body.end() && it->is_string())
            return it->get<std::string>();
    return {};
}

json decodedEvents(const json& answer) {
    // The backend wraps lists as {"items": [...]}; a bare array reads too.
    if (answer.is_array())
        return answer;
    if (answer.is_object())
        if (auto it = answer.find("items"); it != answer.end() && it->is_array())
            return *it;
    // Any other shape, such as a number or an object without an array under "items", reads as an
    // empty list rather than an error.
    return json::array();
}

// Accepts both {"event": {...}} and a bare event object; any JSON error from from_json, such as a
// non-object, becomes the same provider error as an unparsable answer.
CalendarEvent decodedEvent(const json& answer) {
    try {
        const json& event =
            answer.is_object() && answer.contains("event") ? answer.at("event") : answer;
        return event.get<CalendarEvent>();
    } catch (const json::exception&) {
        throw mail::ProviderError("Ongeldig antwoord van de server", std::string(codes::kApiError));
    }
}

} // namespace

std::exception_ptr calendarFailure(long status, const std::string& body) {
    // Parsed without exceptions, so a non-JSON body yields a discarded value and every textField
    // below returns empty.
    const json parsed = json::parse(body, nullptr, false);
    const std::string error = textField(parsed, "error");
    const std::string code = textField(parsed, "code");
    // 404 is checked first and ignores the body, so even a scope-missing code on a 404 gives
    // NotFoundError.
    if (status == 404)
        return std::make_exception_ptr(mail::NotFoundError());
    if (status == 403 && code == codes::kCalendarScopeMissing) {
        std::string provider = textField(parsed, "provider");
        // For example, a 403 with only the scope-missing code and no provider or error field gives
        // ScopeMissingError("gmail") with its default message.
        if (provider.empty())
            provider = "gmail";
        if (error.empty())
            return std::make_exception_ptr(mail::ScopeMissingError(provider));
        return std::make_exception_ptr(mail::ScopeMissingError(provider, error));
    }
    if (status == 403)
        return std::make_exception_ptr(
            mail::PermissionError(error.empty() ? "Geen toegang tot deze afspraak" : error));
    // The message falls back from the error field to the raw body to a status text: a 500 with an
    // empty body gives "API fout (500)" with the generic API error code.
    std::string message = !error.empty()  ? error
                          : !body.empty() ? body
                                          : "API fout (" + std::to_string(status) + ")";
    return std::make_exception_ptr(mail::ProviderError(
        std::move(message), code.empty() ? std::string(codes::kApiError) : code));
}

BackendCalendarClient::BackendCalendarClient(core::HttpClient& http, std::string baseUrl,
                                             std::optional<std::string> connectionId)
    : http_(http), baseUrl_(std::move(baseUrl)), connectionId_(std::move(connectionId)) {}

BackendCalendarClient::~BackendCalendarClient() {
    lifetime_.cancel();
}

std::string BackendCalendarClient::eventPath(const std::string& id) const {
    return "/calendar/events/" + core::encodeUriComponent(id);
}

std::string BackendCalendarClient::connectionQuery(char joiner) const {
    if (!connectionId_)
        return {};
    return std::string(1, joiner) + "connectionId=" + core::encodeUriComponent(*connectionId_);
}

core::Task<std::optional<json>> BackendCalendarClient::call(std::string method,
                                                            std::string pathAndQuery,
                                                            std::optional<std::string> body) {
    core::HttpRequest request;
    request.method = std::move(method);
    request.url = baseUrl_ + pathAndQuery;
    // The JSON content type is set on every request, including the bodiless GET and DELETE.
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(body);
    auto sending = http_.send(std::move(request), lifetime_.token());
    const auto response = co_await std::move(sending);
    // Any status outside 200–299 is thrown as the typed failure, with the raw body passed on so
    // calendarFailure can read its fields.
    if (response.status < 200 || response.status > 299)
        std::rethrow_exception(calendarFailure(response.status, response.body));
    if (response.status == 204 || response.body.empty())
        co_return std::nullopt;
    auto parsed = json::parse(response.body, nullptr, false);
    // A non-empty body that is not JSON fails here, unlike the lenient decoding further on.
    if (parsed.is_discarded())
        throw mail::ProviderError("Ongeldig antwoord van de server", std::string(codes::kApiError));
    co_return parsed;
}

core::Task<std::vector<CalendarEvent>> BackendCalendarClient::listEvents(std::string rangeStart,
                                                                         std::string rangeEnd) {
    const std::string path = "/calendar/events?start=" + core::encodeUriComponent(rangeStart) +
                             "&end=" + core::encodeUriComponent(rangeEnd) + connectionQuery('&');
    auto calling = call("GET", path, std::nullopt);
    const auto answer = co_await std::move(calling);
    std::vector<CalendarEvent> events;
    if (!answer)
        co_return events;
    for (const auto& item : decodedEvents(*answer)) {
        // One unreadable event must not hide the rest of the agenda.
        try {
            events.push_back(item.get<CalendarEvent>());
        } catch (const json::exception&) {
        }
    }
    co_return events;
}

core::Task<CalendarEvent> BackendCalendarClient::getEvent(std::string id) {
    auto calling = call("GET", eventPath(id) + connectionQuery('?'), std::nullopt);
    const auto answer = co_await std::move(calling);
    // A successful answer with no body is treated as the event not existing.
    if (!answer)
        throw mail::NotFoundError("Event " + id);
    co_return decodedEvent(*answer);
}

core::Task<CalendarEvent> BackendCalendarClient::createEvent(CalendarEvent event) {
    json body = event;
    // The id is removed so the request carries none; the event that comes back has the id the
    // backend gave.
    body.erase("id");
    auto calling = call("POST", "/calendar/events" + connectionQuery('?'), body.dump());
    const auto answer = co_await std::move(calling);
    // Create and update must return the stored event, so an empty answer here is an error rather
    // than nothing.
    if (!answer)
        throw mail::ProviderError("Ongeldig antwoord van de server", std::string(codes::kApiError));
    co_return decodedEvent(*answer);
}

core::Task<CalendarEvent> BackendCalendarClient::updateEvent(std::string id, json changes) {
    auto calling = call("PATCH", eventPath(id) + connectionQuery('?'), changes.dump());
    const auto answer = co_await std::move(calling);
    if (!answer)
        throw mail::ProviderError("Ongeldig antwoord van de server", std::string(codes::kApiError));
    co_return decodedEvent(*answer);
}

core::Task<void> BackendCalendarClient::deleteEvent(std::string id) {
    auto calling = call("DELETE", eventPath(id) + connectionQuery('?'), std::nullopt);
    // Any body the delete returns is ignored; only a failure thrown by call reaches the caller.
    co_await std::move(calling);
}

} // namespace parvel::calendar
