#pragma once
// The one interface through which all mail is read and changed. Views never call a provider:
// the query layer calls the repositories, which call whichever provider is chosen at that
// moment (provider_choice.hpp).
//
// Every operation is a coroutine; arguments are taken by value because the task outlives the
// call. Failures are ProviderError and its kinds (provider_error.hpp).

#include "core/ids.hpp"
#include "core/task.hpp"
#include "mail/mail_change_event.hpp"
#include "mail/outgoing_message.hpp"
#include "mail/records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parvel::mail {

inline constexpr int kDefaultThreadLimit = 100;

struct FetchThreadsOptions {
    std::optional<std::string> connectionId;
    std::optional<std::string> outlookSubfolderId;
    std::optional<std::string> before; // paging: only threads active before this time
};

struct SearchOptions {
    std::optional<std::string> connectionId;
    std::optional<int> limit;
};

struct BackfillOptions {
    std::optional<std::string> connectionId;
    std::optional<int> limit;
};

struct BackfillResult {
    int extracted = 0;
};

// Operations only some providers offer; callers ask `offers` before using one.
enum class OptionalOperation {
    FetchThreadMails,
    SearchThreads,
    SearchThreadsDeep,
    BackfillAttachmentText,
    RefetchMailContent,
};

using MailChangeListener = std::function<void(const MailChangeEvent&)>;
// Calling it removes the listener; calling it again does nothing.
using Unsubscribe = std::function<void()>;

class MailProvider {
public:
    virtual ~MailProvider() = default;

    virtual core::Task<MailSession> connect(MailboxCredentials credentials) = 0;
    virtual core::Task<std::vector<Folder>> listFolders() = 0;
    // Newest first. `folder` is a folder key ("inbox", "sent", …), `since` a time or nothing.
    virtual core::Task<std::vector<Thread>> fetchThreads(std::string folder,
                                                         std::optional<std::string> since,
                                                         int limit,
                                                         FetchThreadsOptions options) = 0;
    virtual core::Task<Thread> fetchThread(core::ThreadId threadId) = 0;
    virtual core::Task<Mail> fetchMail(core::MailId mailId) = 0;
    virtual core::Task<Mail> sendMail(OutgoingMessage message, std::vector<OutgoingFile> files,
                                      SendOptions options) = 0;
    virtual core::Task<void> markRead(core::MailId mailId, bool isRead) = 0;
    virtual core::Task<void> archive(core::ThreadId threadId) = 0;
    virtual core::Task<void> trash(core::ThreadId threadId) = 0;
    virtual core::Task<void> spam(core::ThreadId threadId) = 0;
    virtual core::Task<void> restoreToInbox(core::ThreadId threadId) = 0;
    virtual core::Task<SpamNewsletterResult> spamNewsletter(core::ThreadId threadId) = 0;
    virtual core::Task<void> addLabel(core::MailId mailId, std::string label) = 0;
    virtual core::Task<void> removeLabel(core::MailId mailId, std::string label) = 0;
    virtual Unsubscribe subscribeToChanges(MailChangeListener listener) = 0;

    // Optional operations. Those not offered fail with a ProviderError that says so.
    virtual bool offers(OptionalOperation operation) const;
    virtual core::Task<std::vector<Mail>> fetchThreadMails(core::ThreadId threadId);
    virtual core::Task<std::vector<Thread>> searchThreads(std::string query, SearchOptions options);
    virtual core::Task<std::vector<Thread>> searchThreadsDeep(std::string query,
                                                              SearchOptions options);
    virtual core::Task<BackfillResult> backfillAttachmentText(BackfillOptions options);
    virtual core::Task<Mail> refetchMailContent(core::MailId mailId);
};

// The message a caller shows when the provider lacks `operation`.
std::string unsupportedOperationMessage(OptionalOperation operation);

} // namespace parvel::mail
