/*
 * Compares each inbox listing with that mailbox's remembered state. The first listing only records
 * the state, and every listing then updates the seen ids and the newest activity.
 */
#include "mail/new_mail_detector.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

// Times are compared as text, so they must sort that way; an empty list gives an empty string.
std::string newestActivityOf(const std::vector<Thread>& threads) {
    std::string newest;
    for (const auto& t : threads)
        newest = std::max(newest, t.lastActiveAt);
    return newest;
}

} // namespace

std::vector<std::string> NewMailDetector::inboxListed(const std::string& mailbox,
                                                      const std::vector<Thread>& threads) {
    auto [it, first] = mailboxes_.try_emplace(mailbox);
    Mailbox& box = it->second;
    std::vector<std::pair<std::string, std::string>> fresh; // (activity, mail id)
    if (!first && box.announcementsSeen != announcements_) {
        for (const auto& t : threads) {
            if (t.lastActiveAt <= box.newestActivity)
                continue;
            for (const auto& id : t.mailIds)
                if (!box.seenMailIds.contains(id))
                    fresh.emplace_back(t.lastActiveAt, id);
        }
    }
    box.announcementsSeen = announcements_;
    box.newestActivity = std::max(box.newestActivity, newestActivityOf(threads));
    // Past 20000 ids the set is emptied before this listing is added, so mails seen earlier could
    // count as new again if their thread becomes the newest.
    if (box.seenMailIds.size() > kSeenLimit)
        box.seenMailIds.clear();
    for (const auto& t : threads)
        box.seenMailIds.insert(t.mailIds.begin(), t.mailIds.end());

    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Example: 25 fresh mails, sorted oldest first, keep the last 20, which are the newest.
    if (fresh.size() > kMostPerListing)
        fresh.erase(fresh.begin(), fresh.end() - static_cast<std::ptrdiff_t>(kMostPerListing));
    std::vector<std::string> ids;
    for (auto& f : fresh)
        ids.push_back(std::move(f.second));
    return ids;
}

} // namespace parvel::mail
