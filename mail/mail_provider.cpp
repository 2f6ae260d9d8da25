/*
 * Gives the optional provider operations their default behaviour. A provider that does not
 * override them reports each one as not offered. Calling one throws a ProviderError with the
 * unsupported-provider code and a message chosen for that operation.
 */
#include "mail/mail_provider.hpp"

#include "mail/provider_error.hpp"

namespace parvel::mail {
namespace {

[[noreturn]] void throwUnsupported(OptionalOperation operation) {
    throw ProviderError(unsupportedOperationMessage(operation),
                        std::string(error_codes::kUnsupportedProvider));
}

} // namespace

// Deep search and backfill have their own message; the other three share the general one, which is
// also returned for any value the switch does not name.
std::string unsupportedOperationMessage(OptionalOperation operation) {
    switch (operation) {
    case OptionalOperation::SearchThreadsDeep:
        return "Provider ondersteunt geen deep-search";
    case OptionalOperation::BackfillAttachmentText:
        return "Provider ondersteunt geen backfill";
    case OptionalOperation::FetchThreadMails:
    case OptionalOperation::SearchThreads:
    case OptionalOperation::RefetchMailContent:
        break;
    }
    return "Provider ondersteunt deze actie niet";
}

bool MailProvider::offers(OptionalOperation) const {
    return false;
}

// The co_return is never reached; it is there only so the body is a coroutine that returns a task.
core::Task<std::vector<Mail>> MailProvider::fetchThreadMails(core::ThreadId) {
    throwUnsupported(OptionalOperation::FetchThreadMails);
    co_return std::vector<Mail>{};
}

core::Task<std::vector<Thread>> MailProvider::searchThreads(std::string, SearchOptions) {
    throwUnsupported(OptionalOperation::SearchThreads);
    co_return std::vector<Thread>{};
}

core::Task<std::vector<Thread>> MailProvider::searchThreadsDeep(std::string, SearchOptions) {
    throwUnsupported(OptionalOperation::SearchThreadsDeep);
    co_return std::vector<Thread>{};
}

core::Task<BackfillResult> MailProvider::backfillAttachmentText(BackfillOptions) {
    throwUnsupported(OptionalOperation::BackfillAttachmentText);
    co_return BackfillResult{};
}

core::Task<Mail> MailProvider::refetchMailContent(core::MailId) {
    throwUnsupported(OptionalOperation::RefetchMailContent);
    co_return Mail{};
}

} // namespace parvel::mail
