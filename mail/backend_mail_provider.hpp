#pragma once
// The provider of every signed-in user: each operation is one request to the vendor's backend,
// which holds the Gmail and Outlook connections. It also keeps the client up to date: it aligns
// the backend's sync session with the active mailbox, listens to the server event stream
// (reconnecting with back-off, watched by a watchdog), and turns every sign of change into one
// debounced change event. One instance serves the whole program.

#include "core/cancellation.hpp"
#include "core/event_source.hpp"
#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/scheduler.hpp"
#include "frame/settings/settings_state.hpp"
#include "mail/mail_provider.hpp"
#include "mail/new_mail_detector.hpp"
#include "mail/serial_queue.hpp"
#include "session/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace parvel::mail {

namespace sync_timing {
inline constexpr core::Millis kHiddenThreshold{10000};
inline constexpr core::Millis kChangeDebounce{250};
inline constexpr core::Millis kStreamSilenceLimit{40000};
inline constexpr core::Millis kWatchdogInterval{5000};
inline constexpr core::Millis kReconnectBase{2000};
inline constexpr core::Millis kReconnectCap{30000};
} // namespace sync_timing

inline constexpr int kDefaultDeepSearchLimit = 50;
inline constexpr int kDefaultBackfillLimit = 200;

// What the provider reads from the running interface at every use: which mailbox is active and
// what the backend says about its connections.
struct MailboxState {
    std::vector<Account> accounts;
    std::string activeAccountId;
    std::vector<session::Connection> connections;
    frame::RealProvider realProvider = frame::RealProvider::Mock;
};
using MailboxStateSource = std::function<MailboxState()>;

// Thread actions that other subsystems follow (automatic reminders end on archive and trash).
enum class ThreadActionKind { Archive, Trash, Spam, SpamNewsletter, Restore };
using ThreadActionObserver = std::function<void(ThreadActionKind, const std::string& threadId)>;

// The answer of the manual sync request.
struct ManualSyncAnswer {
    long long threadsUpserted = 0;
    long long mailsUpserted = 0;
    std::vector<std::string> connectionErrors;
};

struct FolderCountsConnection {
    std::string email;
    long long inbox = 0; // the "inbox" and "inbox_nested" counts together
    long long threadCount = 0;
    long long mailCount = 0;
};
struct FolderCounts {
    std::vector<FolderCountsConnection> connections;
    long long totalThreads = 0;
    long long totalMails = 0;
};

// The backend mailbox a mail leaves from.
struct SendingMailbox {
    std::string provider; // "gmail" or "outlook"
    std::optional<std::string> connectionId;
};

class BackendMailProvider final : public MailProvider {
public:
    // `http`, `tokens` (where the session token lives) and `scheduler` must outlive the provider.
    BackendMailProvider(core::HttpClient& http, core::KeyValueStore& tokens, std::string baseUrl,
                        core::Scheduler& scheduler);
    ~BackendMailProvider() override;

    // Installed by each run of the interface; the provider asks it at every use.
    void setMailboxStateSource(MailboxStateSource source);
    void setThreadActionObserver(ThreadActionObserver observer);

    // MailProvider
    core::Task<MailSession> connect(MailboxCredentials credentials) override;
    core::Task<std::vector<Folder>> listFolders() override;
    core::Task<std::vector<Thread>> fetchThreads(std::string folder,
                                                 std::optional<std::string> since, int limit,
                                                 FetchThreadsOptions options) override;
    core::Task<Thread> fetchThread(core::ThreadId threadId) override;
    core::Task<Mail> fetchMail(core::MailId mailId) override;
    core::Task<Mail> sendMail(OutgoingMessage message, std::vector<OutgoingFile> files,
                              SendOptions options) override;
    // A send from a given mailbox rather than the active one (a queued send keeps the mailbox
    // it was written from); a reply or forward still leaves through its source's connection.
    core::Task<Mail> sendMailFrom(SendingMailbox from, OutgoingMessage message,
                                  std::vector<OutgoingFile> files, SendOptions options);
    // The account's backend mailbox, or none when the account is gone, is not a Gmail or Outlook
    // one, or its connection is no longer among the backend's connections.
    std::optional<SendingMailbox> mailboxOfAccount(std::string_view accountId) const;
    core::Task<void> markRead(core::MailId mailId, bool isRead) override;
    core::Task<void> archive(core::ThreadId threadId) override;
    core::Task<void> trash(core::ThreadId threadId) override;
    core::Task<void> spam(core::ThreadId threadId) override;
    core::Task<void> restoreToInbox(core::ThreadId threadId) override;
    core::Task<SpamNewsletterResult> spamNewsletter(core::ThreadId threadId) override;
    core::Task<void> addLabel(core::MailId mailId, std::string label) override;
    core::Task<void> removeLabel(core::MailId mailId, std::string label) override;
    Unsubscribe subscribeToChanges(MailChangeListener listener) override;

