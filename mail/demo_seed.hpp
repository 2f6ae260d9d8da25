#pragma once
// The mailbox a guest sees: 36 mails in 34 threads of the demo account, with times relative to
// the moment of loading.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <vector>

namespace parvel::mail {

// The seed mails as of `now`. A time given as "n days ago at hh:mm" is that local calendar day
// at that local clock time; "n minutes/hours ago" counts back from `now`.
std::vector<Mail> demoSeedMails(core::Instant now);

// The local clock time hh:mm on the local calendar day `daysAgo` days before `now`.
core::Instant localDayAt(core::Instant now, int daysAgo, int hour, int minute);

} // namespace parvel::mail
