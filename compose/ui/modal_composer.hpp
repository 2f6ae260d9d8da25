#pragma once
// "Nieuwe mail": the composer window over the whole application, for new mail and the drafts
// of this device. It keeps what is typed as a draft while typing (a short pause after the last
// keystroke), so closing it, a crash or a restart never loses the text, and it sends through the
// shared send procedure. It opens and closes with the UI store's composer state.

#include "compose/ui/composer_parts.hpp"
#include "core/scheduler.hpp"
#include "core/task_scope.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parvel::compose::ui {

class ModalComposer final : public frame::View {
public:
    // `procedure` must outlive the composer.
    ModalComposer(ComposerDeps deps, SendProcedure& procedure);
    ~ModalComposer() override;
    ModalComposer(const ModalComposer&) = delete;
    ModalComposer& operator=(const ModalComposer&) = delete;

    void render(frame::Canvas& out) const override;

    bool isOpen() const { return open_; }
    const std::string& draftId() const { return keeper_.id(); }
    SaveState saveState() const { return keeper_.state(); }
    const std::vector<ComposeAttachment>& attachments() const { return attachments_; }

    // Sends as "Verstuur" does (tests and keys).
    void send();
    // Closes as Escape does: keeps the text as a draft first.
    void close();

private:
    void follow(const frame::UiState& state);
    void openSession(const frame::UiState& state);
    void endSession();
    bool hasContent() const;
    void edited();
    std::optional<Draft> draftOfSession() const;
    void dispatch(mail::OutgoingMessage message, StoredFiles files);
    void addFile(const frame::Event& event);
    void removeFile(const std::string& id);

    void drawHeader(frame::Canvas& out) const;
    void drawFields(frame::Canvas& out) const;
    void drawFooter(frame::Canvas& out) const;

    ComposerDeps d_;
    SendProcedure& procedure_;
    bool open_ = false;
    int session_ = 0;
    std::optional<std::string> replyTo_;
    std::string to_, cc_, subject_, body_, bodySeed_, sendLaterAt_;
    bool sendLaterOpen_ = false;
    std::vector<ComposeAttachment> attachments_;
    int nextAttachment_ = 0;
    DraftKeeper keeper_{d_, [this] { return draftOfSession(); }, attachments_};
    core::Subscription uiSubscription_;

    frame::kit::BoundText toField_;
    frame::kit::BoundText ccField_;
    frame::kit::BoundText subjectField_;
    frame::kit::BoundText bodyField_;
    frame::kit::BoundText sendLaterField_;
    frame::kit::Command send_;
    frame::kit::Command close_;
    frame::kit::Command toggleSendLater_;
    frame::kit::Command sendLaterPreset_;
    frame::kit::Command attach_;
    frame::kit::Command removeAttachment_;
};

} // namespace parvel::compose::ui
