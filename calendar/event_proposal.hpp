#pragma once
// The event proposed when the user puts a thread in the agenda: a title with the other person
// and their company, a time the mail names, and a description holding the conversation.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::calendar {

struct EventProposal {
    std::string threadId;
    std::string subject;
    std::string title;
    std::string description;
    std::optional<std::string> aiSummary;
    mail::Participant primarySender;
    std::optional<std::string> company;
    std::optional<core::Instant> suggestedStart;
    std::optional<core::Instant> suggestedEnd;
    bool hasExplicitTime = false;
};

// `mails` oldest first; `summary` is the thread's summary when there is one.
EventProposal eventFromThread(const mail::Thread& thread, const std::vector<mail::Mail>& mails,
                              const std::string& userAddress,
                              const std::optional<std::string>& summary, core::Instant now);

} // namespace parvel::calendar
