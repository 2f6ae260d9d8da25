#pragma once
// What both composers draw and need alike: the body field, the attachment tiles, the
// send-later row with its presets, the autosave state, and the services they work with.

#include "compose/compose_attachments.hpp"
#include "compose/composer_rules.hpp"
#include "compose/draft_attachment_store.hpp"
#include "compose/draft_repo.hpp"
#include "compose/send_procedure.hpp"
#include "compose/signature.hpp"
#include "core/subscription.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "mail/thread_cache.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parvel::compose::ui {

// A restart (into an update) waits while this says why.
using RestartHold = std::function<core::Subscription(std::function<std::optional<std::string>()>)>;

struct ComposerDeps {
    frame::Engine& engine;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    mail::AccountStore& accounts;
    mail::ThreadCache& cache;
    PendingSendQueue& queue;
    DraftRepo& drafts;
    DraftAttachmentStore* attachments;
    RestartHold holdRestart = {};
    std::function<void()> playSendSound = {};
};

inline constexpr core::Millis kAutosaveDelay{800};

enum class SaveState { Clean, Unsaved, Saved, Failed };
// "Opslaan…", "Opgeslagen", the failure text; nothing while clean.
std::string_view saveStateText(SaveState state);
void drawSaveState(frame::Canvas& out, SaveState state);

// The body: a text area the page owns once drawn (an island), so a keystroke sends no markup
// back. Its `seed` is the text it starts with; the engine keeps the live text through the bound
// field and replaces it with a field edit. `key` changes when the composer opens anew.
struct BodyFieldOptions {
    const frame::kit::BoundText* bound = nullptr;
    std::string_view seed;
    std::string_view key;
    std::string_view placeholder;
    std::string_view label;
    std::string_view keys;
};
void drawBodyField(frame::Canvas& out, const BodyFieldOptions& options);

// "12 KB", "1,4 MB".
std::string fileSizeLabel(long long bytes);
// Tiles with name and size, each with a remove button; nothing when empty.
void drawAttachmentTiles(frame::Canvas& out, const std::vector<ComposeAttachment>& attachments,
                         const frame::kit::Command& remove);
// The file picker button: a file input the page reads and hands over as data addresses.
void drawAttachButton(frame::Canvas& out, const frame::kit::Command& attach, std::string_view id);
// A file the page handed over (`arg` is JSON: name, type, size, dataUrl); nullopt when it is
// not one.
std::optional<ComposeAttachment> attachmentFromEvent(std::string_view arg, std::string_view id);

inline constexpr core::Millis kAttachmentToast{5200};

// Adds the file the page handed over to `attachments` under the next id; a toast says so when it
// cannot be read. Whether one was added.
bool addHandedFile(std::string_view arg, int& lastId, std::vector<ComposeAttachment>& attachments,
                   frame::ToastStore& toasts);

// The presets of the send-later row, as the field's local date-time text.
std::string presetTonight(core::Instant now);
std::string presetTomorrowMorning(core::Instant now);
std::string presetMonday(core::Instant now);

struct SendLaterRow {
    const frame::kit::BoundText* field = nullptr;
    const frame::kit::Command* preset = nullptr; // arg: "tonight", "tomorrow", "monday", "clear"
};
void drawSendLaterRow(frame::Canvas& out, const SendLaterRow& row);

// The composers' footer: attach, the send-later toggle, the hint, cancel, and send ("Plan in"
// once a send-later time is set).
struct ComposerFooter {
    const frame::kit::Command* attach = nullptr;
    std::string_view filesId;
    const frame::kit::Command* toggleSendLater = nullptr;
    bool sendLaterOpen = false;
    std::string hint;
    const frame::kit::Command* cancel = nullptr;
    const frame::kit::Command* send = nullptr;
    bool planned = false;
    bool sending = false;
    bool canSend = true;
};
void drawComposerFooter(frame::Canvas& out, const ComposerFooter& footer);
std::string presetValue(std::string_view preset, core::Instant now);

// The active account's sending identity.
struct Sender {
    std::string accountId;
    std::string address;
    std::string displayName;
    bool linked = false;
    bool outlook = false;
};
Sender currentSender(const mail::AccountStore& accounts, const frame::SettingsStore& settings);
std::optional<Signature> currentSignature(const frame::SettingsStore& settings,
                                          const Sender& sender);
core::Millis undoDelayOf(const frame::SettingsStore& settings);

// Files as a draft keeps them: serialized contents and their descriptions.
struct StoredFiles {
    std::vector<mail::SerializedAttachment> contents;
    std::vector<mail::AttachmentMeta> metas;
};
// Throws AttachmentError with the text the user sees.
StoredFiles storedFiles(const std::vector<ComposeAttachment>& attachments);

std::string newDraftId(core::Instant now);

} // namespace parvel::compose::ui

namespace parvel::compose::ui {

// Keeps a composer's text as a draft while it is written: a short pause after the last edit
// saves it, and the restart gate waits while an edit is not yet saved. The draft id is made at
// the first save and kept for the session.
class DraftKeeper {
public:
    // What the composer holds now as a draft (id, dates and files are filled in here); nothing
    // when there is nothing worth keeping.
    using Build = std::function<std::optional<Draft>()>;
    DraftKeeper(ComposerDeps& deps, Build build, const std::vector<ComposeAttachment>& files);
    ~DraftKeeper();
    DraftKeeper(const DraftKeeper&) = delete;
    DraftKeeper& operator=(const DraftKeeper&) = delete;

    // A new session on `draftId` (empty: none yet); `stored` when that draft exists.
    void start(std::string draftId, bool stored);
    void edited();
    // Saves at once; with nothing worth keeping, removes the session's draft instead.
    void saveNow();
    // The draft is no longer wanted (sent, discarded): removed, and the session is clean.
    void drop();
    void stop() { timer_.cancel(); }

    SaveState state() const { return state_; }
    bool stored() const { return stored_; }
    const std::string& id() const { return id_; }
    const std::string& ensureId();

private:
    ComposerDeps& d_;
    Build build_;
    const std::vector<ComposeAttachment>& files_;
    std::string id_;
    bool stored_ = false;
    SaveState state_ = SaveState::Clean;
    core::ScopedTimer timer_;
    core::Subscription restartHold_;
};

} // namespace parvel::compose::ui
