/*
 * Builds the free-slot suggestions' sources from the run's stores, reading settings, accounts and
 * sign-in state afresh on each call instead of keeping a copy. agendaInputs gathers the calendar
 * world, the active account, the iCal feeds and the colour maps. activeAgenda then wires the world
 * to its own account copy and reads the agenda through agendaEventsWithFeeds. The lambdas capture
 * the stores and chooser by reference.
 */
#include "app/agenda_sources.hpp"

#include "calendar/agenda_query.hpp"

namespace parvel::app {
namespace {

// The world's activeAccount is left unset here: a pointer into a struct that is then returned and
// moved would dangle, so each user wires it once the struct has settled.
struct AgendaInputs {
    calendar::CalendarWorld world;
    mail::Account active; // the world points here
    std::vector<std::string> feeds;
    calendar::ColourSources colours;
};

AgendaInputs agendaInputs(AppServices& services, const mail::AccountStore& accounts,
                          const session::AuthStore& auth) {
    const auto& settings = services.settings().state();
    AgendaInputs in;
    in.active = accounts.activeAccount();
    in.world.realProvider = std::string(frame::choiceText(settings.integrations.realProvider));
    in.world.connections = auth.state().connections;
    in.world.signedIn = auth.state().status == session::AuthStatus::Authenticated;
    in.feeds = settings.integrations.icalFeeds;
    in.colours.eventColorById = settings.calendar.eventColorById;
    // Accounts without a provider connection get no colour entry; two accounts on one connection
    // leave the later account's colour.
    for (const auto& account : accounts.state().accounts)
        if (account.providerConnectionId)
            in.colours.accountColourByConnection[*account.providerConnectionId] = account.color;
    // A repeated category id keeps the last category's colour.
    for (const auto& category : settings.categories)
        in.colours.categoryColourById[category.id] = category.color;
    return in;
}

// The inputs live in this frame while the agenda is read: the world points at the account copy.
core::Task<std::vector<calendar::CalendarEvent>> activeAgenda(AgendaInputs in,
                                                              calendar::CalendarChooser* chooser,
                                                              core::HttpClient* http,
                                                              calendar::TimeWindow window) {
    in.world.activeAccount = &in.active;
    calendar::AgendaSources sources;
    sources.chooser = chooser;
    sources.http = http;
    sources.world = in.world;
    sources.feeds = in.feeds;
    sources.colours = in.colours;
    auto reading = calendar::agendaEventsWithFeeds(std::move(sources), window);
    // Awaiting here keeps this frame, and so `in.active`, alive until the reading has finished.
    co_return co_await std::move(reading);
}

} // namespace

reading::ui::FreeSlotSources freeSlotSources(AppServices& services,
                                             calendar::CalendarChooser& chooser,
                                             const mail::AccountStore& accounts,
                                             const session::AuthStore& auth) {
    reading::ui::FreeSlotSources sources;
    sources.events = [&services, &chooser, &accounts, &auth](calendar::TimeWindow window) {
        return activeAgenda(agendaInputs(services, accounts, auth), &chooser, &services.http(),
                            window);
    };
    sources.refreshes = [&services, &accounts, &auth] {
        auto in = agendaInputs(services, accounts, auth);
        // Same wiring as activeAgenda; the local `in` outlives the synchronous calendarKind call,
        // which needs the active account.
        in.world.activeAccount = &in.active;
        // Only a real calendar is refreshed; the mock kind never changes.
        return calendar::calendarKind(in.world) != calendar::CalendarKind::Mock;
    };
    // The mailbox's own address sends the user's mails; the sign-in address when it has none.
    sources.userAddress = [&auth, &accounts] {
        const auto& active = accounts.activeAccount();
        const auto& user = auth.state().user;
        // Empty mailbox address with a signed-in user gives the user's email; empty with no user
        // gives the empty address.
        return !active.email.empty() || !user ? active.email : user->email;
    };
    sources.workWeek = [&services] {
        const auto& settings = services.settings().state();
        calendar::WorkWeek week;
        week.workdays = settings.calendar.workdays;
        // The working hours come from the notification settings, the workdays from the calendar
        // settings.
        week.startHour = settings.notifications.workStartHour;
        week.endHour = settings.notifications.workEndHour;
        return week;
    };
    return sources;
}

} // namespace parvel::app
