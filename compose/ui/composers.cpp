/*
 * Owns one SendProcedure shared by the modal and inline composers and connects its hooks to the
 * app. Notices become toasts, undone sends reopen as drafts, finished sends refresh the mail cache
 * and play the send sound, and the linked flag comes from the current sender. Members are built in
 * declaration order, so deps_ exists before procedure_, and both exist before the composers that
 * hold references to them.
 */
#include "compose/ui/composers.hpp"

namespace parvel::compose::ui {

Composers::Composers(ComposerDeps deps, ForwardedFiles forwardedFiles)
    : deps_(std::move(deps)),
      procedure_(
          deps_.engine.scheduler(), deps_.queue, deps_.drafts, deps_.attachments,
          SendProcedureHooks{
              [this](SendNotice n) {
                  deps_.toasts.push({.message = std::move(n.text),
                                     .durationMs = n.duration,
                                     .undo = std::move(n.action),
                                     .actionLabel = std::move(n.actionLabel)});
              },
              [this](const Draft& draft, bool inlineComposer) { reopen(draft, inlineComposer); },
              [this] {
                  deps_.cache.invalidateListsAndThreads();
                  if (deps_.playSendSound)
                      deps_.playSendSound();
              },
              [this] { return currentSender(deps_.accounts, deps_.settings).linked; },
          }),
      modal_(std::make_unique<ModalComposer>(deps_, procedure_)),
      inline_(std::make_unique<InlineComposer>(deps_, procedure_, std::move(forwardedFiles))) {}

Composers::~Composers() = default;

// An undone send opens again as the draft it became: a reply in the dock when its thread is
// still on screen, anything else in the window.
void Composers::reopen(const Draft& draft, bool inlineComposer) {
    // The inline dock gets the first chance; when it declines, the modal composer opens to edit
    // the draft by id, as a reply to its mail when there is one.
    if (inlineComposer && inline_->reopenDraft(draft))
        return;
    frame::ComposerInitial initial;
    initial.editingDraftId = draft.id;
    deps_.ui.setComposerInitial(std::move(initial));
    deps_.ui.openComposer(draft.inReplyToMailId);
}

} // namespace parvel::compose::ui
