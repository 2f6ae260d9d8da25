#pragma once
// Time phrases inside free text (a mail's subject and body), each resolved to a moment.

#include "core/time.hpp"
#include "reminders/local_time.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reminders {

struct TimePhraseHit {
    std::string match;          // the matched text as it stands in the input
    std::size_t startIndex = 0; // byte offset of the match in the input
    core::Instant date;
    bool hasTime = false; // a time of day was written next to the phrase
};

// Weekdays, day keywords and parts ("vanavond"), "15 mei", "3/4"-style and ISO dates with an
// optional time, sorted by position. Phrases that name no moment are left out, and so are number
// pairs that mean something else where they stand ("24/7", a score "7/10", "1/4%", the middle of
// "2017-13-12") and idioms ("vandaag de dag"). Each hit's match, typed as a phrase, reads the same
// moment. Bounded time on any input.
std::vector<TimePhraseHit> findTimePhrases(std::string_view text, core::Instant now = systemNow());

} // namespace parvel::reminders
