/*
 * Maps stored Draft records onto the thread and mail shapes the thread cache uses, and builds
 * recovery drafts from failed or pending sends. saveDraft writes attachment contents before
 * upserting the draft. keepPendingSendAsDraft converts a pending send through draftFromPendingSend
 * and draftFromFailedSend and saves it with its serialized files. LocalDrafts reads only through
 * the DraftRepo reference it holds, so that repo must outlive it.
 */
#include "compose/local_drafts.hpp"

#include "compose/draft_attachment_store.hpp"
#include "core/html_builder.hpp"
#include "core/log.hpp"
#include "core/text_folding.hpp"
#include "mail/identifiers.hpp"

#include <cctype>

namespace parvel::compose {
namespace {

constexpr std::size_t kSnippetCharacters = 200;

// Trims, turns each run of white space into one space, then cuts at the offset
// core::advanceCharacters gives for kSnippetCharacters characters: "  a \n\t b " becomes "a b".
std::string collapsedSnippet(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : core::trimmedText(text)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    const auto cut = core::advanceCharacters(out, 0, kSnippetCharacters);
    out.resize(cut);
    return out;
}

std::string escapedParagraph(std::string_view text) {
    std::string html = "<p>";
    // Escaping comes first so typed markup stays text, then each newline becomes <br> and each
    // carriage return is dropped: "a\r\nb" gives "<p>a<br>b</p>".
    for (char c : core::escapeHtml(text)) {
        if (c == '\n')
            html += "<br>";
        else if (c != '\r')
            html += c;
    }
    return html + "</p>";
}

} // namespace

mail::Thread draftAsThread(const Draft& d) {
    mail::Thread t;
    t.id = mail::localDraftThreadId(d.id);
    t.accountId = d.accountId;
    const auto subject = core::trimmedText(d.subject);
    // A blank or white-space-only subject shows as kNoSubject.
    t.subject = subject.empty() ? std::string(kNoSubject) : std::string(subject);
    t.mailIds = {mail::localDraftMailId(d.id)};
    // Participants are the To recipients followed by Cc; Bcc is left out of the thread.
    t.participants = d.to;
    t.participants.insert(t.participants.end(), d.cc.begin(), d.cc.end());
    t.lastActiveAt = d.lastSavedAt;
    // Based on the attachment metadata in the draft, not on stored contents.
    t.hasAttachments = !d.attachments.empty();
    t.isMuted = false;
    t.latestStatus = mail::MailStatus::Read;
    t.latestLabels = std::vector<std::string>{std::string(mail::kLabelDraft)};
    t.latestSnippet = collapsedSnippet(d.bodyText);
    // The first To recipient stands as latestFrom, or an empty participant when the draft has no
    // To.
    t.latestFrom = d.to.empty() ? mail::Participant{} : d.to.front();
    return t;
}

mail::Mail draftAsMail(const Draft& d) {
    mail::Mail m;
    m.id = mail::localDraftMailId(d.id);
    m.accountId = d.accountId;
    m.threadId = mail::localDraftThreadId(d.id);
    // Every draft mail carries the same fixed sender rather than the account's address.
    m.from = {std::string(kDraftSenderAddress), std::string(kDraftSenderName)};
    m.to = d.to;
    m.cc = d.cc;
    m.bcc = d.bcc;
    m.subject = d.subject;
    m.bodyHtml = d.bodyHtml;
    m.bodyText = d.bodyText;
    m.attachments = d.attachments;
    m.receivedAt = d.lastSavedAt;
    m.status = mail::MailStatus::Read;
    m.labels = {std::string(mail::kLabelDraft)};
    m.syncStatus = "synced";
    return m;
}

Draft draftFromFailedSend(const FailedSend& failed, core::Instant now) {
    Draft d;
    d.id = failed.id;
    d.accountId = failed.accountId;
    // The failed send's own reply id wins; the message's reply id is used only when that is unset.
    d.inReplyToMailId =
        failed.inReplyToMailId ? failed.inReplyToMailId : failed.message.inReplyToMailId;
    d.to = failed.message.to;
    d.cc = failed.message.cc;
    d.bcc = failed.message.bcc;
    d.subject = failed.message.subject;
    d.bodyText = std::string(core::trimmedText(failed.typedBody));
    // An empty typed body gives empty HTML rather than an empty "<p></p>".
    d.bodyHtml = d.bodyText.empty() ? std::string() : escapedParagraph(d.bodyText);
    d.attachments = failed.attachments;
    d.source = DraftSource::User;
    // Stamped with now, so a recovery draft sorts first in DraftRepo::list().
    d.lastSavedAt = core::toIsoString(now);
    d.status = DraftStatus::Editing;
    return d;
}

void saveDraft(DraftRepo& repo, DraftAttachmentStore* attachments, Draft draft,
               const std::vector<mail::SerializedAttachment>& contents) {
    // With no attachment store, the draft is still saved but its file contents are not.
    if (attachments) {
        try {
            attachments->saveDraftAttachments(draft.id, contents);
        } catch (const DraftAttachmentError& error) {
            core::logError(std::string("[DraftRepo] ") + error.what());
        }
    }
    repo.upsert(std::move(draft));
}

Draft draftFromPendingSend(const PendingSend& entry, core::Instant now) {
    FailedSend failed;
    failed.id = entry.id;
    failed.accountId = entry.accountId;
    failed.message = entry.message;
    // The message's own text stands as the typed body, and its attachment metadata is carried
    // over.
    failed.typedBody = entry.message.bodyText;
    failed.attachments = entry.message.attachments;
    return draftFromFailedSend(failed, now);
}

void keepPendingSendAsDraft(DraftRepo& repo, DraftAttachmentStore* attachments,
                            const PendingSend& entry, core::Instant now) {
    // The static empty list gives a reference that outlives the call when there are no serialized
    // files; passing it makes the attachment store delete any stored entry for this id.
    static const std::vector<mail::SerializedAttachment> none;
    const auto& files = entry.sendOptions.serializedAttachments;
    saveDraft(repo, attachments, draftFromPendingSend(entry, now), files ? *files : none);
}

std::string pendingSendNotice(const PendingSend& entry, FallbackReason reason) {
    const auto subject = core::trimmedText(entry.message.subject);
    const std::string quoted =
        "\"" + (subject.empty() ? std::string(kNoSubject) : std::string(subject)) + "\"";
    // Overdue and MailboxGone each get their own explanation; any other reason gets the generic
    // failure text.
    if (reason == FallbackReason::Overdue)
        return "Je mail " + quoted +
               " is niet verzonden: Parvel was gesloten op het moment van verzenden. Hij staat "
               "in Concepten.";
    if (reason == FallbackReason::MailboxGone)
        return "Je mail " + quoted +
               " is niet verzonden: de mailbox waaruit hij zou gaan is niet meer gekoppeld. Hij "
               "staat in Concepten.";
    return "Verzenden van " + quoted + " mislukt. Concept staat in Concepten — niets verloren.";
}

std::vector<mail::Thread> LocalDrafts::editingDraftThreads(std::string_view accountId) const {
    std::vector<mail::Thread> out;
    // list() returns newest first, and that order is kept in the result.
    for (const auto& d : repo_.list()) {
        // Only drafts from the user that are still being edited appear as threads.
        if (d.source != DraftSource::User || d.status != DraftStatus::Editing)
            continue;
        // A draft that names no account (kept before drafts recorded one, or from a send that
        // named none) belongs to whichever mailbox is active: hidden everywhere, it would be lost.
        if (d.accountId.empty()) {
            auto thread = draftAsThread(d);
            // The thread is given the asked account id so it is listed under the active mailbox.
            thread.accountId = std::string(accountId);
            out.push_back(std::move(thread));
        } else if (d.accountId == accountId) {
            out.push_back(draftAsThread(d));
        }
    }
    return out;
}

std::optional<mail::Thread> LocalDrafts::draftThread(std::string_view draftId) const {
    // Looked up by the bare draft id, not by the thread id.
    auto d = repo_.get(draftId);
    return d ? std::optional(draftAsThread(*d)) : std::nullopt;
}

std::optional<mail::Mail> LocalDrafts::draftMail(std::string_view draftId) const {
    // Looked up by the bare draft id, not by the mail id.
    auto d = repo_.get(draftId);
    return d ? std::optional(draftAsMail(*d)) : std::nullopt;
}

} // namespace parvel::compose
