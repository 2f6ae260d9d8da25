/*
 * Turns a thread's mails into the summary the thread list shows. buildThread sorts the mails by
 * receive time, merges their participants, flags attachments, and uses the owner's own non-draft
 * mails to mark the thread as replied or forwarded. The newest mail supplies the status, labels,
 * sender, snippet and folder. folderOf reads the folder from that mail's draft label and status,
 * and for unread or read mail it looks up the thread's Outlook subfolder in the fixed
 * outlookSubfolders table.
 */
#include "backend/thread_builder.hpp"

#include "backend/account_store.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <map>

namespace parvel::backend {
namespace {

bool hasLabel(const mail::Mail& mail, std::string_view label) {
    return std::find(mail.labels.begin(), mail.labels.end(), label) != mail.labels.end();
}

bool isForward(const mail::Mail& mail) {
    // Only the subject prefix marks a forward, compared without ASCII case, so "FWD: x" and "Fw:
    // x" both count, while "Re: Fwd: x" does not.
    return core::startsWithIgnoringAsciiCase(mail.subject, "fwd:") ||
           core::startsWithIgnoringAsciiCase(mail.subject, "fw:") ||
           core::startsWithIgnoringAsciiCase(mail.subject, "doorst:");
}

std::string folderOf(const mail::Mail& latest, const std::optional<std::string>& subfolder) {
    // The draft label is checked before the status, so an archived or trashed draft still files
    // under "drafts".
    if (hasLabel(latest, mail::kLabelDraft))
        return "drafts";
    switch (latest.status) {
    case mail::MailStatus::Archived:
        return "archive";
    case mail::MailStatus::Trashed:
        return "trash";
    case mail::MailStatus::Spam:
        return "spam";
    case mail::MailStatus::Unread:
    case mail::MailStatus::Read:
        break;
    }
    // Only unread or read mail gets here; a subfolder id missing from the table falls back to
    // "inbox" rather than failing.
    if (subfolder)
        if (auto key = folderKeyOfSubfolder(*subfolder))
            return std::string(*key);
    return "inbox";
}

std::vector<mail::Participant> participantsOf(const std::vector<mail::Mail>& mails) {
    // Entries are deduplicated by emailKey and keep the slot of their first appearance. Because
    // mails arrive oldest first, the value kept is the one written in the latest mail. Only
    // senders and `to` recipients are collected, and an address with an empty key is skipped.
    std::vector<mail::Participant> out;
    std::map<std::string, std::size_t> position;
    auto add = [&](const mail::Participant& p) {
        const auto key = emailKey(p.email);
        if (key.empty())
            return;
        if (auto it = position.find(key); it != position.end()) {
            out[it->second] = p; // the last occurrence gives the value
            return;
        }
        position.emplace(key, out.size());
        out.push_back(p);
    };
    for (const auto& m : mails) {
        add(m.from);
        for (const auto& p : m.to)
            add(p);
    }
    return out;
}

} // namespace

const std::vector<OutlookSubfolder>& outlookSubfolders() {
    // The table is built once, on the first call. A child row names its parent by id, so ids must
    // stay unique and parents must be present.
    static const std::vector<OutlookSubfolder> folders{
        {"AAMkAGProjecten", "Projecten", "inbox_nested", ""},
        {"AAMkAGKlanten", "Klanten", "inbox_nested", ""},
        {"AAMkAGNieuwsbrieven", "Nieuwsbrieven", "outlook_mailbox_nested", ""},
        // Nested one level deeper, and empty: a folder tree has those too.
        {"AAMkAGKlanten2024", "Afgerond 2024", "inbox_nested", "AAMkAGKlanten"},
    };
    return folders;
}

std::optional<std::string_view> folderKeyOfSubfolder(std::string_view subfolderId) {
    for (const auto& f : outlookSubfolders())
        if (f.id == subfolderId)
            return f.folderKey;
    return std::nullopt;
}

std::string threadSubjectOf(const std::string& mailSubject) {
    std::string_view s = mailSubject;
    // Passes repeat until one strips nothing, and within a pass each prefix is tried in turn on
    // what is left. "Re: Fwd: re:Plan" loses "Re:" and then "Fwd:" in the first pass and "re:" in
    // the second, leaving "Plan". Only spaces after a prefix are trimmed, so " Re: x" stays
    // unchanged.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"re:", "fwd:", "fw:", "antw:", "doorst:"}) {
            if (core::startsWithIgnoringAsciiCase(s, prefix)) {
                s.remove_prefix(prefix.size());
                while (!s.empty() && s.front() == ' ')
                    s.remove_prefix(1);
                stripped = true;
            }
        }
    }
    return std::string(s);
}

bool isOwnMail(const mail::Mail& mail, const std::string& ownAddress) {
    // An empty own address matches nothing, so such a mailbox never gets a sent flag or a user
    // action.
    return !ownAddress.empty() && emailKey(mail.from.email) == emailKey(ownAddress);
}

BuiltThread buildThread(const std::string& threadId, const std::string& connectionId,
                        const std::string& subject, std::vector<mail::Mail> mails,
                        const std::string& ownAddress,
                        const std::optional<std::string>& subfolder) {
    // The sort is stable, so mails with equal receivedAt keep their given order, and the last of
    // them counts as the latest.
    std::stable_sort(mails.begin(), mails.end(),
                     [](const auto& a, const auto& b) { return a.receivedAt < b.receivedAt; });
    BuiltThread built;
    auto& t = built.thread;
    t.id = threadId;
    t.accountId = connectionId;
    t.subject = subject;
    t.participants = participantsOf(mails);
    // Becomes true at the first mail from someone else. An own mail before that starts the thread
    // and sets no action. Each later own mail overwrites the action, so the last own mail decides
    // between Forwarded and Replied.
    bool foreign = false;
    for (const auto& m : mails) {
        t.mailIds.push_back(m.id);
        if (!m.attachments.empty())
            t.hasAttachments = true;
        const bool own = isOwnMail(m, ownAddress) && !hasLabel(m, mail::kLabelDraft);
        if (own) {
            built.hasSent = true;
            if (isForward(m))
                t.userActionType = mail::UserActionType::Forwarded;
            else if (foreign)
                t.userActionType = mail::UserActionType::Replied;
        } else {
            foreign = true;
        }
    }
    // With no mails, the thread keeps its id, subject and empty lists, while folder and the latest
    // fields stay at their defaults.
    if (mails.empty())
        return built;
    const auto& latest = mails.back();
    t.lastActiveAt = latest.receivedAt;
    t.latestStatus = latest.status;
    t.latestLabels = latest.labels;
    t.latestFrom = latest.from;
    t.latestSnippet = mail::snippetOf(latest.bodyText);
    t.folder = folderOf(latest, subfolder);
    return built;
}

} // namespace parvel::backend
