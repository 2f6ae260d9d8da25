#pragma once
// The reply dock at the bottom of the reading pane, with the inline composer for a reply, a
// reply to all or a forward of the thread on screen, and the buttons that start them. What is
// typed is kept as a local draft while writing and when the composer folds away (the close
// button, Escape, another thread), so a reply is never lost; only "Annuleer" discards it.

#include "compose/ui/composer_parts.hpp"
#include "reading/ui/reading_pane.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvel::compose::ui {

using InlineMode = frame::InlineReplyMode;

// Fetches the files of a forwarded mail for the send request; throws AttachmentError.
using ForwardedFiles =
    std::function<core::Task<std::vector<mail::SerializedAttachment>>(mail::Mail)>;

class InlineComposer final : public reading::ui::ReplyDock {
public:
    // `procedure` must outlive the composer.
    InlineComposer(ComposerDeps deps, SendProcedure& procedure, ForwardedFiles forwardedFiles);
    ~InlineComposer() override;
    InlineComposer(const InlineComposer&) = delete;
    InlineComposer& operator=(const InlineComposer&) = delete;

    void showThread(const std::optional<mail::Thread>& thread,
                    const std::vector<mail::Mail>& mails) override;
    void render(frame::Canvas& out) const override;
    void drawDraftAction(frame::Canvas& out, const mail::Thread& thread) const override;
    void drawThreadActions(frame::Canvas& out, const mail::Thread& thread) const override;
    void drawMailActions(frame::Canvas& out, const mail::Mail& mail) const override;

    bool isOpen() const { return open_; }
    InlineMode mode() const { return mode_; }
    const std::string& body() const { return body_; }
    const std::string& draftId() const { return keeper_.id(); }
    SaveState saveState() const { return keeper_.state(); }
    // What would be sent now (tests); nullopt with a toast when it cannot be.
    std::optional<ComposedSend> composed();
    void send();
    // Folds the composer away and keeps its text as a draft.
    void collapse();
    // Discards the text ("Annuleer").
    void cancel();
    // An undone send of this composer opens again, when its thread is still on screen.
    bool reopenDraft(const Draft& draft);

private:
    struct Opening {
        InlineMode mode = InlineMode::Reply;
        std::string body;
        std::optional<std::string> subject;
        std::optional<std::string> to;
        std::optional<std::string> anchorMailId;
        bool signatureOnSendOnly = false;
        std::string draftId; // a draft of this device it continues
    };
    void followTrigger(const frame::UiState& state);
    void open(Opening opening);
    void close();
    void edited();
    std::optional<Draft> draftNow() const;
    const mail::Mail* baseMail() const;
    std::optional<std::string> answeredMailId() const;
    std::optional<mail::Participant> target() const;
    ReplyAllRecipients recipients() const;
    std::string primaryAddress() const;
    std::string subjectNow() const;
    bool canSend() const;
    std::optional<Draft> threadDraft() const;
    std::optional<std::string> localDraftIdOfThread() const;
    void editDraft();
    core::Task<void> sendWithForwardedFiles(ComposedSend send, mail::Mail forwarded, int session);
    void dispatch(ComposedSend send);
    void addFile(const frame::Event& event);
    void startFromButton(const frame::Event& event, InlineMode mode);

    void drawClosed(frame::Canvas& out) const;
    void drawHeader(frame::Canvas& out) const;
    void drawRecipients(frame::Canvas& out) const;
    void drawFooter(frame::Canvas& out) const;

    ComposerDeps d_;
    SendProcedure& procedure_;
    ForwardedFiles forwardedFiles_;
    std::optional<mail::Thread> thread_;
    std::vector<mail::Mail> mails_;
    bool open_ = false;
    int session_ = 0;
    InlineMode mode_ = InlineMode::Reply;
    std::optional<std::string> anchorMailId_;
    std::optional<std::string> givenSubject_;
    std::optional<std::string> givenTo_;
    bool signatureOnSendOnly_ = false;
    bool sending_ = false;
    std::string body_, bodySeed_, extraCc_, forwardTo_, forwardCc_, forwardSubject_, sendLaterAt_;
    bool sendLaterOpen_ = false;
    std::vector<ComposeAttachment> attachments_;
    int nextAttachment_ = 0;
    std::map<std::string, InlineMode> sentModes_; // by draft id: how an undone send reopens
    DraftKeeper keeper_{d_, [this] { return draftNow(); }, attachments_};
    core::Subscription uiSubscription_;
    core::Subscription draftsSubscription_;

    frame::kit::BoundText bodyField_;
    frame::kit::BoundText extraCcField_;
    frame::kit::BoundText forwardToField_;
    frame::kit::BoundText forwardCcField_;
    frame::kit::BoundText forwardSubjectField_;
    frame::kit::BoundText sendLaterField_;
    frame::kit::Command reply_;
    frame::kit::Command replyAll_;
    frame::kit::Command forward_;
    frame::kit::Command newMail_;
    frame::kit::Command editDraft_;
    frame::kit::Command send_;
    frame::kit::Command collapse_;
    frame::kit::Command cancel_;
    frame::kit::Command peek_;
    frame::kit::Command toggleSendLater_;
    frame::kit::Command sendLaterPreset_;
    frame::kit::Command attach_;
    frame::kit::Command removeAttachment_;
    core::TaskScope tasks_; // last: a forward fetching its files stops before the rest goes
};

} // namespace parvel::compose::ui
