/*
 * Turns a thread's mails into its list entry. The mails are sorted oldest first. The newest mail
 * gives the time, status, labels, sender and snippet, and all the mails together give the mail
 * ids, the participants and the attachment flag. The title is the earliest mail's subject without
 * its reply prefix, unless an existing record is being rebuilt, in which case its subject, mute
 * state and summary carry over.
 */
#include "mail/thread_builder.hpp"

#include "mail/identifiers.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only R or r, then E or e, then a colon counts: "RE:x" matches, "Re :" does not, and a subject
// shorter than three characters gives false.
bool startsWithReply(std::string_view subject) {
    return subject.size() >= 3 && (subject[0] == 'R' || subject[0] == 'r') &&
           (subject[1] == 'E' || subject[1] == 'e') && subject[2] == ':';
}

// Senders and "to" recipients, one entry per address: the first sighting fixes the position,
// the last one the value (a later mail may carry a better display name).
std::vector<Participant> participantsOf(const std::vector<Mail>& mails) {
    std::vector<Participant> out;
    std::vector<std::string> keys;
    auto take = [&](const Participant& p) {
        const auto key = addressKey(p.email);
        // keys and out always grow together, so the offset of the found key is the index of the
        // participant to overwrite.
        const auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            out.push_back(p);
        } else {
            out[static_cast<std::size_t>(it - keys.begin())] = p;
        }
    };
    for (const auto& mail : mails) {
        take(mail.from);
        for (const auto& recipient : mail.to)
            take(recipient);
    }
    return out;
}

} // namespace

std::string threadSubjectFrom(std::string_view subject) {
    if (!startsWithReply(subject))
        return std::string(subject);
    // Example: "re:  Lunch" skips the two blanks after the colon and gives "Lunch"; only one
    // prefix goes, so "Re: Re: x" gives "Re: x".
    std::size_t i = 3;
    while (i < subject.size() && isBlank(subject[i]))
        ++i;
    return std::string(subject.substr(i));
}

std::optional<Thread> buildThreadFromMails(std::string_view threadId, std::string_view accountId,
                                           std::vector<Mail> mails, const Thread* existing) {
    if (mails.empty())
        return std::nullopt;
    // The sort is stable: mails with the same receivedAt keep their given order, so among those
    // the last one given becomes the latest.
    std::stable_sort(mails.begin(), mails.end(),
                     [](const Mail& a, const Mail& b) { return a.receivedAt < b.receivedAt; });
    const Mail& latest = mails.back();

    Thread thread;
    thread.id = std::string(threadId);
    thread.accountId = std::string(accountId);
    thread.subject = existing ? existing->subject : threadSubjectFrom(mails.front().subject);
    for (const auto& mail : mails)
        thread.mailIds.push_back(mail.id);
    thread.participants = participantsOf(mails);
    thread.lastActiveAt = latest.receivedAt;
    thread.latestStatus = latest.status;
    thread.latestLabels = latest.labels;
    thread.latestFrom = latest.from;
    thread.latestSnippet = snippetOf(latest.bodyText);
    thread.hasAttachments = std::any_of(mails.begin(), mails.end(),
                                        [](const Mail& m) { return !m.attachments.empty(); });
    thread.isMuted = existing ? existing->isMuted : false;
    thread.aiSummary = existing ? existing->aiSummary : std::nullopt;
    return thread;
}

} // namespace parvel::mail
