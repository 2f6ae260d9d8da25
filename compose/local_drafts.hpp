#pragma once
// Local drafts as the rest of the program sees mail: each draft is a thread "udraft-thr-<id>"
// holding one mail "udraft-mail-<id>", and the recovery draft a failed send leaves behind.

#include "compose/draft.hpp"
#include "compose/draft_repo.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/time.hpp"
#include "mail/outgoing_message.hpp"
#include "mail/thread_cache.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::compose {

class DraftAttachmentStore;

// The sender shown on a draft mail: a name and an address that can never be delivered to.
inline constexpr std::string_view kDraftSenderName = "Concept";
inline constexpr std::string_view kDraftSenderAddress = "concept@parvel.invalid";

mail::Thread draftAsThread(const Draft& draft);
mail::Mail draftAsMail(const Draft& draft);

struct FailedSend {
    std::string id;
    std::string accountId;
    std::optional<std::string> inReplyToMailId;
    mail::OutgoingMessage message;
    std::string typedBody;
    std::vector<mail::AttachmentMeta> attachments;
};
// The typed text becomes escaped HTML paragraphs: a recovery draft never turns typed "<" into
// markup.
Draft draftFromFailedSend(const FailedSend& failed, core::Instant now);

// Stores the attachment contents first, then the draft, so a draft never points at files that
// were not written. A failure to store the contents is logged and the draft is still saved.
void saveDraft(DraftRepo& repo, DraftAttachmentStore* attachments, Draft draft,
               const std::vector<mail::SerializedAttachment>& contents);

// A queued send that could not go out as promised, kept as a draft under the entry's own id (so
// handling the same entry twice after a crash still leaves one draft), with its files.
Draft draftFromPendingSend(const PendingSend& entry, core::Instant now);
void keepPendingSendAsDraft(DraftRepo& repo, DraftAttachmentStore* attachments,
                            const PendingSend& entry, core::Instant now);
// What the user is told about it.
std::string pendingSendNotice(const PendingSend& entry, FallbackReason reason);

// The thread cache's view of the drafts store.
class LocalDrafts final : public mail::LocalDraftSource {
public:
    explicit LocalDrafts(const DraftRepo& repo) : repo_(repo) {}

    std::vector<mail::Thread> editingDraftThreads(std::string_view accountId) const override;
    std::optional<mail::Thread> draftThread(std::string_view draftId) const override;
    std::optional<mail::Mail> draftMail(std::string_view draftId) const override;

private:
    const DraftRepo& repo_;
};

} // namespace parvel::compose
