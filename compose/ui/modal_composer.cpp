/*
 * Runs the full-window composer as a session that follows the UI store. The constructor subscribes
 * to UI state, and follow() opens a session when composerOpen turns true and ends it when it turns
 * false; the session ends nowhere else. Each field edit reaches the DraftKeeper through edited(),
 * and the keeper reads the session back through draftOfSession(). send() checks recipients and
 * attachments and may ask a reply-all confirmation before dispatch() hands the message to the
 * shared send procedure. Both close() and dispatch() finish by asking the UI store to close the
 * composer. session_ counts sessions, so late dialog answers are dropped and the body editor gets
 * a new key each session.
 */
#include "compose/ui/modal_composer.hpp"

#include "compose/composer_rules.hpp"
#include "compose/outgoing_bodies.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"

namespace parvel::compose::ui {
namespace {

namespace kit = frame::kit;
using frame::dutch;

// Toast durations and the pause before the initial focus; the focus delay applies to the To field
// and the body alike.
constexpr core::Millis kSavedToast{2200};
constexpr core::Millis kNoRecipientToast{2500};
constexpr core::Millis kBodyFocusDelay{80};

// Joins addresses with ", ". For example, two participants a@x and b@y give "a@x, b@y", and an
// empty list gives "".
std::string joined(const std::vector<mail::Participant>& list) {
    std::string out;
    for (const auto& p : list)
        out += (out.empty() ? "" : ", ") + p.email;
    return out;
}

} // namespace

// Four bound fields report changes through edited(). The send-later field does not, so typing a
// send time never marks the draft unsaved.
ModalComposer::ModalComposer(ComposerDeps deps, SendProcedure& procedure)
    : d_(std::move(deps)), procedure_(procedure),
      toField_(d_.engine, "compose.to", to_, [this] { edited(); }),
      ccField_(d_.engine, "compose.cc", cc_, [this] { edited(); }),
      subjectField_(d_.engine, "compose.subject", subject_, [this] { edited(); }),
      bodyField_(d_.engine, "compose.body", body_, [this] { edited(); }),
      sendLaterField_(d_.engine, "compose.sendLaterAt", sendLaterAt_),
      send_(d_.engine, {.name = "compose.send", .keys = "Mod+Enter"},
            [this](const frame::Event&) { send(); }),
      close_(d_.engine, {.name = "compose.close"}, [this](const frame::Event&) { close(); }),
      toggleSendLater_(d_.engine, {.name = "compose.sendLater", .keys = "Mod+Shift+Enter"},
                       [this](const frame::Event&) {
                           // Only opening the row moves focus into its time input; closing it
                           // leaves focus where it is.
                           sendLaterOpen_ = !sendLaterOpen_;
                           if (sendLaterOpen_)
                               d_.engine.command(
                                   frame::FocusCommand{"#composer .composer-send-later-at"});
                       }),
      sendLaterPreset_(d_.engine, {.name = "compose.sendLaterPreset"},
                       [this](const frame::Event& e) {
                           // The preset is computed from the event argument and the scheduler's
                           // current time, and it is not counted as an edit.
                           sendLaterAt_ = presetValue(e.arg, d_.engine.scheduler().now());
                       }),
      attach_(d_.engine, {.name = "compose.attach"}, [this](const frame::Event& e) { addFile(e); }),
      removeAttachment_(d_.engine, {.name = "compose.removeAttachment"},
                        [this](const frame::Event& e) { removeFile(e.arg); }) {
    // Kept as a member so the subscription lives as long as the composer.
    uiSubscription_ = d_.ui.subscribe([this](const frame::UiState& state) { follow(state); });
    // Applies the state as it is now, so a composer already marked open at construction starts its
    // session at once.
    follow(d_.ui.state());
}

ModalComposer::~ModalComposer() = default;

// Reacts only to transitions. A new state that keeps composerOpen true while a session runs does
// not reseed the fields.
void ModalComposer::follow(const frame::UiState& state) {
    if (state.composerOpen && !open_)
        openSession(state);
    else if (!state.composerOpen && open_)
        endSession();
}

void ModalComposer::openSession(const frame::UiState& state) {
    open_ = true;
    // The new number changes the body editor's key and invalidates any confirmation still pending
    // from the previous session.
    ++session_;
    replyTo_ = state.composerReplyTo;
    // A missing initial is treated as all fields empty.
    const auto initial = state.composerInitial.value_or(frame::ComposerInitial{});
    to_ = initial.to.value_or("");
    cc_ = initial.cc.value_or("");
    subject_ = initial.subject.value_or("");
    body_ = initial.body.value_or("");
    attachments_.clear();
    sendLaterAt_.clear();
    sendLaterOpen_ = false;
    const auto draftId = initial.editingDraftId.value_or("");
    bool stored = false;
    // Values given explicitly in the initial state win; the stored draft only fills the ones left
    // unset.
    if (!draftId.empty()) {
        if (auto draft = d_.drafts.get(draftId)) {
            stored = true;
            if (!initial.to)
                to_ = joined(draft->to);
            if (!initial.cc)
                cc_ = joined(draft->cc);
            // A draft subject equal to kNoSubject leaves the field blank rather than showing that
            // marker as typed text.
            if (!initial.subject && draft->subject != kNoSubject)
                subject_ = draft->subject;
            if (!initial.body)
                body_ = draft->bodyText;
            if (draft->inReplyToMailId && !replyTo_)
                replyTo_ = draft->inReplyToMailId;
        }
        // A failed load is only logged; the session still opens, without attachments.
        if (d_.attachments) {
            try {
                attachments_ = d_.attachments->loadDraftAttachments(draftId);
            } catch (const std::exception& error) {
                core::logError(std::string("[composer] bijlagen niet te laden: ") + error.what());
            }
        }
    }
    // The body editor is seeded from this copy, and later typing changes body_ but not the seed.
    bodySeed_ = body_;
    // New mail passes an empty id. `stored` tells the keeper whether a draft with this id already
    // exists.
    keeper_.start(draftId, stored);
    // A reply that still needs a recipient focuses the To field; every other case focuses the
    // body.
    d_.engine.command(frame::FocusCommand{
        replyTo_ && to_.empty() ? "#composer [data-bind='compose.to']" : "#composer .composer-body",
        frame::SelectMode::None, 4, kBodyFocusDelay});
    d_.engine.invalidate();
}

void ModalComposer::endSession() {
    // Saves only unsaved changes, before the keeper is reset to no draft. The field texts stay
    // until the next open reseeds them.
    if (keeper_.state() == SaveState::Unsaved)
        keeper_.saveNow();
    open_ = false;
    keeper_.start({}, false);
    attachments_.clear();
    d_.engine.invalidate();
}

bool ModalComposer::hasContent() const {
    // Any non-blank field or any attachment counts as content.
    return !core::isBlank(to_) || !core::isBlank(cc_) || !core::isBlank(subject_) ||
           !core::isBlank(body_) || !attachments_.empty();
}

void ModalComposer::edited() {
    // Ignores bound-field changes that arrive while no session is open.
    if (open_)
        keeper_.edited();
}

std::optional<Draft> ModalComposer::draftOfSession() const {
    // An empty session yields no draft, so the keeper has nothing to store for it.
    if (!hasContent())
        return std::nullopt;
    Draft draft;
    // The account is the sender currently chosen in settings, not one remembered from when the
    // session opened.
    draft.accountId = currentSender(d_.accounts, d_.settings).accountId;
    draft.inReplyToMailId = replyTo_;
    draft.to = parseRecipients(to_);
    draft.cc = parseRecipients(cc_);
    draft.subject = subjectToSend(subject_);
    draft.bodyText = body_;
    draft.source = DraftSource::User;
    draft.status = DraftStatus::Editing;
    return draft;
}

void ModalComposer::close() {
    if (!open_)
        return;
    // Measured before saving, so the toast only appears when there was text and the keeper reports
    // a stored draft.
    const bool keep = hasContent();
    keeper_.saveNow();
    if (keep && keeper_.stored())
        d_.toasts.push({.message = "Opgeslagen in Concepten", .durationMs = kSavedToast});
    d_.ui.closeComposer();
}

void ModalComposer::send() {
    if (!open_)
        return;
    const auto sender = currentSender(d_.accounts, d_.settings);
    mail::OutgoingMessage message;
    message.to = parseRecipients(to_);
    message.cc = parseRecipients(cc_);
    message.subject = subjectToSend(subject_);
    message.inReplyToMailId = replyTo_;
    // Cc alone is not enough; without a To address nothing is sent and the draft stays open.
    if (message.to.empty()) {
        d_.toasts.push({.message = "Voeg een ontvanger toe", .durationMs = kNoRecipientToast});
        return;
    }
    StoredFiles files;
    try {
        files = storedFiles(attachments_);
    } catch (const AttachmentError& error) {
        d_.toasts.push({.message = error.what(), .durationMs = kAttachmentToast});
        return;
    }
    message.attachments = files.metas;
    // Ensures a draft id exists, so dispatch() can attach one to the send.
    keeper_.ensureId();
    // Whether a warning is needed depends on the privacy setting and the To and Cc counts.
    const auto warning = replyAllWarning(d_.settings.state().privacy.warnOnReplyAll,
                                         message.to.size(), message.cc.size());
    if (!warning) {
        dispatch(std::move(message), std::move(files));
        return;
    }
    // The message and files are moved into a shared pair so the callback can be copied. A late
    // answer is ignored unless it accepts while the same session is still open.
    const int session = session_;
    auto pending = std::make_shared<std::pair<mail::OutgoingMessage, StoredFiles>>(
        std::move(message), std::move(files));
    d_.engine.ask({.kind = frame::DialogKind::Confirm,
                   .message = *warning,
                   .acceptLabel = std::string(dutch("Verstuur").text)},
                  [this, session, pending](frame::DialogAnswer answer) {
                      if (answer.outcome == frame::DialogOutcome::Accepted && open_ &&
                          session == session_)
                          dispatch(std::move(pending->first), std::move(pending->second));
                  });
}

void ModalComposer::dispatch(mail::OutgoingMessage message, StoredFiles files) {
    // The body is read here, so text typed while the confirmation dialog was open is sent.
    // Recipients and subject were fixed in send().
    const auto sender = currentSender(d_.accounts, d_.settings);
    const auto signature = currentSignature(d_.settings, sender);
    const auto bodies = buildOutgoingBodies(body_, signature, sender.displayName);
    message.bodyHtml = bodies.html;
    message.bodyText = bodies.text;
    ComposedSend composed{.accountId = sender.accountId,
                          .message = std::move(message),
                          .files = std::move(files.contents),
                          .typedBody = body_,
                          .draftId = keeper_.id(),
                          .inlineComposer = false,
                          .undoDelay = undoDelayOf(d_.settings),
                          .sendLaterText = sendLaterAt_};
    // A refused dispatch keeps the composer open and the draft intact.
    if (procedure_.dispatch(std::move(composed)) == DispatchResult::Refused)
        return;
    // The send now holds the message; the draft being edited goes (an undo or a failure makes
    // it again under the same id).
    keeper_.drop();
    // Closes through the UI store; the session itself ends in follow().
    d_.ui.closeComposer();
}

void ModalComposer::addFile(const frame::Event& event) {
    // addHandedFile returns false when nothing was added, and then nothing counts as an edit.
    if (!open_ || !addHandedFile(event.arg, nextAttachment_, attachments_, d_.toasts))
        return;
    edited();
    d_.engine.invalidate();
}

void ModalComposer::removeFile(const std::string& id) {
    // An unknown id removes nothing but is still treated as an edit.
    std::erase_if(attachments_, [&](const ComposeAttachment& a) { return a.id == id; });
    edited();
    d_.engine.invalidate();
}

void ModalComposer::render(frame::Canvas& out) const {
    if (!open_)
        return;
    // Dismissing the modal runs close_, so it saves the draft just as the close button does.
    kit::Modal modal(out, {.id = "composer",
                           .labelledBy = "composer-title",
                           .dismiss = &close_,
                           .outside = true,
                           .className = "composer-modal"});
    send_.bindKeys(out);
    toggleSendLater_.bindKeys(out);
    // Files dropped on the content are routed to the attach command by its name.
    out.open("div", {{"class", "composer-content"}, {"data-drop-files", attach_.name()}});
    drawHeader(out);
    drawFields(out);
    drawFooter(out);
    out.close("div");
}

void ModalComposer::drawHeader(frame::Canvas& out) const {
    out.open("header", {{"class", "composer-header"}});
    out.element("h2", {{"id", "composer-title"}, {"class", "composer-title"}},
                dutch("Nieuwe mail").text);
    drawSaveState(out, keeper_.state());
    kit::button(out, {.label = {},
                      .command = &close_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = kit::Icon::X,
                      .tooltip = dutch("Sluiten (Esc)").text,
                      .className = "composer-close"});
    out.close("header");
}

void ModalComposer::drawFields(frame::Canvas& out) const {
    // Mod+Enter sends from the To, Cc, Subject and body fields.
    const auto sendKeys = kit::fieldKeys({{"Mod+Enter", send_}});
    kit::textField(out,
                   {.bound = &toField_,
                    .label = dutch("Aan").text,
                    .type = "text",
                    .placeholder = dutch("naam@voorbeeld.nl — meerdere met komma of spatie").text,
                    .autocomplete = "off",
                    .keys = sendKeys,
                    .className = "composer-field"});
    kit::textField(out, {.bound = &ccField_,
                         .label = "Cc",
                         .autocomplete = "off",
                         .keys = sendKeys,
                         .className = "composer-field"});
    kit::textField(out, {.bound = &subjectField_,
                         .label = dutch("Onderwerp").text,
                         .autocomplete = "off",
                         .keys = sendKeys,
                         .className = "composer-field"});
    if (sendLaterOpen_)
        drawSendLaterRow(out, {.field = &sendLaterField_, .preset = &sendLaterPreset_});
    // The key includes session_, so each session gets a fresh editor seeded with bodySeed_.
    drawBodyField(
        out,
        {.bound = &bodyField_,
         .seed = bodySeed_,
         .key = "composer-body-" + std::to_string(session_),
         .placeholder = dutch("Schrijf je bericht — typ \"/\" voor commando's en snippets").text,
         .label = dutch("Berichttekst").text,
         .keys = sendKeys});
    drawAttachmentTiles(out, attachments_, removeAttachment_);
}

void ModalComposer::drawFooter(frame::Canvas& out) const {
    const auto undo = undoDelayOf(d_.settings);
    std::string hint(dutch("\"/\" commando's · \"⌘J\" AI · \"⌘↩\" verstuurt").text);
    // A count of 5000 adds " · undo 5s". Integer division turns 1500 into "1s", and 0 adds
    // nothing.
    if (undo.count() > 0)
        hint += " · undo " + std::to_string(undo.count() / 1000) + "s";
    drawComposerFooter(
        out, {.attach = &attach_,
              .filesId = "composer-files",
              .toggleSendLater = &toggleSendLater_,
              .sendLaterOpen = sendLaterOpen_,
              .hint = std::move(hint),
              .cancel = &close_,
              .send = &send_,
              .planned = checkSendLater(sendLaterAt_, d_.engine.scheduler().now()).check !=
                         SendLaterCheck::Unset});
}

} // namespace parvel::compose::ui
