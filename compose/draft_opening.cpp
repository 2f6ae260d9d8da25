/*
 * Builds the composer's starting fields for a thread opened from the drafts view. A local draft
 * thread is resolved through DraftRepo with the thread-id prefix stripped, and yields the saved
 * fields plus the draft id and reply id. Any other thread uses the given latest mail, or fetches
 * the thread's last mail, and yields that mail's fields with the thread id set for removal after
 * sending.
 */
#include "compose/draft_opening.hpp"

#include "core/log.hpp"
#include "mail/identifiers.hpp"

namespace parvel::compose {
namespace {

// Only the e-mail addresses are joined and names are dropped: [a@x, b@y] becomes "a@x, b@y", and
// an empty list gives "".
std::string joinedAddresses(const std::vector<mail::Participant>& list) {
    std::string out;
    for (const auto& p : list)
        out += (out.empty() ? "" : ", ") + p.email;
    return out;
}

} // namespace

core::Task<std::optional<ComposerInitial>> openDraftInComposer(const DraftRepo* repo,
                                                               mail::Thread thread,
                                                               std::optional<mail::Mail> latest,
                                                               MailFetcher fetchMail) {
    if (mail::isLocalDraftThreadId(thread.id)) {
        // A null repo is handled like a draft that is gone, so the result is nothing rather than
        // an error.
        const auto draft =
            repo ? repo->get(thread.id.substr(mail::kLocalDraftThreadPrefix.size())) : std::nullopt;
        if (!draft)
            co_return std::nullopt;
        co_return ComposerInitial{joinedAddresses(draft->to),
                                  joinedAddresses(draft->cc),
                                  draft->subject,
                                  draft->bodyText,
                                  draft->id,
                                  draft->inReplyToMailId,
                                  std::nullopt};
    }
    if (!latest) {
        // A thread with no mail ids has nothing to fetch and fails the same way as a failed fetch.
        if (thread.mailIds.empty())
            throw DraftOpenError();
        try {
            latest = co_await fetchMail(thread.mailIds.back());
        } catch (const core::Cancelled&) {
            throw;
        } catch (const std::exception& error) {
            core::logError(std::string("[Drafts] concept laden mislukt: ") + error.what());
            throw DraftOpenError();
        }
    }
    // Reached with latest either given by the caller or just fetched.
    co_return ComposerInitial{joinedAddresses(latest->to),
                              joinedAddresses(latest->cc),
                              latest->subject,
                              latest->bodyText,
                              std::nullopt,
                              std::nullopt,
                              thread.id};
}

} // namespace parvel::compose
