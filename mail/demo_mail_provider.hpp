#pragma once
// The mailbox of a user who has not signed in: seed data in memory, every change lost when the
// program ends. Operations wait a simulated latency on the scheduler so the interface behaves as
// it does against a real provider (and tests measure it in virtual time).

#include "core/scheduler.hpp"
#include "mail/mail_provider.hpp"

#include <cstdint>
#include <map>
#include <memory>

namespace parvel::mail {

inline constexpr core::Millis kDefaultDemoLatency{30};

class DemoMailProvider final : public MailProvider {
public:
    // Loads the seed as of `scheduler.now()`. The scheduler must outlive the provider, and the
    // provider every task it hands out. A latency of zero or less means no wait.
    explicit DemoMailProvider(core::Scheduler& scheduler,
                              core::Millis latency = kDefaultDemoLatency);

    core::Task<MailSession> connect(MailboxCredentials credentials) override;
    core::Task<std::vector<Folder>> listFolders() override;
    core::Task<std::vector<Thread>> fetchThreads(std::string folder,
                                                 std::optional<std::string> since, int limit,
                                                 FetchThreadsOptions options) override;
    core::Task<Thread> fetchThread(core::ThreadId threadId) override;
    core::Task<Mail> fetchMail(core::MailId mailId) override;
    core::Task<Mail> sendMail(OutgoingMessage message, std::vector<OutgoingFile> files,
                              SendOptions options) override;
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
    core::Task<Mail> refetchMailContent(core::MailId mailId) override;

    bool isConnected() const { return connected_; }
    // Drops every change and loads the seed again, as of now.
    void resetFixtures();

private:
    using Listeners = std::map<std::uint64_t, MailChangeListener>;

    core::Task<void> simulateLatency();
    Mail& mailOrThrow(const std::string& mailId);
    void requireThread(const std::string& threadId) const;
    std::vector<Mail> mailsOfThread(const std::string& threadId, bool includeTrashed) const;
    void setThreadStatus(const std::string& threadId, MailStatus status);
    // Rebuilds one thread from its mails that are not trashed (gone when none are left) and
    // tells listeners.
    void rebuildThread(const std::string& threadId);
    void emit(const MailChangeEvent& event);
    std::string freshOutgoingId(std::string_view prefix) const;
    bool inFolder(const Thread& thread, const Mail& latest, std::string_view folder) const;

    core::Scheduler& scheduler_;
    core::Millis latency_;
    bool connected_ = false;
    std::map<std::string, Mail> mails_;
    std::map<std::string, Thread> threads_;
    // Threads a rebuild removed (all mails trashed): kept so a restore brings back their subject
    // and mute state, and so the thread id stays known to the actions.
    std::map<std::string, Thread> removedThreads_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
    std::uint64_t nextListenerId_ = 0;
};

} // namespace parvel::mail
