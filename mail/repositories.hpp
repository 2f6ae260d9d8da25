#pragma once
// The two thin repositories over a provider. Each call forwards its arguments unchanged. Make
// one afresh for every use (MailProviderSelector does), so a change of provider takes effect with
// the next call. A repository keeps its provider alive until the tasks it handed out finish.

#include "mail/mail_provider.hpp"
#include "mail/provider_choice.hpp"

#include <functional>
#include <memory>

namespace parvel::mail {

class ThreadRepository {
public:
    explicit ThreadRepository(std::shared_ptr<MailProvider> provider);

    core::Task<std::vector<Thread>> list(std::string folder, std::optional<std::string> since,
                                         int limit = kDefaultThreadLimit,
                                         FetchThreadsOptions options = {}) const;
    core::Task<Thread> get(core::ThreadId threadId) const;
    core::Task<void> archive(core::ThreadId threadId) const;
    core::Task<void> trash(core::ThreadId threadId) const;
    core::Task<void> spam(core::ThreadId threadId) const;
    core::Task<SpamNewsletterResult> spamNewsletter(core::ThreadId threadId) const;
    core::Task<void> restoreToInbox(core::ThreadId threadId) const;

private:
    std::shared_ptr<MailProvider> provider_;
};

class MailRepository {
public:
    explicit MailRepository(std::shared_ptr<MailProvider> provider);

    core::Task<Mail> get(core::MailId mailId) const;
    core::Task<Mail> send(OutgoingMessage message, std::vector<OutgoingFile> files,
                          SendOptions options) const;
    core::Task<void> markRead(core::MailId mailId, bool isRead) const;
    core::Task<void> addLabel(core::MailId mailId, std::string label) const;
    core::Task<void> removeLabel(core::MailId mailId, std::string label) const;

private:
    std::shared_ptr<MailProvider> provider_;
};

// Chooses the provider from the current inputs at every use. The application wires `inputs` to
// the settings, account and auth stores.
class MailProviderSelector {
public:
    using Inputs = std::function<ProviderChoiceInputs()>;
    MailProviderSelector(MailProviders& providers, Inputs inputs);

    ChosenProvider choose() const;
    ThreadRepository threads() const;
    MailRepository mails() const;

private:
    MailProviders& providers_;
    Inputs inputs_;
};

} // namespace parvel::mail
