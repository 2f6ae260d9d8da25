#pragma once
// What the agenda shows: which mailboxes it covers (the agenda scope), the events of a range
// for that scope with the iCal feeds and colours added, the query that holds them and refreshes
// every 30 s with a real provider, the optimistic insert after a save, and the banner that asks
// for calendar access.

#include "calendar/agenda_list.hpp"
#include "calendar/ical_feed.hpp"
#include "core/scheduler.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::calendar {

// A mailbox whose calendar the agenda can show: an account linked to an existing connection.
struct LinkedMailbox {
    std::string connectionId;
    std::string label; // display name, else address
    std::string colour;
};

std::vector<LinkedMailbox> linkedMailboxes(const std::vector<mail::Account>& accounts,
                                           const std::vector<session::Connection>& connections);

inline constexpr const char* kMergedScope = "merged";

// "merged" or the connection id the agenda shows, from calendar.agendaScope.
std::string agendaScope(const std::vector<LinkedMailbox>& linked, const std::string& setting,
                        const std::optional<std::string>& activeConnection);

// The events of the range for the scope: the demo week for a guest, nothing for a signed-in
// user without a real calendar, else every selected connection at once (failures left out when
// merged; a single connection's failure is raised). Sorted by start.
core::Task<std::vector<CalendarEvent>> agendaEvents(CalendarChooser& chooser, CalendarWorld world,
                                                    std::vector<LinkedMailbox> linked,
                                                    std::string scope, TimeWindow range);

struct EventQueryOptions {
    TimeWindow range;
    std::vector<std::string> feeds; // integrations.icalFeeds
    std::string realProvider;       // integrations.realProvider
    std::string activeAccountId;
    std::string connectionsSignature; // changes when the connections do
    bool providerIsReal = false;
    std::string coloursSignature;
    std::string accountsSignature;
    std::string categoriesSignature;
    std::string scope;
};

// ["calendar", start date, end date, feeds joined by "|", realProvider, active account, …].
std::vector<std::string> eventQueryKey(const EventQueryOptions& options);

inline constexpr core::Millis kEventRefetchInterval{30'000};

// One range's events, fetched at start and again every 30 s while the provider is real.
// Failures are kept as the query's error (the banner reads it); the events stay.
class EventQuery {
public:
    using Fetch = std::function<core::Task<std::vector<CalendarEvent>>()>;

    EventQuery(core::Scheduler& scheduler, EventQueryOptions options, Fetch fetch);
    ~EventQuery();
    EventQuery(const EventQuery&) = delete;
    EventQuery& operator=(const EventQuery&) = delete;

    void start();
    const std::vector<std::string>& key() const { return key_; }
    const TimeWindow& range() const { return options_.range; }
    const std::vector<CalendarEvent>& events() const { return events_; }
    std::exception_ptr error() const { return error_; }
    bool loaded() const { return loaded_; }
    int fetchCount() const { return fetches_; }
    // Called after every change of events or error.
    void onChange(std::function<void()> listener) { listener_ = std::move(listener); }

    // Adds the saved event (or merges it into the one with its id) when it overlaps the range.
    void upsert(const CalendarEvent& event);

private:
    static core::Task<void> run(EventQuery* self, core::CancellationToken cancel);
    void scheduleNext();
    void changed();

    core::Scheduler& scheduler_;
    EventQueryOptions options_;
    std::vector<std::string> key_;
    Fetch fetch_;
    std::vector<CalendarEvent> events_;
    std::exception_ptr error_;
    bool loaded_ = false;
    int fetches_ = 0;
    std::function<void()> listener_;
    core::ScopedTimer next_;
    core::CancellationSource lifetime_;
};

// Optimistic insert after a save: every listed query whose range overlaps the event.
void upsertEverywhere(const std::vector<EventQuery*>& queries, const CalendarEvent& event);

// The agenda's list of a range: the scope's events (or the active mailbox's calendar), the iCal
// feeds, the colours, sorted by start.
struct AgendaSources {
    CalendarChooser* chooser = nullptr;
    core::HttpClient* http = nullptr;
    CalendarWorld world;
    std::vector<LinkedMailbox> linked;
    std::string scope;
    std::vector<std::string> feeds;
    ColourSources colours;
};
core::Task<std::vector<CalendarEvent>> agendaEventsWithFeeds(AgendaSources sources,
                                                             TimeWindow range);

struct PermissionBanner {
    std::string text;   // "Geef Parvel toegang tot je Gmail-agenda om events te zien."
    std::string button; // "Verbinding bijwerken"
    session::MailProviderKind provider = session::MailProviderKind::Gmail;
};

// Shown when the query failed for a missing calendar scope, or the active connection reports
// none, and the calendar is Gmail or Outlook.
std::optional<PermissionBanner> permissionBanner(std::exception_ptr queryError,
                                                 const session::Connection* activeConnection,
                                                 CalendarKind kind);

} // namespace parvel::calendar
