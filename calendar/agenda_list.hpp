#pragma once
// Which calendar the agenda reads: the client for a connection (kept while the same connection
// is asked for), the merged list of several connections, and the colour an event is shown in.

#include "calendar/calendar_client.hpp"
#include "core/http_client.hpp"
#include "core/scheduler.hpp"
#include "mail/records.hpp"
#include "session/records.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::calendar {

// "gmail", "outlook" or "mock".
enum class CalendarKind { Gmail, Outlook, Mock };

struct CalendarWorld {
    std::string realProvider; // integrations.realProvider
    const mail::Account* activeAccount = nullptr;
    std::vector<session::Connection> connections;
    bool signedIn = false;
};

CalendarKind calendarKind(const CalendarWorld& world);

// The connection a real calendar kind reads: `wanted` when given, else the active account's
// connection when it is of that kind, else the first connection of that kind.
std::optional<std::string> calendarConnection(const CalendarWorld& world, CalendarKind kind,
                                              const std::optional<std::string>& wanted);

// Hands out the calendar client for a connection. The backend client of a connection id is
// kept and handed out again while the same id is asked for; the demo calendar lives as long as
// the chooser, so a guest's edits stay.
class CalendarChooser {
public:
    CalendarChooser(core::HttpClient& http, std::string baseUrl, core::Scheduler& scheduler);
    ~CalendarChooser();

    CalendarClient& calendarFor(const CalendarWorld& world,
                                const std::optional<std::string>& connectionId = std::nullopt);
    CalendarClient& demo();
    // The backend calendar of one connection of the agenda's scope, kept per connection so a
    // merged list of several mailboxes asks each with its own client.
    CalendarClient& mailboxCalendar(const std::string& connectionId);
    core::Scheduler& scheduler() { return scheduler_; }

private:
    core::HttpClient& http_;
    std::string baseUrl_;
    core::Scheduler& scheduler_;
    std::unique_ptr<CalendarClient> demo_;
    std::unique_ptr<CalendarClient> none_;
    std::optional<std::string> cachedConnection_;
    std::unique_ptr<CalendarClient> cached_;
    std::map<std::string, std::unique_ptr<CalendarClient>> mailboxes_;
};

// Lists the range at every client at once and joins the answers that came; a client that fails
// is left out. Sorted by start. The clients must outlive the task.
core::Task<std::vector<CalendarEvent>> mergedEvents(core::Scheduler& scheduler,
                                                    std::vector<CalendarClient*> clients,
                                                    std::string rangeStart, std::string rangeEnd);

struct ColourSources {
    std::map<std::string, std::string> eventColorById; // calendar.eventColorById
    std::map<std::string, std::string> accountColourByConnection;
    std::map<std::string, std::string> categoryColourById; // the settings' categories
};

// The first that applies: the colour stored for the id, the colour of the event's mailbox, of
// its category, its own.
void applyColours(std::vector<CalendarEvent>& events, const ColourSources& sources);

} // namespace parvel::calendar
