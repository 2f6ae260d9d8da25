#pragma once
// What the composer opens with when the user opens a thread of the drafts view: a local draft
// as it was saved, or a provider draft's latest mail (sent later, it replaces that draft).

#include "compose/draft_repo.hpp"
#include "core/task.hpp"
#include "mail/records.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace parvel::compose {

struct ComposerInitial {
    std::string to; // addresses joined with ", "
    std::string cc;
    std::string subject;
    std::string body;
    std::optional<std::string> editingDraftId;
    std::optional<std::string> replyToMailId;
    // A successful send moves this provider draft to the trash.
    std::optional<std::string> removeServerDraftThreadIdAfterSend;

    bool operator==(const ComposerInitial&) const = default;
};

// The latest mail of a provider draft could not be loaded; what() is the toast text.
class DraftOpenError : public std::runtime_error {
public:
    DraftOpenError() : std::runtime_error("Concept laden mislukt — probeer opnieuw.") {}
};

using MailFetcher = std::function<core::Task<mail::Mail>(std::string mailId)>;

// Nothing for a local draft thread whose draft is gone. Throws DraftOpenError when a provider
// draft's mail cannot be fetched.
core::Task<std::optional<ComposerInitial>> openDraftInComposer(const DraftRepo* repo,
                                                               mail::Thread thread,
                                                               std::optional<mail::Mail> latest,
                                                               MailFetcher fetchMail);

} // namespace parvel::compose
