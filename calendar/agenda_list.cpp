/*
 * Decides which calendar the agenda reads and joins the lists of several. calendarKind settles
 * Gmail, Outlook or Mock from the CalendarWorld. calendarConnection then picks a connection id of
 * that kind, and CalendarChooser::calendarFor combines the two to hand out a demo, an empty or a
 * backend client, reusing the backend client while the id stays the same. mergedEvents runs
 * listOrNothing on every client together through whenAll, keeps the lists that came back and sorts
 * them. applyColours gives each event the first colour its sources hold.
 */
#include "calendar/agenda_list.hpp"

#include "core/attempt.hpp"

#include "calendar/backend_calendar_client.hpp"
#include "calendar/demo_calendar.hpp"

#include <algorithm>

// Every awaited task is first held in a variable: GCC 12 destroys temporaries of a co_await
// expression twice when the awaited task throws.

namespace parvel::calendar {
namespace {

// Any provider other than Gmail maps to Outlook, so this never yields nullopt.
std::optional<CalendarKind> kindOfProvider(session::MailProviderKind provider) {
    return provider == session::MailProviderKind::Gmail ? CalendarKind::Gmail
                                                        : CalendarKind::Outlook;
}

// Nullopt when the account has no type, or a type other than Gmail or Outlook, which lets the
// caller fall through to its next clue.
std::optional<CalendarKind> kindOfType(const std::optional<mail::AccountProviderType>& type) {
    if (type == mail::AccountProviderType::Gmail)
        return CalendarKind::Gmail;
    if (type == mail::AccountProviderType::Outlook)
        return CalendarKind::Outlook;
    return std::nullopt;
}

// Null for a missing id or for an id that no connection carries. The pointer points into
// world.connections, so it is valid only while that vector is unchanged.
const session::Connection* connectionById(const CalendarWorld& world,
                                          const std::optional<std::string>& id) {
    if (!id)
        return nullptr;
    for (const auto& c : world.connections)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Nullopt without an active account, or when the account's connection id is not among the world's
// connections.
std::optional<CalendarKind> kindOfAccountConnection(const CalendarWorld& world) {
    if (!world.activeAccount)
        return std::nullopt;
    if (const auto* c = connectionById(world, world.activeAccount->providerConnectionId))
        return kindOfProvider(c->provider);
    return std::nullopt;
}

bool anyConnectionOf(const CalendarWorld& world, session::MailProviderKind provider) {
    return std::any_of(world.connections.begin(), world.connections.end(),
                       [&](const auto& c) { return c.provider == provider; });
}

// Mock has no provider and falls to Gmail here; calendarConnection returns before calling this for
// Mock.
session::MailProviderKind providerOfKind(CalendarKind kind) {
    return kind == CalendarKind::Outlook ? session::MailProviderKind::Outlook
                                         : session::MailProviderKind::Gmail;
}

// One client's list, or nothing when it failed: a failing connection must not hide the others.
core::Task<std::optional<std::vector<CalendarEvent>>>
listOrNothing(CalendarClient* client, std::string start, std::string end) {
    // start and end arrive by value, so the coroutine frame keeps its own copies across the
    // suspension. An empty result from attempt means listEvents failed.
    auto listing = core::attempt(client->listEvents(std::move(start), std::move(end)));
    auto events = co_await std::move(listing);
    if (!events)
        co_return std::nullopt;
    co_return std::move(*events);
}

} // namespace

CalendarKind calendarKind(const CalendarWorld& world) {
    const auto* account = world.activeAccount;
    // With "outlook-pending" only the presence of some Outlook connection counts; the active
    // account is not consulted.
    if (world.realProvider == "outlook-pending")
        return anyConnectionOf(world, session::MailProviderKind::Outlook) ? CalendarKind::Outlook
                                                                          : CalendarKind::Mock;
    // With "gmail-pending" the account's connection decides first, then its provider type, then
    // the presence of any Gmail connection. This works even without an active account.
    if (world.realProvider == "gmail-pending") {
        if (auto kind = kindOfAccountConnection(world))
            return *kind;
        if (account)
            if (auto kind = kindOfType(account->providerType))
                return *kind;
        return anyConnectionOf(world, session::MailProviderKind::Gmail) ? CalendarKind::Gmail
                                                                        : CalendarKind::Mock;
    }
    // Outside the pending states an active account is required; its connection, then its type,
    // then its external id are tried in that order.
    if (!account)
        return CalendarKind::Mock;
    if (auto kind = kindOfAccountConnection(world))
        return *kind;
    if (auto kind = kindOfType(account->providerType))
        return *kind;
    // The prefix decides only when nothing else did: an external id "outlook:x" with no known
    // connection and no type gives Outlook.
    if (const auto& external = account->externalAccountId) {
        if (external->starts_with("outlook:"))
            return CalendarKind::Outlook;
        if (external->starts_with("gmail:"))
            return CalendarKind::Gmail;
    }
    return CalendarKind::Mock;
}

// Mock never gets a connection, even when one is wanted. A wanted id is returned as given, without
// checking it against world.connections. Otherwise the active account's connection wins when its
// provider matches the kind, else the first connection of that provider that has an id.
std::optional<std::string> calendarConnection(const CalendarWorld& world, CalendarKind kind,
                                              const std::optional<std::string>& wanted) {
    if (kind == CalendarKind::Mock)
        return std::nullopt;
    if (wanted)
        return wanted;
    const auto provider = providerOfKind(kind);
    if (world.activeAccount)
        if (const auto* c = connectionById(world, world.activeAccount->providerConnectionId);
            c && c->provider == provider)
            return c->id;
    for (const auto& c : world.connections)
        if (c.provider == provider && c.id)
            return c.id;
    return std::nullopt;
}

CalendarChooser::CalendarChooser(core::HttpClient& http, std::string baseUrl,
                                 core::Scheduler& scheduler)
    : http_(http), baseUrl_(std::move(baseUrl)), scheduler_(scheduler) {}

CalendarChooser::~CalendarChooser() = default;

CalendarClient& CalendarChooser::demo() {
    if (!demo_)
        demo_ = std::make_unique<DemoCalendar>(scheduler_);
    return *demo_;
}

CalendarClient& CalendarChooser::calendarFor(const CalendarWorld& world,
                                             const std::optional<std::string>& connectionId) {
    const auto kind = calendarKind(world);
    const auto connection = calendarConnection(world, kind, connectionId);
    // Without a connection a guest gets the demo calendar and a signed-in user gets a NoCalendar,
    // made once and kept, so neither case reaches the backend.
    if (!connection) {
        if (!world.signedIn)
            return demo();
        if (!none_)
            none_ = std::make_unique<NoCalendar>();
        return *none_;
    }
    // Only one backend client is cached. Asking for another connection destroys it and builds a
    // new one, so a reference returned earlier must not be used after a call with a different
    // connection.
    if (!cached_ || cachedConnection_ != connection) {
        cached_ = std::make_unique<BackendCalendarClient>(http_, baseUrl_, connection);
        cachedConnection_ = connection;
    }
    return *cached_;
}

CalendarClient& CalendarChooser::mailboxCalendar(const std::string& connectionId) {
    // operator[] inserts an empty slot on first use, and the slot is filled next. Entries are not
    // erased and map nodes do not move, so the returned reference lasts as long as the chooser.
    auto& client = mailboxes_[connectionId];
    if (!client)
        client = std::make_unique<BackendCalendarClient>(http_, baseUrl_, connectionId);
    return *client;
}

core::Task<std::vector<CalendarEvent>> mergedEvents(core::Scheduler& scheduler,
                                                    std::vector<CalendarClient*> clients,
                                                    std::string rangeStart, std::string rangeEnd) {
    std::vector<core::Task<std::optional<std::vector<CalendarEvent>>>> listings;
    listings.reserve(clients.size());
    // The range strings are copied, not moved, because every client needs them.
    for (auto* client : clients)
        listings.push_back(listOrNothing(client, rangeStart, rangeEnd));
    auto joining = core::whenAll(scheduler, std::move(listings));
    // Answers come back in the order of the clients, and a failed client's answer is nullopt and
    // is skipped below. With no clients the result is empty.
    auto answers = co_await std::move(joining);
    std::vector<CalendarEvent> events;
    for (auto& answer : answers)
        if (answer)
            std::move(answer->begin(), answer->end(), std::back_inserter(events));
    // The lists are concatenated in client order, so this one sort interleaves them by start.
    sortByStart(events);
    co_return events;
}

void applyColours(std::vector<CalendarEvent>& events, const ColourSources& sources) {
    auto lookup = [](const std::map<std::string, std::string>& map,
                     const std::optional<std::string>& key) -> std::optional<std::string> {
        if (!key)
            return std::nullopt;
        if (auto it = map.find(*key); it != map.end())
            return it->second;
        return std::nullopt;
    };
    // For each event the colour stored for its id wins, then its mailbox connection's colour, then
    // its category's colour. An event none of them covers keeps the colour it had, and an absent
    // key never matches.
    for (auto& e : events) {
        if (auto c = lookup(sources.eventColorById, e.id))
            e.color = c;
        else if (auto c2 = lookup(sources.accountColourByConnection, e.mailboxConnectionId))
            e.color = c2;
        else if (auto c3 = lookup(sources.categoryColourById, e.categoryId))
            e.color = c3;
    }
}

} // namespace parvel::calendar
