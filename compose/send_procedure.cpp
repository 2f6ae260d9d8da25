/*
 * Drives one composed send from the composer to the pending send queue and reports each outcome
 * through the hooks. dispatch() checks that sending is possible and that any send-later time is in
 * range. It then enqueues the message with either the planned delay or the undo delay and shows a
 * toast whose action cancels the queue entry. The queue's callbacks remove the recovery draft on
 * success, or keep the send as a draft and offer a retry on failure. Each deferred callback checks
 * a shared alive flag, so none of them runs on a destroyed procedure.
 */
#include "compose/send_procedure.hpp"

#include "compose/composer_rules.hpp"
#include "compose/draft_repo.hpp"
#include "compose/local_drafts.hpp"
#include "core/log.hpp"

namespace parvel::compose {
namespace {

constexpr std::string_view kNoMailbox =
    "Verzenden kan pas met een gekoppelde mailbox — je mail staat in Concepten.";

// Serialized attachments stay unset, not an empty list, when there are no files; sendOptionsToJson
// writes that as null.
mail::SendOptions optionsFor(const ComposedSend& send) {
    mail::SendOptions options;
    if (!send.files.empty())
        options.serializedAttachments = send.files;
    return options;
}

} // namespace

SendProcedure::SendProcedure(core::Scheduler& scheduler, PendingSendQueue& queue, DraftRepo& drafts,
                             DraftAttachmentStore* attachments, SendProcedureHooks hooks)
    : scheduler_(scheduler), queue_(queue), drafts_(drafts), attachments_(attachments),
      hooks_(std::move(hooks)) {}

SendProcedure::~SendProcedure() {
    *alive_ = false;
}

DispatchResult SendProcedure::dispatch(ComposedSend sendValue, std::function<void(bool)> done) {
    // Held in a shared_ptr because the undo, success, failure and retry callbacks all keep the
    // same send alive after dispatch() returns.
    auto send = std::make_shared<ComposedSend>(std::move(sendValue));
    // With no canSend hook set, the send is always attempted.
    if (hooks_.canSend && !hooks_.canSend()) {
        keepAsDraft(*send);
        hooks_.notify({std::string(kNoMailbox), kFailureToast, {}, {}});
        return DispatchResult::Kept;
    }
    const auto later = checkSendLater(send->sendLaterText, scheduler_.now());
    // A TooFar result is refused without writing a draft.
    if (later.check == SendLaterCheck::TooFar) {
        hooks_.notify({"Kies een verzendtijd binnen 7 dagen.", kTooFarToast, {}, {}});
        return DispatchResult::Refused;
    }
    const bool planned = later.check == SendLaterCheck::Planned;
    // A planned send waits its computed delay; otherwise the undo delay is used, with negative
    // values clamped to zero.
    const auto delay = planned ? later.delay : std::max(send->undoDelay, core::Millis{0});
    std::string id;
    try {
        id = enqueue(send, delay, std::move(done));
    } catch (const PendingSendNotStored& error) {
        hooks_.notify({error.what(), kFailureToast, {}, {}});
        return DispatchResult::Refused;
    }
    // With no delay there is nothing to undo, so no toast is shown; the outcome arrives later
    // through the callbacks.
    if (delay.count() <= 0)
        return DispatchResult::Sending;
    std::weak_ptr<bool> alive = alive_;
    // The toast action may run after the procedure is destroyed, so the alive flag is checked
    // first.
    auto undoIt = [this, alive, id, send, planned] {
        if (alive.lock() && *alive.lock())
            undo(id, send, planned);
    };
    if (planned)
        hooks_.notify({sendLaterToast(later.at, send->inlineComposer),
                       std::min(later.delay, kSendLaterToastMax),
                       undoIt,
                       {}});
    else
        hooks_.notify({undoDelayToast(delay), delay, undoIt, {}});
    return DispatchResult::Queued;
}

std::string SendProcedure::enqueue(const std::shared_ptr<ComposedSend>& send, core::Millis delay,
                                   std::function<void(bool)> done) {
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] {
        auto flag = alive.lock();
        return flag && *flag;
    };
    PendingSendCallbacks callbacks;
    callbacks.onSent = [this, live, send, done](const std::string&) {
        if (!live())
            return;
        // A retry that went out leaves no recovery draft behind to be sent a second time.
        if (drafts_.get(send->draftId))
            drafts_.remove(send->draftId);
        if (hooks_.sent)
            hooks_.sent();
        hooks_.notify({"Verzonden", kSentToast, {}, {}});
        if (done)
            done(true);
    };
    callbacks.onError = [this, live, send, done](const std::string& error) {
        if (live())
            failed(send, error, done);
    };
    // The message is copied out of the shared send, so a retry can enqueue the same send again.
    return queue_.enqueue(send->message, delay, optionsFor(*send), std::move(callbacks),
                          send->accountId);
}

void SendProcedure::undo(const std::string& entryId, const std::shared_ptr<ComposedSend>& send,
                         bool planned) {
    if (!queue_.cancel(entryId))
        return; // already on its way: its own outcome will be told
    hooks_.notify({planned ? "Geplande verzending geannuleerd" : "Verzending geannuleerd",
                   kCancelledToast,
                   {},
                   {}});
    // The cancelled send is saved as a draft first, and that saved draft is what gets reopened.
    const auto draft = keepAsDraft(*send);
    if (hooks_.reopen)
        hooks_.reopen(draft, send->inlineComposer);
}

void SendProcedure::failed(const std::shared_ptr<ComposedSend>& send, const std::string& error,
                           std::function<void(bool)> done) {
    // The draft is saved before done(false) is called.
    keepAsDraft(*send);
    if (done)
        done(false);
    std::weak_ptr<bool> alive = alive_;
    auto retry = [this, alive, send] {
        auto flag = alive.lock();
        if (!flag || !*flag)
            return;
        try {
            // A retry enqueues with no delay and no done callback, because done was already called
            // with false.
            enqueue(send, core::Millis{0}, {});
        } catch (const PendingSendNotStored& notStored) {
            hooks_.notify({notStored.what(), kFailureToast, {}, {}});
        }
    };
    hooks_.notify({sendFailureToast(error), kFailureToast, retry, "Probeer opnieuw"});
}

Draft SendProcedure::keepAsDraft(const ComposedSend& send) {
    FailedSend failed;
    failed.id = send.draftId;
    failed.accountId = send.accountId;
    failed.inReplyToMailId = send.message.inReplyToMailId;
    failed.message = send.message;
    failed.typedBody = send.typedBody;
    failed.attachments = send.message.attachments;
    // Attachments are kept in the draft as regular, non-inline files.
    for (auto& meta : failed.attachments)
        meta.isInline = false;
    auto draft = draftFromFailedSend(failed, scheduler_.now());
    saveDraft(drafts_, attachments_, draft, send.files);
    return draft;
}

} // namespace parvel::compose
