#pragma once
// The root of one run, from the outside in: the web sign-in page on its own address, otherwise
// the session gate holding the connections gate holding the main shell, with the start-up
// overlays, the sync window dialog and the toast stack beside them. It owns the run's stores.
// (The error gate around everything is the engine's.)

#include "app/app_services.hpp"
#include "calendar/agenda_list.hpp"
#include "compose/ui/composers.hpp"
#include "core/cancellation.hpp"
#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/kit/command.hpp"
#include "frame/state/toast_stack_view.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/folder_prefetch.hpp"
#include "mail/mailbox_alignment.hpp"
#include "mail/persisted_query_cache.hpp"
#include "mail/selection_follow_up.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "mail/undo_stack.hpp"
#include "reading/ui/reading_pane.hpp"
#include "reminders/reminder_runtime.hpp"
#include "reminders/ui/reminder_popover.hpp"
#include "session/auth_store.hpp"
#include "session/ui/connections_gate.hpp"
#include "session/ui/deep_links.hpp"
#include "session/ui/session_gate.hpp"
#include "session/ui/session_ui.hpp"
#include "session/ui/sign_in_screen.hpp"
#include "session/ui/startup_overlays.hpp"
#include "views/ui/main_window.hpp"

#include <optional>
#include <string>

namespace parvel::app {

inline constexpr std::string_view kDesktopLoginPath = "/desktop-login";

class AppRoot {
public:
    // `engine` and `services` must outlive the root.
    AppRoot(frame::Engine& engine, AppServices& services);
    ~AppRoot();
    AppRoot(const AppRoot&) = delete;
    AppRoot& operator=(const AppRoot&) = delete;

    void render(frame::RegionWriter& out) const;

    session::AuthStore& auth() { return auth_; }
    frame::UiStore& ui() { return ui_; }
    frame::ToastStore& toasts() { return toasts_; }
    mail::ThreadCache& threadCache() { return cache_; }
    session::ui::DeepLinks& deepLinks() { return deepLinks_; }
    reminders::ReminderRuntime& reminders() { return reminders_; }

    // Tests only: the page's "test.clock" (milliseconds) moves the clock forward and the
    // reminders look at once, as after a machine that slept through the moment.
    void enableTestClock(std::function<void(core::Millis)> shift);

    // Start-up: reads the persisted query cache; it is shown once its user is signed in.
    void restoreQueryCache();

private:
    void applyMailboxAccent();
    mail::ProviderChoiceInputs providerChoiceInputs() const;
    // Follows sign-in, sign-out and the mailboxes: whose cache it is, whether the shell's list
    // is shown, and what the folder prefetch warms.
    void followSession();
    core::Task<void> refreshCachesAfterImport();
    mail::MailboxState mailboxState() const;
    void followMailbox();
    // While the shell is shown: the open thread follows a change of mailbox (or leads it).
    void followSelection();
    // The sends an earlier process left waiting, once a mailbox can send them; the notices
    // about them as toasts; drafts in the lists.
    void wireOutgoingMail();
    void followOutgoingMail();
    core::Task<void> checkReplies(std::string threadId);

    frame::Engine& engine_;
    AppServices& services_;
    core::CancellationSource runEnded_;
    frame::UiStore ui_;
    frame::ToastStore toasts_;
    frame::ToastStackView toastStack_;
    session::AuthStore auth_;
    mail::AccountStore accounts_;
    session::ui::SessionUi sessionUi_;
    session::ui::DeepLinks deepLinks_;
    mail::ThreadCache cache_;
    mail::PersistedQueryCache persistedCache_;
    mail::ActionRunner actionRunner_;
    mail::UndoStack undo_;
    mail::ThreadActions threadActions_;
    mail::FolderPrefetch folderPrefetch_;
    views::MainWindow mainWindow_;
    calendar::CalendarChooser calendars_;
    reading::ui::FreeSlotSuggestions freeSlots_;
    reading::ui::ReadingPane readingPane_;
    compose::ui::Composers composers_;
    // The web page that signs in for the desktop app; only on its own address.
    std::optional<session::ui::SignInScreen> desktopLogin_;
    session::ui::ConnectionsGate connectionsGate_;
    session::ui::SessionGate sessionGate_;
    session::ui::StartupOverlays overlays_;
    mail::MailboxAlignment mailboxAlignment_;
    reminders::ReminderRuntime reminders_;
    reminders::ui::ReminderPopover reminderPopover_;
    bool shellShown_ = false;
    std::optional<frame::HandlerRegistration> testClock_;
    mail::SelectionMoment selectionMoment_;
    std::vector<core::Subscription> redraws_;
    core::TaskScope tasks_; // last: the reply checks stop before the stores go
};

} // namespace parvel::app
