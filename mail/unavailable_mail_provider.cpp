/*
 * Implements MailProvider for a build without a backend. listFolders and fetchThreads complete
 * with empty vectors, subscribeToChanges hands back an unsubscribe that does nothing, and every
 * other call throws the same ProviderError through unavailable. Callers therefore see an empty
 * mailbox when they list it, and a catchable provider error on any action.
 */
#include "mail/unavailable_mail_provider.hpp"

#include "mail/provider_error.hpp"

namespace parvel::mail {
namespace {

// Every failing call throws one fixed message and code, so a caller can match on the code whatever
// operation it tried.
[[noreturn]] void unavailable() {
    throw ProviderError(std::string(kProviderUnavailableMessage),
                        std::string(error_codes::kProviderUnavailable));
}

} // namespace

core::Task<MailSession> UnavailableMailProvider::connect(MailboxCredentials) {
    unavailable();
    // unavailable never returns, so this co_return is never reached; it only makes the body a
    // coroutine that returns this Task type.
    co_return MailSession{};
}

core::Task<std::vector<Folder>> UnavailableMailProvider::listFolders() {
    // Returns empty rather than failing, so a folder or thread list simply shows nothing.
    co_return std::vector<Folder>{};
}

core::Task<std::vector<Thread>> UnavailableMailProvider::fetchThreads(std::string,
                                                                      std::optional<std::string>,
                                                                      int, FetchThreadsOptions) {
    co_return std::vector<Thread>{};
}

core::Task<Thread> UnavailableMailProvider::fetchThread(core::ThreadId) {
    unavailable();
    co_return Thread{};
}

core::Task<Mail> UnavailableMailProvider::fetchMail(core::MailId) {
    unavailable();
    co_return Mail{};
}

core::Task<Mail> UnavailableMailProvider::sendMail(OutgoingMessage, std::vector<OutgoingFile>,
                                                   SendOptions) {
    unavailable();
    co_return Mail{};
}

core::Task<void> UnavailableMailProvider::markRead(core::MailId, bool) {
    unavailable();
    co_return;
}

core::Task<void> UnavailableMailProvider::archive(core::ThreadId) {
    unavailable();
    co_return;
}

core::Task<void> UnavailableMailProvider::trash(core::ThreadId) {
    unavailable();
    co_return;
}

core::Task<void> UnavailableMailProvider::spam(core::ThreadId) {
    unavailable();
    co_return;
}

core::Task<void> UnavailableMailProvider::restoreToInbox(core::ThreadId) {
    unavailable();
    co_return;
}

core::Task<SpamNewsletterResult> UnavailableMailProvider::spamNewsletter(core::ThreadId) {
    unavailable();
    co_return SpamNewsletterResult{};
}

core::Task<void> UnavailableMailProvider::addLabel(core::MailId, std::string) {
    unavailable();
    co_return;
}

core::Task<void> UnavailableMailProvider::removeLabel(core::MailId, std::string) {
    unavailable();
    co_return;
}

Unsubscribe UnavailableMailProvider::subscribeToChanges(MailChangeListener) {
    // The returned lambda captures nothing, so calling it any number of times has no effect.
    return [] {};
}

} // namespace parvel::mail
