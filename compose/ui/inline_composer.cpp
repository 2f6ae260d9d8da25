/*
 * Drives the reply dock under a thread. It follows the thread and mails the pane shows, opens on a
 * UI-store trigger for that thread, and writes a reply, reply-all or forward whose text lives in
 * fields bound to the engine. Every field edit goes through edited() into keeper_, which
 * autosaves; collapse saves and closes, and cancel drops the draft. session_ rises with each open,
 * and asynchronous results (dialog answers, forwarded-file fetches, send outcomes) act only while
 * the session they began in is still open. Sending builds the message in composed(), may ask a
 * reply-all confirmation and fetch forwarded files, then hands over to the shared SendProcedure.
 */
#include "compose/ui/inline_composer.hpp"

#include "compose/composer_rules.hpp"
#include "compose/outgoing_bodies.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "mail/identifiers.hpp"
#include "mail/own_mail.hpp"
#include "reading/attachment_kinds.hpp"

#include <algorithm>

namespace parvel::compose::ui {
namespace {

namespace kit = frame::kit;
using frame::dutch;
using kit::Icon;

constexpr core::Millis kSavedToast{2200};
constexpr core::Millis kNoRecipientToast{2200};

// Only the addresses are joined, and names are dropped: two participants give "a@x, b@y" with a ",
// " separator.
std::string joined(const std::vector<mail::Participant>& list, std::string_view separator) {
    std::string out;
    for (const auto& p : list)
        out += (out.empty() ? "" : std::string(separator)) + p.email;
    return out;
}

std::string withAddress(const mail::Participant& p) {
    const std::string name(core::trimmed(p.name.value_or("")));
    // A blank or missing name shows the bare address, and otherwise "Name <address>".
    return name.empty() ? p.email : name + " <" + p.email + ">";
}

// The real files of a mail, as a forward carries them along.
std::vector<mail::AttachmentMeta> realFiles(const mail::Mail& mail) {
    std::vector<mail::AttachmentMeta> out;
    for (const auto& a : mail.attachments)
        if (!a.isInline.value_or(false))
            out.push_back(a);
    return out;
}

} // namespace

// Each text field's change handler calls edited(), so typing arms an autosave; the send-later
// field has none, so picking a time does not mark the draft unsaved.
InlineComposer::InlineComposer(ComposerDeps deps, SendProcedure& procedure,
                               ForwardedFiles forwardedFiles)
    : d_(std::move(deps)), procedure_(procedure), forwardedFiles_(std::move(forwardedFiles)),
      bodyField_(d_.engine, "inline.body", body_, [this] { edited(); }),
      extraCcField_(d_.engine, "inline.extraCc", extraCc_, [this] { edited(); }),
      forwardToField_(d_.engine, "inline.to", forwardTo_, [this] { edited(); }),
      forwardCcField_(d_.engine, "inline.cc", forwardCc_, [this] { edited(); }),
      forwardSubjectField_(d_.engine, "inline.subject", forwardSubject_, [this] { edited(); }),
      sendLaterField_(d_.engine, "inline.sendLaterAt", sendLaterAt_),
      reply_(d_.engine, {.name = "inline.reply", .keys = "r", .declineWhen = {"inField"}},
             [this](const frame::Event& e) { startFromButton(e, InlineMode::Reply); }),
      replyAll_(d_.engine, {.name = "inline.replyAll"},
                [this](const frame::Event& e) { startFromButton(e, InlineMode::ReplyAll); }),
      forward_(d_.engine, {.name = "inline.forward", .keys = "f", .declineWhen = {"inField"}},
               [this](const frame::Event& e) { startFromButton(e, InlineMode::Forward); }),
      newMail_(d_.engine, {.name = "inline.newMail"},
               [this](const frame::Event&) {
                   // Clearing the initial values first makes the window composer open empty.
                   d_.ui.setComposerInitial(std::nullopt);
                   d_.ui.openComposer();
               }),
      editDraft_(d_.engine, {.name = "inline.editDraft"},
                 [this](const frame::Event&) { editDraft(); }),
      send_(d_.engine, {.name = "inline.send", .keys = "Mod+Enter"},
            [this](const frame::Event&) { send(); }),
      collapse_(d_.engine, {.name = "inline.collapse"},
                [this](const frame::Event&) { collapse(); }),
      cancel_(d_.engine, {.name = "inline.cancel"}, [this](const frame::Event&) { cancel(); }),
      peek_(d_.engine, {.name = "inline.peek"},
            [this](const frame::Event&) { d_.ui.toggleInlineComposeMailPeek(); }),
      toggleSendLater_(d_.engine, {.name = "inline.sendLater"},
                       [this](const frame::Event&) { sendLaterOpen_ = !sendLaterOpen_; }),
      sendLaterPreset_(d_.engine, {.name = "inline.sendLaterPreset"},
                       [this](const frame::Event& e) {
                           // The preset's name is the argument; "clear" and unknown names give an
                           // empty string, which removes the time.
                           sendLaterAt_ = presetValue(e.arg, d_.engine.scheduler().now());
                       }),
      attach_(d_.engine, {.name = "inline.attach"}, [this](const frame::Event& e) { addFile(e); }),
      removeAttachment_(
          d_.engine, {.name = "inline.removeAttachment"}, [this](const frame::Event& e) {
              // Tiles carry the attachment id as the argument, so every attachment with that id is
              // removed, and the change counts as an edit.
              std::erase_if(attachments_,
                            [&](const ComposeAttachment& a) { return a.id == e.arg; });
              edited();
          }) {
    // Each UI-state change is checked for a pending reply trigger for the shown thread.
    uiSubscription_ = d_.ui.subscribe([this](const frame::UiState& s) { followTrigger(s); });
}

InlineComposer::~InlineComposer() = default;

// ---- Following the pane ------------------------------------------------------------------------

void InlineComposer::showThread(const std::optional<mail::Thread>& thread,
                                const std::vector<mail::Mail>& mails) {
    const auto shownId = thread_ ? thread_->id : std::string();
    const auto newId = thread ? thread->id : std::string();
    // Switching threads while open collapses the composer, which saves the text as a draft; the
    // first thread shown, with no earlier id, never collapses anything.
    if (newId != shownId && open_ && !shownId.empty())
        collapse(); // another thread: what was typed stays as a draft
    thread_ = thread;
    // Told on every change of the cache: copy the mails (bodies and all) only when they changed.
    if (mails != mails_)
        mails_ = mails;
    // A trigger may have arrived before its thread was shown, so it is checked again now.
    followTrigger(d_.ui.state());
}

// A trigger for the thread on screen opens the composer once; one for another thread waits.
void InlineComposer::followTrigger(const frame::UiState& state) {
    const auto& trigger = state.inlineReplyTrigger;
    // A trigger for another thread is left in the UI state and acts once that thread is shown.
    if (!trigger || !thread_ || trigger->threadId != thread_->id)
        return;
    Opening opening;
    // A trigger without a mode opens a plain reply.
    opening.mode = trigger->mode.value_or(InlineMode::Reply);
    opening.body = trigger->body;
    opening.subject = trigger->subject;
    opening.to = trigger->to;
    opening.anchorMailId = trigger->anchorMailId;
    opening.signatureOnSendOnly = trigger->signatureOnSendOnly.value_or(false);
    // The trigger is cleared through the scheduler instead of from inside this call, which can
    // itself be running from a UI-store notification.
    d_.engine.scheduler().post(tasks_.guard([this] { d_.ui.clearInlineReplyTrigger(); }));
    open(std::move(opening));
}

// The argument holds a mail id from a per-mail button and is empty from the pane buttons; a plain
// Reply without a mail leaves the mode unset, which followTrigger reads as Reply.
void InlineComposer::startFromButton(const frame::Event& event, InlineMode mode) {
    if (!thread_)
        return;
    frame::InlineReplyOptions options;
    if (!event.arg.empty()) {
        options.mode = mode;
        options.anchorMailId = event.arg;
    } else if (mode != InlineMode::Reply) {
        options.mode = mode;
    }
    if (mode == InlineMode::Forward) {
        // The forward subject comes from the chosen mail, else the newest one, else the thread.
        const mail::Mail* base = mails_.empty() ? nullptr : &mails_.back();
        for (const auto& m : mails_)
            if (m.id == event.arg)
                base = &m;
        options.subject = forwardPrefixed(base ? base->subject : thread_->subject);
    }
    d_.ui.triggerInlineReply(thread_->id, "", std::move(options));
}

void InlineComposer::open(Opening o) {
    // Unsaved text from the session being replaced is saved before any field is reset.
    if (open_ && keeper_.state() == SaveState::Unsaved)
        keeper_.saveNow();
    // A new session number makes callbacks from the previous session ignore their results.
    ++session_;
    open_ = true;
    sending_ = false;
    mode_ = o.mode;
    anchorMailId_ = o.anchorMailId;
    givenSubject_ = o.subject;
    givenTo_ = o.to;
    signatureOnSendOnly_ = o.signatureOnSendOnly;
    extraCc_.clear();
    sendLaterAt_.clear();
    sendLaterOpen_ = false;
    attachments_.clear();
    const auto sender = currentSender(d_.accounts, d_.settings);
    const auto signature = currentSignature(d_.settings, sender);
    const auto signatureText =
        signature ? compose::signatureText(*signature, sender.displayName) : std::string();
    body_ = initialBody(o.body, signatureText, mode_ == InlineMode::Forward, signatureOnSendOnly_);
    // The seed is kept apart from body_, because the body island only takes its text when first
    // drawn for this session's key.
    bodySeed_ = body_;
    forwardTo_ = mode_ == InlineMode::Forward ? o.to.value_or("") : "";
    forwardCc_.clear();
    forwardSubject_ = subjectNow();
    bool stored = false;
    // Files of an existing draft are loaded only when an attachment store exists; a load failure
    // is logged and the composer opens without them.
    if (!o.draftId.empty() && d_.attachments) {
        stored = d_.drafts.get(o.draftId).has_value();
        try {
            attachments_ = d_.attachments->loadDraftAttachments(o.draftId);
        } catch (const std::exception& error) {
            core::logError(std::string("[composer] bijlagen niet te laden: ") + error.what());
        }
    }
    keeper_.start(o.draftId, stored);
    d_.ui.setInlineComposeOpen(true);
    // A forward starts in the To field; replies put the caret at the end of the body, after any
    // seeded text.
    if (mode_ == InlineMode::Forward)
        d_.engine.command(frame::FocusCommand{"#inline-composer [data-bind='inline.to']",
                                              frame::SelectMode::None, 4});
    else
        d_.engine.command(
            frame::FocusCommand{"#inline-composer .composer-body", frame::SelectMode::CaretEnd, 4});
    d_.engine.invalidate();
}

void InlineComposer::close() {
    if (!open_)
        return;
    // keeper_.start({}, false) resets to Clean without saving, so callers save first (collapse) or
    // drop the draft first (cancel).
    open_ = false;
    sending_ = false;
    keeper_.start({}, false);
    attachments_.clear();
    d_.ui.setInlineComposeOpen(false);
    d_.engine.invalidate();
}

void InlineComposer::collapse() {
    if (!open_)
        return;
    keeper_.saveNow();
    // The toast appears only when a draft actually exists after saving; an empty composer leaves
    // nothing behind.
    if (keeper_.stored())
        d_.toasts.push({.message = "Opgeslagen in Concepten", .durationMs = kSavedToast});
    close();
}

void InlineComposer::cancel() {
    keeper_.drop();
    close();
}

// sentModes_ is filled in dispatch, so only drafts sent from this dock are taken back.
bool InlineComposer::reopenDraft(const Draft& draft) {
    const auto mode = sentModes_.find(draft.id);
    const auto inThread = [&](const std::optional<std::string>& id) {
        return id && std::any_of(mails_.begin(), mails_.end(),
                                 [&](const mail::Mail& m) { return m.id == *id; });
    };
    // Forwards, drafts never sent from here, and replies whose mail is no longer among the shown
    // mails go to the window composer instead.
    if (mode == sentModes_.end() || mode->second == InlineMode::Forward ||
        !inThread(draft.inReplyToMailId))
        return false;
    // The draft reopens under its own id, so further autosaves overwrite it rather than making a
    // new one.
    open({.mode = mode->second,
          .body = draft.bodyText,
          .subject = std::nullopt,
          .to = std::nullopt,
          .anchorMailId = draft.inReplyToMailId,
          .signatureOnSendOnly = true,
          .draftId = draft.id});
    return true;
}

void InlineComposer::edited() {
    // Edits while closed are ignored, so nothing is saved for a closed dock.
    if (open_)
        keeper_.edited();
}

// ---- Who, what and which mail -------------------------------------------------------------------

const mail::Mail* InlineComposer::baseMail() const {
    // The anchored mail when it is among the shown mails, otherwise the newest mail, or null with
    // no mails.
    if (anchorMailId_)
        for (const auto& m : mails_)
            if (m.id == *anchorMailId_)
                return &m;
    return mails_.empty() ? nullptr : &mails_.back();
}

// Picks the mail a reply answers, preferring mail that is not the user's own. With mails [A
// incoming, B own] and no anchor, the last mail B is own, so A is chosen; when every mail is own,
// the last one is used.
std::optional<std::string> InlineComposer::answeredMailId() const {
    if (mode_ == InlineMode::Forward || mails_.empty())
        return std::nullopt;
    const auto user = currentSender(d_.accounts, d_.settings).address;
    auto newestIncoming = [&]() -> const mail::Mail* {
        for (auto it = mails_.rbegin(); it != mails_.rend(); ++it)
            if (!mail::isOwnMail(*it, user))
                return &*it;
        return nullptr;
    };
    // An incoming anchor answers itself; an own anchor gives the newest incoming mail, and failing
    // that the anchor id, even when that mail is not shown.
    if (anchorMailId_) {
        if (const auto* anchor = baseMail();
            anchor && anchor->id == *anchorMailId_ && !mail::isOwnMail(*anchor, user))
            return anchor->id;
        if (const auto* incoming = newestIncoming())
            return incoming->id;
        return anchorMailId_;
    }
    if (!mail::isOwnMail(mails_.back(), user))
        return mails_.back().id;
    if (const auto* incoming = newestIncoming())
        return incoming->id;
    return mails_.back().id;
}

std::optional<mail::Participant> InlineComposer::target() const {
    return replyTarget(mails_, baseMail(), currentSender(d_.accounts, d_.settings).address);
}

// Forwards take exactly the typed To and Cc; replies compute their recipients and then add the
// Extra Cc field.
ReplyAllRecipients InlineComposer::recipients() const {
    ReplyAllRecipients r;
    switch (mode_) {
    case InlineMode::Forward:
        r.to = parseRecipients(forwardTo_);
        r.cc = parseRecipients(forwardCc_);
        return r;
    case InlineMode::ReplyAll:
        if (const auto* base = baseMail())
            r = replyAllRecipients(*base, currentSender(d_.accounts, d_.settings).address,
                                   target());
        break;
    case InlineMode::Reply:
        // A given To yields only its first address, the part before the first comma or semicolon.
        if (givenTo_ && !core::isBlank(*givenTo_)) {
            r.to = parseRecipients(primaryAddress());
        } else if (auto t = target()) {
            // The address is trimmed, and the name is kept only when it is not blank.
            mail::Participant p{std::string(core::trimmed(t->email)), std::nullopt};
            if (!core::isBlank(t->name.value_or("")))
                p.name = t->name;
            r.to.push_back(std::move(p));
        }
        break;
    }
    appendExtraCc(r, extraCc_);
    return r;
}

std::string InlineComposer::primaryAddress() const {
    // Only a comma splits here, so "a@x, b@y" gives "a@x".
    if (mode_ == InlineMode::Forward)
        return std::string(core::trimmed(forwardTo_.substr(0, forwardTo_.find(','))));
    if (mode_ == InlineMode::Reply && givenTo_ && !core::isBlank(*givenTo_))
        return std::string(core::trimmed(givenTo_->substr(0, givenTo_->find_first_of(",;"))));
    if (mode_ == InlineMode::ReplyAll) {
        const auto r = recipients();
        return r.to.empty() ? std::string() : r.to.front().email;
    }
    const auto t = target();
    return t ? t->email : std::string();
}

// While a forward is open, the editable subject field wins; otherwise the given subject, or "Fwd:
// " plus the original subject.
std::string InlineComposer::subjectNow() const {
    const auto* base = baseMail();
    const std::string original = base ? base->subject : (thread_ ? thread_->subject : "");
    if (mode_ == InlineMode::Forward)
        return open_ && !forwardSubject_.empty() ? forwardSubject_
                                                 : givenSubject_.value_or("Fwd: " + original);
    // Replies pass the given subject, or empty, with the original subject to replySubject.
    return replySubject(givenSubject_.value_or(""), original);
}

// A forward needs at least one parsed To address and may have an empty body; a reply needs a
// non-blank body, and its recipients are checked later in composed().
bool InlineComposer::canSend() const {
    if (sending_)
        return false;
    if (mode_ == InlineMode::Forward)
        return !parseRecipients(forwardTo_).empty();
    return !core::isBlank(body_);
}

std::optional<Draft> InlineComposer::draftNow() const {
    const bool forwardAddressed = mode_ == InlineMode::Forward && !core::isBlank(forwardTo_);
    // Nothing is worth keeping while closed, or when the body is blank, there are no files and a
    // forward has no address yet.
    if (!open_ || (core::isBlank(body_) && attachments_.empty() && !forwardAddressed))
        return std::nullopt;
    const auto r = recipients();
    Draft draft;
    draft.accountId = currentSender(d_.accounts, d_.settings).accountId;
    // Forward drafts answer no mail, so they never reopen as replies.
    draft.inReplyToMailId = mode_ == InlineMode::Forward ? std::nullopt : answeredMailId();
    draft.to = r.to;
    draft.cc = r.cc;
    draft.subject = subjectToSend(subjectNow());
    draft.bodyText = body_;
    return draft;
}

// ---- Drafts of this thread ------------------------------------------------------------------

std::optional<std::string> InlineComposer::localDraftIdOfThread() const {
    if (!thread_ || !mail::isLocalDraftThreadId(thread_->id))
        return std::nullopt;
    // A local draft's thread id is its prefix followed by the draft id, so stripping the prefix
    // gives the id.
    return thread_->id.substr(mail::kLocalDraftThreadPrefix.size());
}

// A draft of this device that answers one of the thread's mails.
std::optional<Draft> InlineComposer::threadDraft() const {
    // The first user-made draft in list order whose answered mail is among the shown mails.
    for (const auto& draft : d_.drafts.list()) {
        if (!draft.inReplyToMailId || draft.source != DraftSource::User)
            continue;
        for (const auto& m : mails_)
            if (m.id == *draft.inReplyToMailId)
                return draft;
    }
    return std::nullopt;
}

void InlineComposer::editDraft() {
    // A local draft thread opens in the window composer with its fields filled in; the no-subject
    // marker becomes an empty subject.
    if (const auto id = localDraftIdOfThread()) {
        const auto draft = d_.drafts.get(*id);
        if (!draft)
            return;
        frame::ComposerInitial initial;
        initial.to = joined(draft->to, ", ");
        initial.cc = joined(draft->cc, ", ");
        initial.subject = draft->subject == kNoSubject ? std::string() : draft->subject;
        initial.body = draft->bodyText;
        initial.editingDraftId = draft->id;
        d_.ui.setComposerInitial(std::move(initial));
        d_.ui.openComposer(draft->inReplyToMailId);
        return;
    }
    // Otherwise a draft that answers this thread reopens in the dock as a reply under its own id.
    if (const auto draft = threadDraft())
        open(
            {.mode = InlineMode::Reply,
             .body = draft->bodyText,
             .subject = draft->subject == kNoSubject ? std::nullopt : std::optional(draft->subject),
             .to = std::nullopt,
             .anchorMailId = draft->inReplyToMailId,
             .signatureOnSendOnly = true,
             .draftId = draft->id});
}

// ---- Sending ------------------------------------------------------------------------------

std::optional<ComposedSend> InlineComposer::composed() {
    // Returns nothing after showing a toast when there is no recipient or a file cannot be stored;
    // the composer stays open either way.
    const auto sender = currentSender(d_.accounts, d_.settings);
    const auto r = recipients();
    if (r.to.empty()) {
        d_.toasts.push({.message = "Geen ontvanger", .durationMs = kNoRecipientToast});
        return std::nullopt;
    }
    const auto signature = currentSignature(d_.settings, sender);
    const auto signatureText =
        signature ? compose::signatureText(*signature, sender.displayName) : std::string();
    const auto* base = baseMail();
    const bool forward = mode_ == InlineMode::Forward;
    const bool outlookForward = forward && sender.outlook;
    // An Outlook forward gets its body and signature built by outlookForwardBody, and the original
    // is referenced by forwardSourceMailId instead of being appended below.
    std::string typed = outlookForward ? outlookForwardBody(body_, signatureText) : body_;

    std::vector<mail::Participant> all = r.to;
    all.insert(all.end(), r.cc.begin(), r.cc.end());
    // The earlier messages are worked into the body using every To and Cc recipient; without an
    // anchor, the answered mail is used.
    const auto earlier = withEarlierMessages(
        {.body = typed,
         .threadMails = &mails_,
         .recipients = all,
         .userAddress = sender.address,
         .anchorMailId = anchorMailId_ ? anchorMailId_ : answeredMailId(),
         .locale = d_.settings.state().locale == frame::Locale::En ? MailLocale::English
                                                                   : MailLocale::Dutch,
         .outlook = sender.outlook,
         .forward = forward});
    auto bodies = buildOutgoingBodies(earlier.body, signature, sender.displayName);
    // Other forwards append the forwarded mail to both the HTML and the text body.
    if (forward && !outlookForward && base)
        bodies = appendForwardedMail(bodies, *base,
                                     d_.settings.state().locale == frame::Locale::En
                                         ? MailLocale::English
                                         : MailLocale::Dutch);
    ComposedSend send;
    send.accountId = sender.accountId;
    send.message.to = r.to;
    send.message.cc = r.cc;
    send.message.subject = subjectToSend(subjectNow());
    send.message.bodyHtml = bodies.html;
    send.message.bodyText = bodies.text;
    send.message.inReplyToMailId = answeredMailId();
    if (outlookForward && base)
        send.message.forwardSourceMailId = base->id;
    send.message.replaceReplyQuote = earlier.replaceReplyQuote;
    try {
        auto files = storedFiles(attachments_);
        send.message.attachments = std::move(files.metas);
        send.files = std::move(files.contents);
    } catch (const AttachmentError& error) {
        d_.toasts.push({.message = error.what(), .durationMs = kAttachmentToast});
        return std::nullopt;
    }
    // typedBody keeps the text before quoting and forwarding were added.
    send.typedBody = typed;
    // ensureId makes sure the send and its later draft share the keeper's id, which sentModes_ and
    // reopenDraft rely on.
    send.draftId = keeper_.ensureId();
    send.inlineComposer = true;
    send.undoDelay = undoDelayOf(d_.settings);
    send.sendLaterText = sendLaterAt_;
    return send;
}

void InlineComposer::send() {
    if (!open_ || !canSend())
        return;
    auto composedSend = composed();
    if (!composedSend)
        return;
    const auto* base = baseMail();
    // The source mail's own files travel along only for non-Outlook forwards, only when that mail
    // has real files, and only when a fetcher was given.
    const bool forwardFiles = mode_ == InlineMode::Forward &&
                              !currentSender(d_.accounts, d_.settings).outlook && base &&
                              !realFiles(*base).empty() && forwardedFiles_;
    // The base mail is copied into the closure, because mails_ can be replaced while a
    // confirmation dialog waits.
    auto go = [this, forwardFiles, base = base ? *base : mail::Mail{}](ComposedSend s) {
        if (forwardFiles)
            tasks_.spawn(sendWithForwardedFiles(std::move(s), base, session_));
        else
            dispatch(std::move(s));
    };
    const auto warning =
        replyAllWarning(d_.settings.state().privacy.warnOnReplyAll, composedSend->message.to.size(),
                        composedSend->message.cc.size());
    if (!warning) {
        go(std::move(*composedSend));
        return;
    }
    // The send goes ahead only if the same session is still open when the dialog is answered; a
    // reopen or close in between drops it.
    const int session = session_;
    // The message is held in a shared pointer so the dialog callback can be copied while it keeps
    // a single pending send.
    auto pending = std::make_shared<ComposedSend>(std::move(*composedSend));
    d_.engine.ask({.kind = frame::DialogKind::Confirm,
                   .message = *warning,
                   .acceptLabel = std::string(dutch("Verstuur").text)},
                  [this, session, pending, go](frame::DialogAnswer answer) {
                      if (answer.outcome == frame::DialogOutcome::Accepted && open_ &&
                          session == session_)
                          go(std::move(*pending));
                  });
}

core::Task<void> InlineComposer::sendWithForwardedFiles(ComposedSend send, mail::Mail forwarded,
                                                        int session) {
    // sending_ is set while the files are fetched, so the send button shows busy and canSend()
    // refuses a second send.
    sending_ = true;
    d_.engine.invalidate();
    std::vector<mail::SerializedAttachment> files;
    try {
        auto fetching = forwardedFiles_(forwarded);
        files = co_await std::move(fetching);
    } catch (const AttachmentError& error) {
        // A fetch failure shows its message and makes the composer sendable again.
        sending_ = false;
        d_.toasts.push({.message = error.what(), .durationMs = kAttachmentToast});
        d_.engine.invalidate();
        co_return;
    }
    if (!open_ || session != session_)
        co_return;
    // Fetched files are added after the composer's own files, with ids fwd-src-0, fwd-src-1 and so
    // on, and their sizes come from their base64 content.
    for (std::size_t i = 0; i < files.size(); ++i) {
        mail::AttachmentMeta meta;
        meta.id = "fwd-src-" + std::to_string(i);
        meta.filename = files[i].filename;
        meta.mimeType = files[i].mimeType;
        meta.sizeBytes = base64DecodedSize(files[i].contentBase64);
        meta.isInline = false;
        send.message.attachments.push_back(std::move(meta));
        send.files.push_back(std::move(files[i]));
    }
    dispatch(std::move(send));
}

void InlineComposer::dispatch(ComposedSend send) {
    sending_ = true;
    // The mode is recorded under the draft id, so an undone send can reopen in the same mode.
    sentModes_[send.draftId] = mode_;
    const int session = session_;
    const auto result = procedure_.dispatch(std::move(send), [this, session](bool ok) {
        // Outcomes from an earlier or closed session are ignored; success closes the dock, and
        // failure makes it sendable again.
        if (session != session_ || !open_)
            return;
        if (ok)
            close();
        else
            sending_ = false;
        d_.engine.invalidate();
    });
    switch (result) {
    // A refused send leaves the composer as it was, ready to edit and send again.
    case DispatchResult::Refused:
        sending_ = false;
        break;
    case DispatchResult::Sending:
        keeper_.stop(); // the send holds the text now; a failure leaves a recovery draft
        break;
    // A queued or kept send closes the dock at once; autosave is stopped first, so closing cannot
    // save over the draft.
    case DispatchResult::Queued:
    case DispatchResult::Kept:
        keeper_.stop();
        close();
        break;
    }
    d_.engine.invalidate();
}

void InlineComposer::addFile(const frame::Event& event) {
    // Files dropped or picked while the dock is closed are ignored; an added file counts as an
    // edit.
    if (!open_ || !addHandedFile(event.arg, nextAttachment_, attachments_, d_.toasts))
        return;
    edited();
    d_.engine.invalidate();
}

// ---- Drawing --------------------------------------------------------------------------------

void InlineComposer::drawDraftAction(frame::Canvas& out, const mail::Thread& thread) const {
    // Shown only on a thread that is itself a local draft.
    if (!mail::isLocalDraftThreadId(thread.id))
        return;
    kit::button(out, {.label = dutch("Bewerk concept").text,
                      .command = &editDraft_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Pencil,
                      .tooltip = dutch("Bewerk concept").text,
                      .className = "pane-action",
                      .id = "pane-edit-draft"});
}

void InlineComposer::drawThreadActions(frame::Canvas& out, const mail::Thread&) const {
    kit::button(out, {.label = dutch("Nieuwe mail").text,
                      .command = &newMail_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Pencil,
                      .tooltip = dutch("Nieuwe mail").text,
                      .className = "pane-action",
                      .id = "pane-new-mail"});
    kit::button(out, {.label = "Reply",
                      .command = &reply_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Reply,
                      .tooltip = "Reply (R)",
                      .className = "pane-action",
                      .id = "pane-reply"});
    kit::button(out, {.label = "Forward",
                      .command = &forward_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::Forward,
                      .tooltip = "Forward (F)",
                      .className = "pane-action",
                      .id = "pane-forward"});
    // Binds the R and F shortcuts declared on these commands.
    reply_.bindKeys(out);
    forward_.bindKeys(out);
}

// Each button passes this mail's id as its argument, which startFromButton turns into the anchor.
void InlineComposer::drawMailActions(frame::Canvas& out, const mail::Mail& mail) const {
    out.open("div", {{"class", "mail-actions"},
                     {"role", "group"},
                     {"aria-label", dutch("Acties op dit bericht").text}});
    struct Action {
        const kit::Command* command;
        Icon icon;
        std::string_view title, label;
    };
    const Action actions[] = {
        {&reply_, Icon::Reply, dutch("Antwoord op dit bericht").text,
         dutch("Antwoord op dit bericht").text},
        {&replyAll_, Icon::ReplyAll, dutch("Allen antwoorden (Aan + Cc van dit bericht)").text,
         dutch("Allen antwoorden op dit bericht").text},
        {&forward_, Icon::Forward, dutch("Stuur dit bericht door").text,
         dutch("Doorstuur dit bericht").text},
    };
    for (const auto& a : actions) {
        out.open("button", {{"type", "button"},
                            {"class", "k-button k-button-ghost mail-action"},
                            a.command->attribute(),
                            {"data-arg", mail.id},
                            {"title", a.title},
                            {"aria-label", a.label}});
        kit::icon(out, a.icon, {.size = 14});
        out.close("button");
    }
    out.close("div");
}

void InlineComposer::render(frame::Canvas& out) const {
    out.open("div", {{"class", open_ ? "pane-reply-dock pane-reply-dock-open" : "pane-reply-dock"},
                     {"data-slot", "reply-dock"},
                     {"data-dock", open_ ? "open" : "closed"}});
    // A local draft thread, or the Drafts view while the dock is closed, shows an edit button
    // instead of the composer.
    if (localDraftIdOfThread() || (!open_ && d_.ui.state().activeView == frame::ViewName::Drafts)) {
        kit::button(out, {.label = dutch("Bewerk concept").text,
                          .command = &editDraft_,
                          .kind = kit::ButtonKind::Primary,
                          .icon = Icon::Pencil,
                          .tooltip = dutch("Open dit concept om verder te schrijven").text,
                          .className = "dock-edit-draft"});
    } else if (open_) {
        out.open("section", {{"id", "inline-composer"},
                             {"class", "inline-composer"},
                             {"data-drop-files", attach_.name()},
                             {"data-mode", mode_ == InlineMode::Forward    ? "forward"
                                           : mode_ == InlineMode::ReplyAll ? "replyAll"
                                                                           : "reply"}});
        drawHeader(out);
        drawRecipients(out);
        const auto sendKeys = kit::fieldKeys({{"Mod+Enter", send_}, {"Escape", collapse_}});
        if (mode_ == InlineMode::Forward)
            out.element("span", {{"class", "inline-body-label"}},
                        dutch("Jouw bericht (optioneel)").text);
        // Reply-all with three recipients labels the body "Antwoordtekst, 3 ontvangers".
        const auto count = recipients().count();
        const std::string label =
            mode_ == InlineMode::Forward ? std::string(dutch("Berichttekst voor doorsturen").text)
            : mode_ == InlineMode::ReplyAll
                ? "Antwoordtekst, " + std::to_string(count) + " ontvangers"
                : "Antwoordtekst aan " +
                      (primaryAddress().empty() ? std::string("ontvanger") : primaryAddress());
        // The body key includes session_, so each opening gets a fresh textarea seeded with
        // bodySeed_.
        drawBodyField(
            out, {.bound = &bodyField_,
                  .seed = bodySeed_,
                  .key = "inline-body-" + std::to_string(session_),
                  .placeholder =
                      mode_ == InlineMode::Forward
                          ? dutch("Optioneel bericht toevoegen… ⌘↩ verstuurt").text
                          : dutch("Schrijf je antwoord… typ / voor commando's, ⌘J AI, ⌘↩ verstuurt")
                                .text,
                  .label = label,
                  .keys = sendKeys});
        drawAttachmentTiles(out, attachments_, removeAttachment_);
        if (sendLaterOpen_)
            drawSendLaterRow(out, {.field = &sendLaterField_, .preset = &sendLaterPreset_});
        drawFooter(out);
        out.close("section");
        // Binds Mod+Enter to send for the dock as a whole, beyond the field-level keys.
        send_.bindKeys(out);
    } else {
        drawClosed(out);
    }
    out.close("div");
}

void InlineComposer::drawClosed(frame::Canvas& out) const {
    out.open("div", {{"class", "dock-closed"}});
    // The edit button appears only when a user draft answers one of the shown mails.
    if (threadDraft())
        kit::button(out, {.label = dutch("Bewerk concept").text,
                          .command = &editDraft_,
                          .kind = kit::ButtonKind::Secondary,
                          .icon = Icon::Pencil,
                          .tooltip = dutch("Open dit concept om verder te schrijven").text,
                          .className = "dock-edit-draft"});
    if (!d_.settings.state().ai.instantReply)
        out.element("span", {{"class", "dock-instant-off"}, {"aria-disabled", "true"}},
                    dutch("Instant Reply uit (zet aan in instellingen)").text);
    out.open("button", {{"type", "button"},
                        {"class", "k-button k-button-primary dock-write"},
                        reply_.attribute(),
                        {"title", dutch("Schrijf zelf (R)").text}});
    kit::icon(out, Icon::Pencil, {.size = 14});
    out.element("span", {}, dutch("Schrijf zelf").text);
    out.element("kbd", {{"class", "dock-key"}}, "R");
    out.close("button");
    out.close("div");
}

void InlineComposer::drawHeader(frame::Canvas& out) const {
    out.open("header", {{"class", "inline-header"}});
    const bool forward = mode_ == InlineMode::Forward;
    kit::icon(out,
              forward                         ? Icon::Forward
              : mode_ == InlineMode::ReplyAll ? Icon::ReplyAll
                                              : Icon::Reply,
              {.size = 14});
    if (forward) {
        out.element("span", {{"class", "inline-title"}}, dutch("Doorsturen").text);
    } else {
        const auto r = recipients();
        std::string who;
        std::string tooltip;
        // Reply-all shows a summary label with the full list in the tooltip; a reply shows the
        // first recipient's name, else the address, and a dash when there is no recipient.
        if (mode_ == InlineMode::ReplyAll) {
            who = replyAllLabel(r);
            tooltip = replyAllTooltip(r);
        } else if (!r.to.empty()) {
            who = r.to.front().name.value_or(r.to.front().email);
        }
        out.element("span", {{"class", "inline-title"}},
                    mode_ == InlineMode::ReplyAll ? dutch("Allen antwoord").text : "Aan");
        out.element("strong", {{"class", "inline-who"}, {"title", tooltip}},
                    who.empty() ? "—" : who);
        out.element("span", {{"class", "inline-subject"}}, " · " + subjectNow());
    }
    drawSaveState(out, keeper_.state());
    const bool peek = d_.ui.state().inlineComposeMailPeek;
    kit::button(out, {.label = peek ? dutch("Verberg mail").text : dutch("Toon mail").text,
                      .command = &peek_,
                      .kind = kit::ButtonKind::Ghost,
                      .tooltip = peek ? dutch("Verberg samenvatting en originele mail — meer "
                                              "schrijfruimte")
                                            .text
                                      : dutch("Toon samenvatting en originele mail erboven").text,
                      .className = "inline-peek"});
    kit::button(out, {.label = {},
                      .command = &collapse_,
                      .kind = kit::ButtonKind::Ghost,
                      .icon = Icon::ChevronDown,
                      .tooltip = dutch("Inklappen").text,
                      .className = "inline-collapse"});
    out.close("header");
}

void InlineComposer::drawRecipients(frame::Canvas& out) const {
    const auto sendKeys = kit::fieldKeys({{"Mod+Enter", send_}});
    if (mode_ == InlineMode::Forward) {
        kit::textField(out,
                       {.bound = &forwardToField_,
                        .label = "Aan",
                        .placeholder = dutch("naam@voorbeeld.nl, … (Tab voegt suggestie toe)").text,
                        .autocomplete = "off",
                        .keys = sendKeys,
                        .className = "composer-field"});
        kit::textField(out, {.bound = &forwardCcField_,
                             .label = "Cc",
                             .placeholder = dutch("optioneel").text,
                             .autocomplete = "off",
                             .keys = sendKeys,
                             .className = "composer-field"});
        kit::textField(out, {.bound = &forwardSubjectField_,
                             .label = dutch("Onderwerp").text,
                             .autocomplete = "off",
                             .keys = sendKeys,
                             .className = "composer-field"});
        // The source mail's files are listed read-only, without remove buttons; they are fetched
        // only when the forward is sent.
        if (const auto* base = baseMail(); base && !realFiles(*base).empty()) {
            out.open("div", {{"class", "inline-forwarded-files"},
                             {"aria-label", dutch("Bijlagen van doorgestuurd bericht").text}});
            for (const auto& a : realFiles(*base)) {
                const auto size = fileSizeLabel(a.sizeBytes);
                out.open("span",
                         {{"class", "composer-attachment"}, {"title", a.filename + " — " + size}});
                kit::icon(out, Icon::Paperclip, {.size = 14});
                out.element("span", {{"class", "composer-attachment-name"}}, a.filename);
                out.element("span", {{"class", "composer-attachment-size"}}, size);
                out.close("span");
            }
            out.close("div");
        }
        return;
    }
    if (mode_ == InlineMode::ReplyAll) {
        const auto r = recipients();
        // Aan and Cc rows are shown only when they have recipients; the tooltip lists bare
        // addresses, and the row itself shows names.
        for (const auto& [label, list] : {std::pair{"Aan", &r.to}, std::pair{"Cc", &r.cc}}) {
            if (list->empty())
                continue;
            std::string shown;
            for (const auto& p : *list)
                shown += (shown.empty() ? "" : " · ") + withAddress(p);
            out.open("div", {{"class", "inline-row"}, {"title", joined(*list, ", ")}});
            out.element("span", {{"class", "inline-row-label"}}, label);
            out.element("span", {{"class", "inline-row-value"}}, shown);
            out.close("div");
        }
    }
    // Every reply mode offers the Extra field, whose addresses recipients() adds as Cc.
    out.open("div", {{"class", "inline-row inline-extra"},
                     {"title", dutch("Wordt als Cc meegestuurd").text}});
    kit::textField(out, {.bound = &extraCcField_,
                         .label = "Extra",
                         .placeholder = dutch("Cc — komma of puntkomma").text,
                         .autocomplete = "off",
                         .keys = sendKeys,
                         .className = "composer-field"});
    out.close("div");
}

void InlineComposer::drawFooter(frame::Canvas& out) const {
    // The send button reads "Plan in" whenever the send-later text is anything other than unset,
    // per checkSendLater against the scheduler's current time.
    drawComposerFooter(
        out, {.attach = &attach_,
              .filesId = "inline-files",
              .toggleSendLater = &toggleSendLater_,
              .sendLaterOpen = sendLaterOpen_,
              .hint = std::string(dutch("\"/\" commando's · \"⌘J\" AI").text),
              .cancel = &cancel_,
              .send = &send_,
              .planned = checkSendLater(sendLaterAt_, d_.engine.scheduler().now()).check !=
                         SendLaterCheck::Unset,
              .sending = sending_,
              .canSend = canSend()});
}

} // namespace parvel::compose::ui