    bool offers(OptionalOperation operation) const override;
    core::Task<std::vector<Mail>> fetchThreadMails(core::ThreadId threadId) override;
    core::Task<std::vector<Thread>> searchThreads(std::string query,
                                                  SearchOptions options) override;
    core::Task<std::vector<Thread>> searchThreadsDeep(std::string query,
                                                      SearchOptions options) override;
    core::Task<BackfillResult> backfillAttachmentText(BackfillOptions options) override;
    core::Task<Mail> refetchMailContent(core::MailId mailId) override;

    // Session alignment before a request for data.
    core::Task<void> ensureMailSession();
    // The same for callers outside the provider; true when the session had to be aligned anew
    // (it named another mailbox, or none), false when it already followed the active one.
    core::Task<bool> alignSessionToActiveMailbox();
    void invalidateAlignment() { alignedSessionKey_.reset(); }
    void clearSessionAfterDisconnect();

    // The manual sync of every connection of `provider` ("gmail", "outlook"), aborted with
    // Cancelled after `abortAfter`. A failing status fails with "HTTP " and the status.
    core::Task<ManualSyncAnswer> syncNow(std::string provider, core::Millis abortAfter);
    core::Task<FolderCounts> outlookFolderCounts();

    // The window's visibility as the host reports it; acted on only while background sync runs.
    void windowVisibilityChanged(bool visible);

    // For tests and diagnostics.
    std::optional<std::string> sessionProvider() const { return provider_; }
    const std::optional<std::string>& alignedSessionKey() const { return alignedSessionKey_; }
    bool streamOpen() const { return stream_ != nullptr; }
    bool reconnectPending() const { return reconnectTimer_.pending(); }
    int reconnectAttempt() const { return reconnectAttempt_; }
    bool serverSendsPings() const { return serverSendsPings_; }

private:
    struct ActiveMailbox {
        MailboxCredentials credentials;
        std::optional<std::string> connectionId;
    };
    ActiveMailbox activeMailbox() const;
    std::string requireProvider() const;

    core::Task<nlohmann::json> call(std::string method, std::string pathAndQuery,
                                    std::optional<std::string> body = {},
                                    std::optional<std::string> idempotencyKey = {});
    core::Task<void> threadAction(std::string threadId, std::string verb, ThreadActionKind kind);
    core::Task<SpamNewsletterResult> spamNewsletterStep(std::string threadId);
    core::Task<bool> alignIfNeeded();
    core::Task<void> alignBackendSession(std::string provider,
                                         std::optional<std::string> connectionId, std::string key,
                                         bool announce);
    core::Task<void> labelChange(std::string mailId, std::string label, bool add);
    core::Task<Mail> postSend(std::string provider, std::optional<std::string> connectionId,
                              OutgoingMessage message, std::vector<OutgoingFile> files,
                              SendOptions options);
    core::Task<void> announceNewMail(std::vector<std::string> mailIds);

    void notifyAll();
    void emit(const MailChangeEvent& event);
    void startBackgroundSync();
    void stopBackgroundSync();
    void connectEventStream();
    void onStreamEvent(const core::SseEvent& event);
    void onStreamError(bool closed);
    void scheduleReconnect();
    void scheduleWatchdog();
    void checkSseHealthAndReconnectIfDead();
    std::int64_t nowMs() const;

    core::HttpClient& http_;
    core::KeyValueStore& tokens_;
    std::string baseUrl_;
    core::Scheduler& scheduler_;
    core::CancellationSource lifetime_;
    MailboxStateSource mailboxState_;
    ThreadActionObserver threadActionObserver_;
    SerialQueue actions_;
    NewMailDetector newMail_;

    std::optional<std::string> provider_;
    std::optional<std::string> alignedSessionKey_;
    // Per account, the session under which its data was last asked for. An alignment only
    // changes what the lists would say when it replaces the session of answers already given.
    std::map<std::string, std::string> dataSessionOfAccount_;
    std::map<std::uint64_t, MailChangeListener> listeners_;
    // Removers handed out outlive the provider harmlessly.
    std::shared_ptr<int> lifelineOfListeners_ = std::make_shared<int>(0);
    std::uint64_t nextListenerId_ = 1;
    std::unique_ptr<core::EventSource> stream_;
    bool visibilityRegistered_ = false;
    std::optional<std::int64_t> hiddenSinceMs_;
    core::ScopedTimer notifyAllTimer_;
    core::ScopedTimer reconnectTimer_;
    int reconnectAttempt_ = 0;
    core::ScopedTimer watchdogTimer_;
    std::int64_t lastEventMs_ = 0;
    bool serverSendsPings_ = false;
};

} // namespace parvel::mail
