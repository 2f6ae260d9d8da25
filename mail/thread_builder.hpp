#pragma once
// How a list entry is made from its mails where no backend computes it (the demo mailbox).

#include "mail/records.hpp"

#include <optional>
#include <vector>

namespace parvel::mail {

// Builds the thread `threadId` of account `accountId` from `mails` (in any order). `existing`
// is the record being rebuilt, if any: its subject, mute state and summary survive. Gives
// nothing when there are no mails (the thread is then gone).
std::optional<Thread> buildThreadFromMails(std::string_view threadId, std::string_view accountId,
                                           std::vector<Mail> mails,
                                           const Thread* existing = nullptr);

// A first mail's subject as a thread title: one leading "Re:" (any case) and the blanks after
// it removed.
std::string threadSubjectFrom(std::string_view subject);

} // namespace parvel::mail
