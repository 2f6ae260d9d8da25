/*
 * Builds the agenda's event lists and keeps them current. linkedMailboxes and agendaScope decide
 * which connections the agenda covers, and agendaEvents reads them through a CalendarChooser: one
 * client, several merged, or the demo calendar. agendaEventsWithFeeds adds iCal feed events and
 * colours. EventQuery holds one range's result: start spawns run, which awaits the fetch, stores
 * the events or the error, marks the query loaded, schedules the next fetch for a real provider
 * and notifies the listener. upsert inserts a saved event at once, and permissionBanner turns a
 * missing calendar scope into a banner.
 */
#include "calendar/agenda_query.hpp"

#include "mail/provider_error.hpp"

#include <algorithm>

// Every awaited task is first held in a variable: GCC 12 destroys temporaries of a co_await
// expression twice when the awaited task throws.

namespace parvel::calendar {
namespace {

// Keeps the YYYY-MM-DD head of the ISO string, so the query key follows the dates of the range and
// not its times.
std::string dateOf(core::Instant moment) {
    return core::toIsoString(moment).substr(0, 10);
}

// Rethrowing is the way to test which type an exception_ptr holds; a null pointer and any other
// type give false.
bool isScopeMissing(std::exception_ptr error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const mail::ScopeMissingError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// "merged" selects every linked mailbox in list order. Any other scope selects only the mailbox
// with that id, and an unlinked id selects none.
std::vector<std::string> selectedConnections(const std::vector<LinkedMailbox>& linked,
                                             const std::string& scope) {
    std::vector<std::string> ids;
    for (const auto& m : linked)
        if (scope == kMergedScope || m.connectionId == scope)
            ids.push_back(m.connectionId);
    return ids;
}

// Unlike listOrNothing in the list code, a failure here is raised to the caller.
core::Task<std::vector<CalendarEvent>> listed(CalendarClient* client, TimeWindow range) {
    auto listing = client->listEvents(core::toIsoString(range.start), core::toIsoString(range.end));
    co_return co_await std::move(listing);
}

// A guest with a Mock kind falls through to calendarFor, which hands out the demo calendar when
// there is no connection and no sign-in.
core::Task<std::vector<CalendarEvent>> activeMailboxEvents(CalendarChooser* chooser,
                                                           CalendarWorld world, TimeWindow range) {
    // A signed-in user whose calendar is not real sees no demo events.
    if (world.signedIn && calendarKind(world) == CalendarKind::Mock)
        co_return std::vector<CalendarEvent>{};
    auto listing = listed(&chooser->calendarFor(world), range);
    co_return co_await std::move(listing);
}

} // namespace

// Accounts without a connection id, or whose id matches no connection, are skipped. The label
// falls back to the address when the display name is empty, and order follows the accounts.
std::vector<LinkedMailbox> linkedMailboxes(const std::vector<mail::Account>& accounts,
                                           const std::vector<session::Connection>& connections) {
    std::vector<LinkedMailbox> linked;
    for (const auto& a : accounts) {
        if (!a.providerConnectionId)
            continue;
        const bool exists = std::any_of(connections.begin(), connections.end(), [&](const auto& c) {
            return c.id == a.providerConnectionId;
        });
        if (exists)
            linked.push_back({*a.providerConnectionId,
                              a.displayName.empty() ? a.email : a.displayName, a.color});
    }
    return linked;
}

// No linked mailbox gives merged, and exactly one gives that mailbox whatever the setting says.
// With more, a "merged" setting or a linked id is kept. A stale id falls back to the active
// connection when it is linked, else to merged. Example: linked a and b, setting "c", active b
// gives "b".
std::string agendaScope(const std::vector<LinkedMailbox>& linked, const std::string& setting,
                        const std::optional<std::string>& activeConnection) {
    auto isLinked = [&](const std::string& id) {
        return std::any_of(linked.begin(), linked.end(),
                           [&](const LinkedMailbox& m) { return m.connectionId == id; });
    };
    if (linked.empty())
        return kMergedScope;
    if (linked.size() == 1)
        return linked.front().connectionId;
    if (setting == kMergedScope)
        return kMergedScope;
    if (isLinked(setting))
        return setting;
    if (activeConnection && isLinked(*activeConnection))
        return *activeConnection;
    return kMergedScope;
}

core::Task<std::vector<CalendarEvent>> agendaEvents(CalendarChooser& chooser, CalendarWorld world,
                                                    std::vector<LinkedMailbox> linked,
                                                    std::string scope, TimeWindow range) {
    // An unknown scope leaves nothing selected, which is handled like a Mock calendar below.
    const auto selected = selectedConnections(linked, scope);
    if (calendarKind(world) == CalendarKind::Mock || selected.empty()) {
        // The demo week is a guest's; a signed-in user never sees demo events.
        if (world.signedIn)
            co_return std::vector<CalendarEvent>{};
        auto listing = listed(&chooser.demo(), range);
        auto demo = co_await std::move(listing);
        sortByStart(demo);
        co_return demo;
    }
    // A single scope selects exactly the mailbox with that id, so front() is it, and its failure
    // propagates.
    if (scope != kMergedScope) {
        auto listing = listed(&chooser.mailboxCalendar(selected.front()), range);
        auto events = co_await std::move(listing);
        sortByStart(events);
        co_return events;
    }
    // Merged: mergedEvents leaves out failing mailboxes and already sorts by start.
    std::vector<CalendarClient*> clients;
    for (const auto& id : selected)
        clients.push_back(&chooser.mailboxCalendar(id));
    auto merging = mergedEvents(chooser.scheduler(), std::move(clients),
                                core::toIsoString(range.start), core::toIsoString(range.end));
    co_return co_await std::move(merging);
}

// Feeds {"a","b"} join to "a|b". Because dateOf drops the time, two ranges on the same days with
// different times share a key.
std::vector<std::string> eventQueryKey(const EventQueryOptions& o) {
    std::string feeds;
    for (std::size_t i = 0; i < o.feeds.size(); ++i)
        feeds.append(i ? "|" : "").append(o.feeds[i]);
    return {"calendar",
            dateOf(o.range.start),
            dateOf(o.range.end),
            feeds,
            o.realProvider,
            o.activeAccountId,
            o.connectionsSignature,
            o.providerIsReal ? "real" : "mock",
            o.coloursSignature,
            o.accountsSignature,
            o.categoriesSignature,
            o.scope};
}

// options_ is declared before key_, so it is initialised first, and the key is built from the
// moved-in copy rather than the moved-from parameter.
EventQuery::EventQuery(core::Scheduler& scheduler, EventQueryOptions options, Fetch fetch)
    : scheduler_(scheduler), options_(std::move(options)), key_(eventQueryKey(options_)),
      fetch_(std::move(fetch)) {}

// Cancelling lets a run still awaiting its fetch see the cancellation when it resumes, and return
// before touching this object.
EventQuery::~EventQuery() {
    lifetime_.cancel();
}

// Each call starts an independent detached run; the refetch timer calls this again.
void EventQuery::start() {
    core::spawn(run(this, lifetime_.token()));
}

// Static, with a raw self pointer and its own copy of the token, so after resuming it checks the
// token before any member access. A Cancelled exception ends the run without marking it loaded or
// scheduling another fetch. Any other failure sets error_ and leaves the previous events in place,
// while a success clears the error.
core::Task<void> EventQuery::run(EventQuery* self, core::CancellationToken cancel) {
    // Counted before the await, so fetchCount includes fetches still running and ones that fail.
    ++self->fetches_;
    try {
        auto fetching = self->fetch_();
        auto events = co_await std::move(fetching);
        if (cancel.isCancelled())
            co_return;
        self->events_ = std::move(events);
        self->error_ = nullptr;
    } catch (const core::Cancelled&) {
        co_return;
    } catch (...) {
        if (cancel.isCancelled())
            co_return;
        self->error_ = std::current_exception();
    }
    // Reached after a success and after a failure kept as the error, so refetching continues after
    // an error.
    self->loaded_ = true;
    self->scheduleNext();
    self->changed();
}

void EventQuery::scheduleNext() {
    // A mock provider is fetched once. For a real one, the 30 s are counted from the end of one
    // fetch to the start of the next.
    if (!options_.providerIsReal)
        return;
    next_ = scheduler_.after(kEventRefetchInterval, [this] { start(); });
}

void EventQuery::changed() {
    if (listener_)
        listener_();
}

// The range is turned into epoch millis for overlaps, and an event outside it is ignored, so each
// query keeps only its own. A matching id is overwritten, otherwise the event is appended, and the
// list is resorted before the listener hears of it.
void EventQuery::upsert(const CalendarEvent& event) {
    if (!overlaps(event, core::epochMillis(options_.range.start),
                  core::epochMillis(options_.range.end)))
        return;
    const auto same = std::find_if(events_.begin(), events_.end(),
                                   [&](const CalendarEvent& e) { return e.id == event.id; });
    if (same != events_.end())
        *same = event;
    else
        events_.push_back(event);
    sortByStart(events_);
    changed();
}

void upsertEverywhere(const std::vector<EventQuery*>& queries, const CalendarEvent& event) {
    for (auto* q : queries)
        q->upsert(event);
}

core::Task<std::vector<CalendarEvent>> agendaEventsWithFeeds(AgendaSources sources,
                                                             TimeWindow range) {
    std::vector<core::Task<std::vector<CalendarEvent>>> parts;
    // An empty scope means the active mailbox's calendar; otherwise the scope decides which
    // mailboxes are read.
    if (sources.scope.empty())
        parts.push_back(activeMailboxEvents(sources.chooser, sources.world, range));
    else
        parts.push_back(
            agendaEvents(*sources.chooser, sources.world, sources.linked, sources.scope, range));
    // Feeds are fetched only when an HTTP client is given and at least one feed is set.
    if (sources.http && !sources.feeds.empty())
        parts.push_back(feedEvents(*sources.http, sources.feeds, range));
    auto joining = core::whenAll(sources.chooser->scheduler(), std::move(parts));
    auto answers = co_await std::move(joining);
    std::vector<CalendarEvent> events;
    for (auto& answer : answers)
        std::move(answer.begin(), answer.end(), std::back_inserter(events));
    // Colours are applied after joining, so feed events get colours too. The sort is redone
    // because the parts are appended one after another.
    applyColours(events, sources.colours);
    sortByStart(events);
    co_return events;
}

std::optional<PermissionBanner> permissionBanner(std::exception_ptr queryError,
                                                 const session::Connection* activeConnection,
                                                 CalendarKind kind) {
    // Mock never asks for access. The check below also counts only an explicit false for
    // hasCalendarScope, and a null connection alone shows nothing.
    if (kind == CalendarKind::Mock)
        return std::nullopt;
    const bool noScope = activeConnection && activeConnection->hasCalendarScope == false;
    // An error of any type other than ScopeMissingError does not on its own produce a banner.
    if (!isScopeMissing(queryError) && !noScope)
        return std::nullopt;
    // Any kind other than Outlook reaching here is Gmail, for both the text and the provider.
    const bool outlook = kind == CalendarKind::Outlook;
    PermissionBanner banner;
    banner.text = std::string("Geef Parvel toegang tot je ") + (outlook ? "Outlook" : "Gmail") +
                  "-agenda om events te zien.";
    banner.button = "Verbinding bijwerken";
    banner.provider =
        outlook ? session::MailProviderKind::Outlook : session::MailProviderKind::Gmail;
    return banner;
}

} // namespace parvel::calendar
