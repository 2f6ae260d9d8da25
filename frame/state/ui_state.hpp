#pragma once
// The transient view state that several screens share. Nothing here outlives the run except
// `recentSearches`, which UiStore keeps in the local key-value store.

#include "core/field_edit.hpp"
#include "frame/state/view_name.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::frame {

// A calendar change to carry out once a mail is sent. The calendar owns the event and patch
// records; this layer sits below it, so they travel as the calendar's own JSON text.
struct PendingCalendarCommit {
    enum class Kind { Create, Update };
    Kind kind = Kind::Create;
    std::string connectionId;
    std::string eventId;     // Update only
    std::string payloadJson; // the event (Create) or the patch (Update)
    friend bool operator==(const PendingCalendarCommit&, const PendingCalendarCommit&) = default;
};

// Prefill of the composer window; every member optional.
struct ComposerInitial {
    std::optional<std::string> to; // addresses separated by commas
    std::optional<std::string> cc;
    std::optional<std::string> subject;
    std::optional<std::string> body; // plain text
    std::optional<bool> signatureOnSendOnly;
    std::optional<std::string> editingDraftId;
    std::optional<PendingCalendarCommit> pendingCalendarCommit;
    std::optional<std::string> removeServerDraftThreadIdAfterSend;
    friend bool operator==(const ComposerInitial&, const ComposerInitial&) = default;
};

enum class InlineReplyMode { Reply, ReplyAll, Forward };

// The optional members of an inline-reply request.
struct InlineReplyOptions {
    std::optional<InlineReplyMode> mode; // none means Reply
    std::optional<std::string> subject;
    std::optional<std::string> to;
    std::optional<std::string> anchorMailId;
    std::optional<bool> signatureOnSendOnly;
    friend bool operator==(const InlineReplyOptions&, const InlineReplyOptions&) = default;
};

// A one-shot request to the reading pane to open its inline composer.
struct InlineReplyTrigger {
    std::string threadId;
    std::string body; // may be empty
    std::optional<InlineReplyMode> mode;
    std::optional<std::string> subject;
    std::optional<std::string> to;
    std::optional<std::string> anchorMailId;
    std::optional<bool> signatureOnSendOnly;
    friend bool operator==(const InlineReplyTrigger&, const InlineReplyTrigger&) = default;
};

enum class SearchRefineFlag { Unread, Attachment, Recent, Personal };

struct SearchRefine {
    bool unread = false;
    bool attachment = false;
    bool recent = false;
    bool personal = false;
    bool any() const { return unread || attachment || recent || personal; }
    friend bool operator==(const SearchRefine&, const SearchRefine&) = default;
};

enum class SidebarSection { SmartViews, OutlookFolders, MoreNav, Saved, Labels, System };

// Which sidebar groups are folded; true is folded.
struct CollapsedSections {
    bool smartViews = false;
    bool outlookFolders = false;
    bool moreNav = false;
    bool saved = false;
    bool labels = true;
    bool system = false;
    bool& operator[](SidebarSection section);
    bool operator[](SidebarSection section) const;
    friend bool operator==(const CollapsedSections&, const CollapsedSections&) = default;
};

// The overlay that announces the provider's sign-in page.
struct OauthHandoff {
    std::string provider; // "gmail" or "outlook"
    friend bool operator==(const OauthHandoff&, const OauthHandoff&) = default;
};

// The mailbox import overlay.
struct MailboxImport {
    std::string provider;
    std::string phase;
    double progress = 0; // 0 to 100
    std::optional<std::string> stats;
    friend bool operator==(const MailboxImport&, const MailboxImport&) = default;
};

// The members of an import update; absent members stay as they are.
struct MailboxImportUpdate {
    std::optional<std::string> phase;
    std::optional<double> progress;
    core::FieldEdit<std::string> stats;
};

// Where the Outlook folder browser points.
struct OutlookMailboxBrowse {
    std::string listFolder;
    std::string graphFolderId;
};

inline constexpr const char* kInboxNestedListFolder = "inbox_nested";

struct UiState {
    std::string activeSplitId = "split-important";
    ViewName activeView = ViewName::Inbox;
    std::optional<std::string> outlookInboxSubfolderId;
    std::string outlookBrowseListFolder = kInboxNestedListFolder;
    std::optional<std::string> activeLabel;
    std::optional<std::string> selectedThreadId;
    bool composerOpen = false;
    std::optional<std::string> composerReplyTo;
    std::optional<ComposerInitial> composerInitial;
    bool commandPaletteOpen = false;
    bool reminderPopoverOpen = false;
    std::optional<std::string> reminderPopoverThreadId;
    std::string searchQuery;
    std::vector<std::string> recentSearches; // most recent first, at most 10
    SearchRefine searchRefine;
    CollapsedSections collapsedSections;
    std::string settingsSection = "account";
    std::optional<std::string> agendaPanelDate; // ISO time text
    std::optional<std::string> agendaPanelFocusEventId;
    std::optional<std::string> calendarViewJumpIso; // one-shot
    std::optional<std::string> scheduleMailFromId;
    std::optional<std::string> scheduleMailPreferredDateIso;
    std::optional<std::string> scheduleDestinationChoiceMailId;
    std::optional<InlineReplyTrigger> inlineReplyTrigger; // one-shot
    bool inlineComposeOpen = false;
    bool inlineComposeMailPeek = false;
    bool cheatsheetOpen = false;
    bool roadmapOpen = false;
    bool filterBuilderOpen = false;
    std::optional<OauthHandoff> oauthHandoff;
    std::optional<MailboxImport> mailboxImport;

    friend bool operator==(const UiState&, const UiState&) = default;
};

} // namespace parvel::frame
