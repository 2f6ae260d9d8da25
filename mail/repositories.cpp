/*
 * Forwards repository calls to a shared provider through small coroutines, and picks that provider
 * anew for every repository the selector hands out. Each public method moves its arguments into a
 * forwarder in the anonymous namespace and returns the forwarder's task; the forwarder starts the
 * provider call and awaits it. Thread actions share one forwarder and label changes another, each
 * switching on a local enum.
 */
#include "mail/repositories.hpp"

namespace parvel::mail {
namespace {

// Each forwarder holds the provider for as long as its task runs.
core::Task<std::vector<Thread>> listVia(std::shared_ptr<MailProvider> p, std::string folder,
                                        std::optional<std::string> since, int limit,
                                        FetchThreadsOptions options) {
    // The shared_ptr is a coroutine parameter, so it lives in the coroutine frame and keeps the
    // provider alive past the repository that made the task, until the awaited provider task
    // completes.
    auto task = p->fetchThreads(std::move(folder), std::move(since), limit, std::move(options));
    co_return co_await std::move(task);
}

core::Task<Thread> getThreadVia(std::shared_ptr<MailProvider> p, core::ThreadId id) {
    auto task = p->fetchThread(std::move(id));
    co_return co_await std::move(task);
}

// Local to this file; it only picks which provider call threadActionVia makes.
enum class ThreadAction { Archive, Trash, Spam, Restore };

core::Task<void> threadActionVia(std::shared_ptr<MailProvider> p, ThreadAction action,
                                 core::ThreadId id) {
    // Starts empty and is set by exactly one case; each of the four enumerators has one.
    core::Task<void> task;
    switch (action) {
    case ThreadAction::Archive:
        task = p->archive(std::move(id));
        break;
    case ThreadAction::Trash:
        task = p->trash(std::move(id));
        break;
    case ThreadAction::Spam:
        task = p->spam(std::move(id));
        break;
    case ThreadAction::Restore:
        task = p->restoreToInbox(std::move(id));
        break;
    }
    co_await std::move(task);
}

core::Task<SpamNewsletterResult> spamNewsletterVia(std::shared_ptr<MailProvider> p,
                                                   core::ThreadId id) {
    auto task = p->spamNewsletter(std::move(id));
    co_return co_await std::move(task);
}

core::Task<Mail> getMailVia(std::shared_ptr<MailProvider> p, core::MailId id) {
    auto task = p->fetchMail(std::move(id));
    co_return co_await std::move(task);
}

core::Task<Mail> sendVia(std::shared_ptr<MailProvider> p, OutgoingMessage message,
                         std::vector<OutgoingFile> files, SendOptions options) {
    auto task = p->sendMail(std::move(message), std::move(files), std::move(options));
    co_return co_await std::move(task);
}

// isRead passes through unchanged, so the same call also marks a mail unread.
core::Task<void> markReadVia(std::shared_ptr<MailProvider> p, core::MailId id, bool isRead) {
    auto task = p->markRead(std::move(id), isRead);
    co_await std::move(task);
}

enum class LabelChange { Add, Remove };

core::Task<void> labelVia(std::shared_ptr<MailProvider> p, LabelChange change, core::MailId id,
                          std::string label) {
    // One forwarder serves both label calls; only the provider method differs.
    auto task = change == LabelChange::Add ? p->addLabel(std::move(id), std::move(label))
                                           : p->removeLabel(std::move(id), std::move(label));
    co_await std::move(task);
}

} // namespace

// The repository takes a share of the provider, and each task it returns takes a further share.
ThreadRepository::ThreadRepository(std::shared_ptr<MailProvider> provider)
    : provider_(std::move(provider)) {}

core::Task<std::vector<Thread>> ThreadRepository::list(std::string folder,
                                                       std::optional<std::string> since, int limit,
                                                       FetchThreadsOptions options) const {
    // provider_ is copied into the forwarder, not moved, so the repository stays usable for
    // further calls.
    return listVia(provider_, std::move(folder), std::move(since), limit, std::move(options));
}
core::Task<Thread> ThreadRepository::get(core::ThreadId threadId) const {
    return getThreadVia(provider_, std::move(threadId));
}
core::Task<void> ThreadRepository::archive(core::ThreadId threadId) const {
    return threadActionVia(provider_, ThreadAction::Archive, std::move(threadId));
}
core::Task<void> ThreadRepository::trash(core::ThreadId threadId) const {
    return threadActionVia(provider_, ThreadAction::Trash, std::move(threadId));
}
core::Task<void> ThreadRepository::spam(core::ThreadId threadId) const {
    return threadActionVia(provider_, ThreadAction::Spam, std::move(threadId));
}
core::Task<SpamNewsletterResult> ThreadRepository::spamNewsletter(core::ThreadId threadId) const {
    return spamNewsletterVia(provider_, std::move(threadId));
}
core::Task<void> ThreadRepository::restoreToInbox(core::ThreadId threadId) const {
    return threadActionVia(provider_, ThreadAction::Restore, std::move(threadId));
}

MailRepository::MailRepository(std::shared_ptr<MailProvider> provider)
    : provider_(std::move(provider)) {}

core::Task<Mail> MailRepository::get(core::MailId mailId) const {
    return getMailVia(provider_, std::move(mailId));
}
core::Task<Mail> MailRepository::send(OutgoingMessage message, std::vector<OutgoingFile> files,
                                      SendOptions options) const {
    return sendVia(provider_, std::move(message), std::move(files), std::move(options));
}
core::Task<void> MailRepository::markRead(core::MailId mailId, bool isRead) const {
    return markReadVia(provider_, std::move(mailId), isRead);
}
core::Task<void> MailRepository::addLabel(core::MailId mailId, std::string label) const {
    return labelVia(provider_, LabelChange::Add, std::move(mailId), std::move(label));
}
core::Task<void> MailRepository::removeLabel(core::MailId mailId, std::string label) const {
    return labelVia(provider_, LabelChange::Remove, std::move(mailId), std::move(label));
}

// providers_ is held by reference, so the MailProviders object must outlive the selector.
MailProviderSelector::MailProviderSelector(MailProviders& providers, Inputs inputs)
    : providers_(providers), inputs_(std::move(inputs)) {}

ChosenProvider MailProviderSelector::choose() const {
    // An empty inputs_ function is not called; a default-constructed ProviderChoiceInputs is used
    // instead.
    return chooseMailProvider(providers_, inputs_ ? inputs_() : ProviderChoiceInputs{});
}
ThreadRepository MailProviderSelector::threads() const {
    // Each call chooses again, so two repositories from one selector can hold different providers
    // if the inputs changed in between; only the provider of the choice is kept.
    return ThreadRepository(choose().provider);
}
MailRepository MailProviderSelector::mails() const {
    return MailRepository(choose().provider);
}

} // namespace parvel::mail
