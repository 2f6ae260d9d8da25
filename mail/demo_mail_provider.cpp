/*
 * Serves an in-memory demo mailbox for one fixed account. It seeds mails at the scheduler's
 * current time and groups them into threads. Every operation first awaits the simulated latency.
 * Each change edits the mails and then calls rebuildThread, which keeps the thread maps in step
 * and tells listeners. Threads whose mails are all trashed move to removedThreads_, so they can
 * still be restored and their ids are not reused.
 */
#include "mail/demo_mail_provider.hpp"

#include "frame/settings/settings_defaults.hpp"
#include "mail/demo_seed.hpp"
#include "mail/identifiers.hpp"
#include "mail/own_mail.hpp"
#include "mail/provider_error.hpp"
#include "mail/sent_footer.hpp"
#include "mail/thread_builder.hpp"

#include <algorithm>

namespace parvel::mail {
namespace {

bool hasLabel(const Mail& mail, std::string_view label) {
    return std::find(mail.labels.begin(), mail.labels.end(), label) != mail.labels.end();
}

// Marked noreturn, so callers such as fetchThread need no return after it.
[[noreturn]] void threadNotFound(const std::string& threadId) {
    throw NotFoundError("Thread " + threadId + " bestaat niet");
}

} // namespace

DemoMailProvider::DemoMailProvider(core::Scheduler& scheduler, core::Millis latency)
    : scheduler_(scheduler), latency_(latency) {
    resetFixtures();
}

// Threads are built in the order their first mail appears in the seed; the contains check skips a
// thread already built from an earlier mail. Only mails that are not trashed are passed to the
// builder, and a thread the builder yields nothing for is left out.
void DemoMailProvider::resetFixtures() {
    mails_.clear();
    threads_.clear();
    removedThreads_.clear();
    std::vector<std::string> threadIds;
    for (auto& mail : demoSeedMails(scheduler_.now())) {
        threadIds.push_back(mail.threadId);
        mails_.emplace(mail.id, std::move(mail));
    }
    for (const auto& threadId : threadIds) {
        if (threads_.contains(threadId))
            continue;
        if (auto thread =
                buildThreadFromMails(threadId, kDemoAccountId, mailsOfThread(threadId, false)))
            threads_.emplace(threadId, std::move(*thread));
    }
}

// A zero or negative latency returns at once, without waiting on the scheduler.
core::Task<void> DemoMailProvider::simulateLatency() {
    if (latency_ > core::Millis{0})
        co_await core::sleepFor(scheduler_, latency_);
}

// RefetchMailContent is the only optional operation offered.
bool DemoMailProvider::offers(OptionalOperation operation) const {
    return operation == OptionalOperation::RefetchMailContent;
}

// Ids only grow and are never reused. The remover holds a weak pointer, so calling it after the
// listener map is gone does nothing.
Unsubscribe DemoMailProvider::subscribeToChanges(MailChangeListener listener) {
    const auto id = nextListenerId_++;
    listeners_->emplace(id, std::move(listener));
    std::weak_ptr<Listeners> weak = listeners_;
    return [weak, id] {
        if (auto listeners = weak.lock())
            listeners->erase(id);
    };
}

// The ids are snapshotted first and each is looked up again before its call, so listeners erased
// during the loop are skipped.
void DemoMailProvider::emit(const MailChangeEvent& event) {
    // A listener may unsubscribe itself or others while being told.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, listener] : *listeners_)
        ids.push_back(id);
    for (auto id : ids) {
        auto it = listeners_->find(id);
        if (it == listeners_->end())
            continue;
        // Copied so the callable stays alive if it erases its own entry while running.
        auto listener = it->second;
        listener(event);
    }
}

// The reference points into mails_; callers take a copy before emitting.
Mail& DemoMailProvider::mailOrThrow(const std::string& mailId) {
    auto it = mails_.find(mailId);
    if (it == mails_.end())
        throw NotFoundError("Mail " + mailId + " bestaat niet");
    return it->second;
}

// Threads in removedThreads_ also count, so a fully trashed thread can still be restored or have
// its status set.
void DemoMailProvider::requireThread(const std::string& threadId) const {
    if (!threads_.contains(threadId) && !removedThreads_.contains(threadId))
        threadNotFound(threadId);
}

std::vector<Mail> DemoMailProvider::mailsOfThread(const std::string& threadId,
                                                  bool includeTrashed) const {
    std::vector<Mail> out;
    for (const auto& [id, mail] : mails_)
        if (mail.threadId == threadId && (includeTrashed || mail.status != MailStatus::Trashed))
            out.push_back(mail);
    return out;
}

// The previous thread, live or removed, is passed to the builder. When the rebuild succeeds the
// thread returns to the live map even if it had been removed.
void DemoMailProvider::rebuildThread(const std::string& threadId) {
    const Thread* existing = nullptr;
    if (auto it = threads_.find(threadId); it != threads_.end())
        existing = &it->second;
    else if (auto removed = removedThreads_.find(threadId); removed != removedThreads_.end())
        existing = &removed->second;
    auto rebuilt =
        buildThreadFromMails(threadId, kDemoAccountId, mailsOfThread(threadId, false), existing);
    if (rebuilt) {
        removedThreads_.erase(threadId);
        threads_[threadId] = *rebuilt;
        emit(ThreadUpdated{std::move(*rebuilt)});
        return;
    }
    // Every mail is trashed: the thread leaves every list. Listeners still hear of it, with the
    // thread as its (trashed) mails now make it.
    auto gone =
        buildThreadFromMails(threadId, kDemoAccountId, mailsOfThread(threadId, true), existing);
    // Only a live thread is moved; one already removed keeps its earlier stored copy, while
    // listeners still get the freshly built one.
    if (auto it = threads_.find(threadId); it != threads_.end()) {
        removedThreads_[threadId] = it->second;
        threads_.erase(it);
    }
    if (gone)
        emit(ThreadUpdated{std::move(*gone)});
}

// Sets every mail of the thread, whatever its current status, including mails already trashed.
void DemoMailProvider::setThreadStatus(const std::string& threadId, MailStatus status) {
    requireThread(threadId);
    for (auto& [id, mail] : mails_)
        if (mail.threadId == threadId)
            mail.status = status;
    rebuildThread(threadId);
}

// The folder is decided by the thread's latest mail, except for "sent", which accepts any own mail
// in the thread whatever its status. So an archived thread holding an own mail appears in both
// "archive" and "sent". A draft counts only for "drafts", and unknown folders match nothing.
bool DemoMailProvider::inFolder(const Thread& thread, const Mail& latest,
                                std::string_view folder) const {
    const bool draft = hasLabel(latest, kLabelDraft);
    if (folder == "inbox")
        return (latest.status == MailStatus::Unread || latest.status == MailStatus::Read) && !draft;
    if (folder == "drafts")
        return draft;
    if (folder == "sent") {
        if (draft)
            return false;
        return std::any_of(thread.mailIds.begin(), thread.mailIds.end(), [&](const auto& id) {
            auto it = mails_.find(id);
            return it != mails_.end() && isOwnMail(it->second, "");
        });
    }
    if (folder == "archive")
        return latest.status == MailStatus::Archived;
    if (folder == "trash")
        return latest.status == MailStatus::Trashed;
    if (folder == "spam")
        return latest.status == MailStatus::Spam;
    return false;
}

// The credentials are ignored; the session is always the demo account's.
core::Task<MailSession> DemoMailProvider::connect(MailboxCredentials) {
    co_await simulateLatency();
    connected_ = true;
    co_return MailSession{std::string(kDemoAccountId), "demo-sessie"};
}

core::Task<std::vector<Folder>> DemoMailProvider::listFolders() {
    co_await simulateLatency();
    co_return std::vector<Folder>{{"inbox", "Inbox", "inbox"},       {"sent", "Verzonden", "sent"},
                                  {"drafts", "Concepten", "drafts"}, {"archive", "Done", "archive"},
                                  {"trash", "Prullenbak", "trash"},  {"spam", "Spam", "spam"}};
}

// `since` is compared with lastActiveAt as strings. The result is newest first; a negative limit
// yields an empty list. With 8 matches and limit 5, the 5 newest are returned.
core::Task<std::vector<Thread>> DemoMailProvider::fetchThreads(std::string folder,
                                                               std::optional<std::string> since,
                                                               int limit, FetchThreadsOptions) {
    // One small mailbox: no paging and no connections, so the options do not apply.
    co_await simulateLatency();
    std::vector<Thread> out;
    for (const auto& [id, thread] : threads_) {
        if (thread.mailIds.empty())
            continue;
        // The thread's last mail id is taken as its latest mail.
        auto latest = mails_.find(thread.mailIds.back());
        if (latest == mails_.end() || !inFolder(thread, latest->second, folder))
            continue;
        if (since && thread.lastActiveAt < *since)
            continue;
        out.push_back(thread);
    }
    std::stable_sort(out.begin(), out.end(), [](const Thread& a, const Thread& b) {
        return a.lastActiveAt > b.lastActiveAt;
    });
    out.resize(std::min(out.size(), static_cast<std::size_t>(std::max(limit, 0))));
    co_return out;
}

// Unlike requireThread, only live threads are found; a removed thread throws.
core::Task<Thread> DemoMailProvider::fetchThread(core::ThreadId threadId) {
    co_await simulateLatency();
    auto it = threads_.find(threadId.value());
    if (it == threads_.end())
        threadNotFound(threadId.value());
    co_return it->second;
}

core::Task<Mail> DemoMailProvider::fetchMail(core::MailId mailId) {
    co_await simulateLatency();
    co_return mailOrThrow(mailId.value());
}

core::Task<Mail> DemoMailProvider::refetchMailContent(core::MailId mailId) {
    co_await simulateLatency();
    co_return mailOrThrow(mailId.value());
}

// Only Unread and Read swap; an archived, trashed or spam mail keeps its status, yet MailUpdated
// is still emitted and the thread rebuilt.
core::Task<void> DemoMailProvider::markRead(core::MailId mailId, bool isRead) {
    co_await simulateLatency();
    Mail& mail = mailOrThrow(mailId.value());
    if (isRead && mail.status == MailStatus::Unread)
        mail.status = MailStatus::Read;
    else if (!isRead && mail.status == MailStatus::Read)
        mail.status = MailStatus::Unread;
    const Mail copy = mail;
    emit(MailUpdated{copy});
    rebuildThread(copy.threadId);
}

core::Task<void> DemoMailProvider::archive(core::ThreadId threadId) {
    co_await simulateLatency();
    setThreadStatus(threadId.value(), MailStatus::Archived);
}

core::Task<void> DemoMailProvider::trash(core::ThreadId threadId) {
    co_await simulateLatency();
    setThreadStatus(threadId.value(), MailStatus::Trashed);
}

core::Task<void> DemoMailProvider::spam(core::ThreadId threadId) {
    co_await simulateLatency();
    setThreadStatus(threadId.value(), MailStatus::Spam);
}

// Only archived, trashed and spam mails change, and they all become Read; unread mails stay
// unread.
core::Task<void> DemoMailProvider::restoreToInbox(core::ThreadId threadId) {
    co_await simulateLatency();
    requireThread(threadId.value());
    for (auto& [id, mail] : mails_)
        if (mail.threadId == threadId.value() &&
            (mail.status == MailStatus::Archived || mail.status == MailStatus::Trashed ||
             mail.status == MailStatus::Spam))
            mail.status = MailStatus::Read;
    rebuildThread(threadId.value());
}

core::Task<SpamNewsletterResult> DemoMailProvider::spamNewsletter(core::ThreadId threadId) {
    co_await simulateLatency();
    // The thread becomes spam like spam(); the result is fixed.
    setThreadStatus(threadId.value(), MailStatus::Spam);
    co_return SpamNewsletterResult{true, false, false, "Demo: geen echte List-Unsubscribe"};
}

// A label already present is not added twice, but the update is still emitted.
core::Task<void> DemoMailProvider::addLabel(core::MailId mailId, std::string label) {
    co_await simulateLatency();
    Mail& mail = mailOrThrow(mailId.value());
    if (!hasLabel(mail, label))
        mail.labels.push_back(label);
    const Mail copy = mail;
    emit(MailUpdated{copy});
    rebuildThread(copy.threadId);
}

core::Task<void> DemoMailProvider::removeLabel(core::MailId mailId, std::string label) {
    co_await simulateLatency();
    Mail& mail = mailOrThrow(mailId.value());
    // Removes every copy of the label; a missing label is not an error.
    std::erase(mail.labels, label);
    const Mail copy = mail;
    emit(MailUpdated{copy});
    rebuildThread(copy.threadId);
}

// The base is the prefix plus the current epoch milliseconds. If it is taken in any of the three
// maps, "-2", "-3" and so on are appended until one is free.
std::string DemoMailProvider::freshOutgoingId(std::string_view prefix) const {
    // Two sends within one millisecond must not share an id: the second would overwrite the
    // first mail, or join its thread.
    const std::string base =
        std::string(prefix) + std::to_string(core::epochMillis(scheduler_.now()));
    std::string id = base;
    for (int n = 2; mails_.contains(id) || threads_.contains(id) || removedThreads_.contains(id);
         ++n)
        id = base + "-" + std::to_string(n);
    return id;
}

// The files are not used; only the message's attachments are stored on the mail.
core::Task<Mail> DemoMailProvider::sendMail(OutgoingMessage message, std::vector<OutgoingFile>,
                                            SendOptions options) {
    co_await simulateLatency();
    Mail mail;
    mail.id = freshOutgoingId("m-out-");
    mail.accountId = std::string(kDemoAccountId);
    // A reply joins the answered mail's thread only when that mail exists; otherwise it starts a
    // new thread.
    if (message.inReplyToMailId)
        if (auto answered = mails_.find(*message.inReplyToMailId); answered != mails_.end())
            mail.threadId = answered->second.threadId;
    if (mail.threadId.empty())
        mail.threadId = freshOutgoingId("thr-out-");
    mail.from = {std::string(frame::DemoOwnerAddress), std::string("Jij")};
    mail.to = std::move(message.to);
    mail.cc = std::move(message.cc);
    mail.bcc = std::move(message.bcc);
    mail.subject = std::move(message.subject);
    auto bodies = applySentFooter(message.bodyHtml, message.bodyText);
    mail.bodyHtml = std::move(bodies.html);
    mail.bodyText = std::move(bodies.text);
    mail.attachments = std::move(message.attachments);
    mail.receivedAt = core::toIsoString(scheduler_.now());
    mail.status = MailStatus::Read;
    // A scheduled send gets the scheduled label instead of the sent one; both are stored as Read.
    mail.labels = {std::string(options.mode == SendMode::Scheduled ? kLabelScheduled : kLabelSent)};
    mails_.emplace(mail.id, mail);
    // Listeners hear ThreadUpdated before MailAdded.
    rebuildThread(mail.threadId);
    emit(MailAdded{mail});
    co_return mail;
}

} // namespace parvel::mail
