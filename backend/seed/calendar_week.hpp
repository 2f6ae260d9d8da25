#pragma once
// A realistic agenda for a seeded mailbox: the working week around now (stand-ups, a lunch, a
// client call, focus time, a cancelled review, an all-day office day and a two-day conference)
// and an event for every invitation and cancellation in the mailbox.

#include "backend/seed/mailbox_generator.hpp"
#include "calendar/calendar_event.hpp"
#include "core/time.hpp"
#include "mail/records.hpp"

#include <string>
#include <vector>

namespace parvel::backend::seed {

std::vector<calendar::CalendarEvent> seededCalendarWeek(const MailboxOwner& owner,
                                                        core::Instant now,
                                                        const std::vector<mail::Mail>& invitations);

} // namespace parvel::backend::seed
