#pragma once
// Where the run's agenda comes from for the screens that read it (the reading pane's free-slot
// suggestions): the active mailbox's calendar through the backend (the demo week for a guest)
// with the iCal feeds and colours of the settings.

#include "app/app_services.hpp"
#include "calendar/agenda_list.hpp"
#include "mail/account_store.hpp"
#include "reading/ui/free_slot_suggestions.hpp"
#include "session/auth_store.hpp"

namespace parvel::app {

// Every argument must outlive what is returned.
reading::ui::FreeSlotSources freeSlotSources(AppServices& services,
                                             calendar::CalendarChooser& chooser,
                                             const mail::AccountStore& accounts,
                                             const session::AuthStore& auth);

} // namespace parvel::app
