#pragma once
// Reading a mail for meetings: newsletters and cancellations (which must never trigger
// scheduling help), mails about a meeting or asking for one, and the meeting time a mail names.
// Every answer depends only on the mail and the moment given as now.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>

namespace parvel::calendar {

struct MeetingSpan {
    core::Instant start;
    core::Instant end;
};

bool isNewsletter(const mail::Mail& mail);

// Cancels an appointment and does not ask for a new time.
bool isCancelledMeeting(const mail::Mail& mail);

// About a meeting (a meeting word) and naming a time, a date, a weekday or a way to schedule.
bool isMeetingMail(const mail::Mail& mail);

// Proposes a meeting: a time of its own, or preferred weekdays with scheduling wording.
bool asksForMeeting(const mail::Mail& mail, core::Instant now);

// The meeting's start and end: the invitation's own data, a time in the text, or a booked
// appointment's confirmation.
std::optional<MeetingSpan> meetingTimeOfMail(const mail::Mail& mail, core::Instant now);

// When a cancelled meeting would have been, as the cancellation's notices show it: "woensdag 16
// december 2026 · 14:00 – 15:00" in local time, from the meeting time of the mail. Nothing when
// the mail names no time.
std::optional<std::string> cancellationWhenLabel(const mail::Mail& mail, core::Instant now);

// "subject\ntext", the form the time phrases read a mail in.
std::string subjectAndText(const mail::Mail& mail);

// A moment from an invitation's wall-clock text and its time zone name ("UTC", an IANA name);
// a zone nobody knows reads as local time.
std::optional<core::Instant> instantInZone(const std::string& dateTime, const std::string& zone);

} // namespace parvel::calendar
