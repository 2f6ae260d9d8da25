#pragma once
// The clean-up of an assistant's summary into at most four bullet lines, with a fixed text for
// a cancelled appointment and a line of the last mail when the summary gives nothing usable.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parvel::assistant {

enum class SummaryLanguage { Dutch, English };

// `now` places the times a cancelled appointment's text names ("morgen om 14:00").
std::string cleanSummary(std::string_view summary, const mail::Thread& thread,
                         const std::vector<mail::Mail>& mails, SummaryLanguage language,
                         core::Instant now);

// The mail reads as a cancelled meeting and does not ask for a new time.
bool isCancelledMeeting(const mail::Mail& mail);

} // namespace parvel::assistant
