#pragma once
// Computes a thread's listed form from its mails, the way the server files it.

#include "backend/stored_mail.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

struct BuiltThread {
    mail::Thread thread;  // `folder` set; no `messages`
    bool hasSent = false; // the mailbox owner sent a mail of it (the "sent" folder)
};

// `mails` in any order; `ownAddress` is the mailbox's own address. The folder follows the
// latest mail: a draft is in "drafts", archived/trashed/spam mail in those folders, and
// everything else in the inbox or the Outlook folder the thread lives in.
BuiltThread buildThread(const std::string& threadId, const std::string& connectionId,
                        const std::string& subject, std::vector<mail::Mail> mails,
                        const std::string& ownAddress, const std::optional<std::string>& subfolder);

// The thread subject of a first mail: without a leading "Re:"/"Fwd:"/"Antw:"/"Doorst:".
std::string threadSubjectOf(const std::string& mailSubject);

bool isOwnMail(const mail::Mail& mail, const std::string& ownAddress);

} // namespace parvel::backend
