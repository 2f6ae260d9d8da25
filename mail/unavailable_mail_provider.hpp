#pragma once
// Stands where the backend provider belongs while this build has none installed. It shows no
// mail and nothing made up: lists come back empty, and every other operation fails with
// ProviderError code PROVIDER_UNAVAILABLE and a Dutch message the edge can show as it is.

#include "mail/mail_provider.hpp"

namespace parvel::mail {

inline constexpr std::string_view kProviderUnavailableMessage =
    "Je mailbox is nog niet beschikbaar in deze versie van Parvel";

class UnavailableMailProvider final : public MailProvider {
public:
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
    // Nothing ever changes here; the removal does nothing.
    Unsubscribe subscribeToChanges(MailChangeListener listener) override;
};

} // namespace parvel::mail
