#pragma once
// The confirmation of a booked appointment (a hairdresser, a garage, a table): the phrase that
// says it is confirmed, the time range with its date, a title and the other party.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>

namespace parvel::calendar {

struct DetectedAppointment {
    std::string title;
    core::Instant start;
    core::Instant end;
    std::optional<std::string> withName; // the salon, garage or person the booking is with
    std::string matchedText;             // the time and date as written
};

std::optional<DetectedAppointment> detectAppointment(const mail::Mail& mail, core::Instant now);

} // namespace parvel::calendar
