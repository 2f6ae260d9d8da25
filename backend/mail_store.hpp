#pragma once
// Threads, mails and attachment files of every connection, in SQLite. Every lookup is scoped
// to the asking user: an id of somebody else's mailbox is answered as if it did not exist.

#include "backend/sqlite_database.hpp"
#include "backend/stored_mail.hpp"
#include "core/scheduler.hpp"
#include "core/time.hpp"
#include "mail/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

struct ThreadListQuery {
    std::int64_t userId = 0;
    std::vector<std::string> connectionIds;
    std::string folder;
    int limit = 100;
    std::optional<std::string> before; // strictly older than this `lastActiveAt`
    std::optional<std::string> subfolder;
};

struct AttachmentFile {
    std::string filename;
    std::string mimeType;
    std::string bytes;
};

enum class ThreadAction { Archive, Trash, Spam, Restore };

struct MailRef {
    mail::Mail mail;
    std::string connectionId;
    std::optional<std::string> listUnsubscribe;
    AttachmentDelivery delivery = AttachmentDelivery::Listed;
};

enum class OwnMailKind { Sent, Draft };

// A mail of the mailbox's owner with the place of its thread (the send diagnosis).
struct OwnMail {
    mail::Mail mail;
    std::string folder;
    std::optional<std::string> subfolder;
};

struct FolderCount {
    std::string folder;
    long long threads = 0;
};

class MailStore {
public:
    // `clock` dates every row (the scheduler's clock, virtual in tests); both must outlive it.
    MailStore(Database& db, const core::Scheduler& clock) : db_(db), clock_(clock) {}

    // Inserts (or replaces) threads of one connection in one transaction.
    void insertThreads(std::int64_t userId, const std::string& ownAddress,
                       std::vector<StoredThread>& threads);

    // The listed threads as a JSON array text, newest first; unknown folder keys list nothing.
    std::string listThreadsJson(const ThreadListQuery& query);
    std::optional<mail::Thread> threadWithMessages(std::int64_t userId, const std::string& id);
    std::optional<MailRef> findMail(std::int64_t userId, const std::string& mailId);
    std::optional<mail::Thread> findThread(std::int64_t userId, const std::string& id);

    // Lists a deferred mail's attachments from now on and answers the mail.
    std::optional<mail::Mail> refetch(std::int64_t userId, const std::string& mailId);
    bool setRead(std::int64_t userId, const std::string& mailId, bool isRead);
    bool changeLabels(std::int64_t userId, const std::string& mailId,
                      const std::vector<std::string>& add, const std::vector<std::string>& remove);
    bool applyThreadAction(std::int64_t userId, const std::string& threadId, ThreadAction action);
    bool recordMeetingResponse(std::int64_t userId, const std::string& mailId,
                               const std::string& action);

    std::vector<mail::Thread> search(std::int64_t userId,
                                     const std::vector<std::string>& connectionIds,
                                     const std::string& text, int limit, core::Instant now);
    // Searches mail that exists only at the provider, imports the hits and answers them.
    std::vector<mail::Thread> deepSearch(std::int64_t userId, const std::string& connectionId,
                                         const std::string& text, int limit, core::Instant now);
    // Extracts the text of up to `limit` attachments not read before; answers how many gave
    // text.
    int backfillAttachmentText(std::int64_t userId, const std::vector<std::string>& connectionIds,
                               int limit);
    std::optional<AttachmentFile> attachmentFile(std::int64_t userId, const std::string& mailId,
                                                 const std::string& attachmentId);

    // Adds a mail to an existing thread of the connection, or to a new one when `threadId`
    // is empty or not of that connection. Answers the stored mail (ids filled in).
    mail::Mail appendMail(std::int64_t userId, const std::string& connectionId,
                          const std::string& ownAddress, std::optional<std::string> threadId,
                          StoredMail stored);

    std::vector<FolderCount> folderCounts(const std::string& connectionId);
    long long threadCount(const std::string& connectionId);
    long long mailCount(const std::string& connectionId);
    long long visibleMailCount(const std::string& connectionId);
    // Threads and mails changed after `since` (all when empty).
    std::pair<long long, long long> changedSince(const std::string& connectionId,
                                                 const std::optional<std::string>& since);
    // Mails the first import brings: those listed and those it has not reached yet.
    long long importableMailCount(const std::string& connectionId);
    // Lists whole threads awaiting import, newest first, up to about `mailBudget` mails (at
    // least one thread); answers how many mails became visible.
    long long revealAwaiting(const std::string& connectionId, long long mailBudget);
    bool hasAwaiting(const std::string& connectionId);
    // The owner's latest sent mails or drafts, newest first.
    std::vector<OwnMail> recentOwnMails(const std::string& connectionId,
                                        const std::string& ownAddress, OwnMailKind kind, int limit);

    // A receive time for new mail: now, or just after the newest thread, so no two threads
    // of a connection share a time.
    std::string nextReceiveTime(const std::string& connectionId);

private:
    void rebuildThread(const std::string& threadId);
    void writeMail(const std::string& mailId, const mail::Mail& mail);

    std::string nowIso() const { return core::toIsoString(clock_.now()); }

    Database& db_;
    const core::Scheduler& clock_;
};

} // namespace parvel::backend
