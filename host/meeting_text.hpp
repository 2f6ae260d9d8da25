#pragma once
// The meeting readings of `parvel text` (newsletter, cancellation, meeting mail, booked
// appointment, free slots, event proposal) on mails given as JSON, each answer as JSON.

#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace parvel::host {

// Input that cannot be read; the command turns it into a usage error.
class MeetingInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MeetingTextInput {
    std::string text; // a mail as JSON, or a body text with the subject and sender in options
    core::Instant now;
    std::map<std::string, std::string, std::less<>> options;
    bool disabled = false; // find-free-slots --disabled
};

nlohmann::json isNewsletterJson(const MeetingTextInput& input);
nlohmann::json isCancelledMeetingJson(const MeetingTextInput& input);
nlohmann::json isMeetingMailJson(const MeetingTextInput& input);
nlohmann::json asksForMeetingJson(const MeetingTextInput& input);
nlohmann::json meetingTimeOfMailJson(const MeetingTextInput& input);
nlohmann::json detectAppointmentJson(const MeetingTextInput& input);
// Options: --agenda FILE (a JSON list of events), --workdays "1,2,3,4,5", --work-start H,
// --work-end H.
nlohmann::json findFreeSlotsJson(const MeetingTextInput& input);
// Input: {"thread": …, "mails": [...], "userAddress": …, "summary": …} or a list of mails;
// --user ADDRESS and --summary TEXT override.
nlohmann::json eventFromThreadJson(const MeetingTextInput& input);

} // namespace parvel::host
