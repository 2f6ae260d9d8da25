#pragma once
// Tells which mails of an inbox listing are new since the server announced new mail. The backend
// only says "something changed"; notifications, reply cancellation and forwarding need the mails
// themselves, so each first inbox page is compared with the one before it.
//
// A mail counts as new when the server announced new mail since the previous listing of that
// mailbox, its id was never listed before in this run, and its thread is now more recent than
// everything the previous listing held. That keeps out threads that slide into the first page
// when others leave it, and threads that come back by undo or a restore.

#include "mail/records.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace parvel::mail {

class NewMailDetector {
public:
    // A "mail.new" event arrived.
    void serverAnnouncedNewMail() { ++announcements_; }

    // The first page of a mailbox's inbox, newest first. Answers the new mail ids, oldest first.
    std::vector<std::string> inboxListed(const std::string& mailbox,
                                         const std::vector<Thread>& threads);

    // Forgets every mailbox (sign-out, disconnect).
    void reset() { mailboxes_.clear(); }

private:
    struct Mailbox {
        std::uint64_t announcementsSeen = 0;
        std::string newestActivity;
        std::unordered_set<std::string> seenMailIds;
    };
    static constexpr std::size_t kSeenLimit = 20000;
    static constexpr std::size_t kMostPerListing = 20;

    std::uint64_t announcements_ = 0;
    std::map<std::string, Mailbox> mailboxes_;
};

} // namespace parvel::mail
