#pragma once
// What happens after the user presses "Verstuur" and the message is built: send later, the undo
// delay, a send at once, and what each outcome leaves behind. Undo brings the message back as a
// draft and opens it again, so cancelling never loses the text; a failure leaves a recovery
// draft and offers to try again. Both composers dispatch through one procedure.

#include "compose/draft.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/scheduler.hpp"
#include "mail/outgoing_message.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::compose {

class DraftRepo;
class DraftAttachmentStore;

inline constexpr core::Millis kSentToast{2200};
inline constexpr core::Millis kCancelledToast{2500};
inline constexpr core::Millis kTooFarToast{4000};
inline constexpr core::Millis kFailureToast{15000};
inline constexpr core::Millis kSendLaterToastMax{28000};

// A message ready to go, with what is needed to give it back as a draft.
struct ComposedSend {
    std::string accountId;
    mail::OutgoingMessage message;
    std::vector<mail::SerializedAttachment> files;
    std::string typedBody; // what the draft keeps: the text as the user wrote it
    std::string draftId;   // the draft it becomes when undone or when it fails
    bool inlineComposer = false;
    core::Millis undoDelay{5000};
    std::string sendLaterText; // the local date-time field; empty when unset
};

struct SendNotice {
    std::string text;
    core::Millis duration{0};
    std::function<void()> action; // empty: no button
    std::optional<std::string> actionLabel;
};

struct SendProcedureHooks {
    std::function<void(SendNotice)> notify;
    // Undo: the draft the message became, to open in the composer it came from.
    std::function<void(const Draft&, bool inlineComposer)> reopen;
    // After a send went out: lists refreshed, the sound played.
    std::function<void()> sent;
    // Whether the user has a mailbox to send from (a guest or a demo session has none).
    std::function<bool()> canSend;
};

enum class DispatchResult {
    Refused, // nothing left; the composer stays open as it is
    Queued,  // waits in the queue (undo delay or later); the composer closes
    Sending, // goes out now; `done` reports the outcome
    Kept,    // no mailbox to send from: kept as a draft; the composer closes
};

class SendProcedure {
public:
    // Everything must outlive the procedure; `attachments` may be null.
    SendProcedure(core::Scheduler& scheduler, PendingSendQueue& queue, DraftRepo& drafts,
                  DraftAttachmentStore* attachments, SendProcedureHooks hooks);
    ~SendProcedure();
    SendProcedure(const SendProcedure&) = delete;
    SendProcedure& operator=(const SendProcedure&) = delete;

    // `done(ok)` runs once the send went out or failed (not when it is undone).
    DispatchResult dispatch(ComposedSend send, std::function<void(bool ok)> done = {});

private:
    struct Shared;
    std::string enqueue(const std::shared_ptr<ComposedSend>& send, core::Millis delay,
                        std::function<void(bool)> done);
    void undo(const std::string& entryId, const std::shared_ptr<ComposedSend>& send, bool planned);
    void failed(const std::shared_ptr<ComposedSend>& send, const std::string& error,
                std::function<void(bool)> done);
    Draft keepAsDraft(const ComposedSend& send);

    core::Scheduler& scheduler_;
    PendingSendQueue& queue_;
    DraftRepo& drafts_;
    DraftAttachmentStore* attachments_;
    SendProcedureHooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace parvel::compose
