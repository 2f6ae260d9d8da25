#pragma once
// The calendar of one mailbox connection, read and written through the backend. The bearer
// token and cookies are added by the HTTP client's interceptors, as for every backend request.

#include "calendar/calendar_client.hpp"
#include "core/cancellation.hpp"
#include "core/http_client.hpp"

#include <exception>
#include <optional>
#include <string>

namespace parvel::calendar {

// The failure a calendar answer stands for: NotFoundError for 404, ScopeMissingError for a 403
// whose code is "CALENDAR_SCOPE_MISSING", PermissionError for other 403s, ProviderError else.
std::exception_ptr calendarFailure(long status, const std::string& body);

class BackendCalendarClient final : public CalendarClient {
public:
    // Without a connection id the requests carry no connection query.
    BackendCalendarClient(core::HttpClient& http, std::string baseUrl,
                          std::optional<std::string> connectionId);
    ~BackendCalendarClient() override;

    const std::optional<std::string>& connectionId() const { return connectionId_; }

    core::Task<std::vector<CalendarEvent>> listEvents(std::string rangeStart,
                                                      std::string rangeEnd) override;
    core::Task<CalendarEvent> getEvent(std::string id) override;
    core::Task<CalendarEvent> createEvent(CalendarEvent event) override;
    core::Task<CalendarEvent> updateEvent(std::string id, nlohmann::json changes) override;
    core::Task<void> deleteEvent(std::string id) override;

private:
    // Nothing for 204 or an empty body.
    core::Task<std::optional<nlohmann::json>> call(std::string method, std::string pathAndQuery,
                                                   std::optional<std::string> body);
    std::string eventPath(const std::string& id) const;
    // "?connectionId=…" or "" — with `joiner` '&' when a query is already under way.
    std::string connectionQuery(char joiner) const;

    core::HttpClient& http_;
    std::string baseUrl_;
    std::optional<std::string> connectionId_;
    // Cancelled on destruction so no answer reaches a client that is gone.
    core::CancellationSource lifetime_;
};

} // namespace parvel::calendar
