#pragma once
// The shared transient view state of one run: which view, thread and overlays are shown, the
// search text and its refinements, the agenda panel and the two start-up overlays. Every action
// replaces the fields it names and notifies each subscriber once with the whole new state;
// an action that changes nothing notifies no one.

#include "core/key_value_store.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "frame/state/ui_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::frame {

inline constexpr std::string_view kRecentSearchesKey = "parvel:recentSearches";
inline constexpr std::size_t kMaxRecentSearches = 10;

// The stored recent searches, read leniently: only texts with a non-blank character, at most
// the first 10; anything unreadable gives an empty list. Never throws.
std::vector<std::string> readRecentSearches(const core::KeyValueStore* storage);

class UiStore {
public:
    // `storage` holds the recent searches (null: memory only); `clock` dates a schedule flow
    // started without a date. Both must outlive the store.
    UiStore(core::KeyValueStore* storage, const core::Scheduler& clock);
    UiStore(const UiStore&) = delete;
    UiStore& operator=(const UiStore&) = delete;

    const UiState& state() const { return state_; }

    using Listener = std::function<void(const UiState&)>;
    core::Subscription subscribe(Listener listener) {
        return subscribers_.subscribe(std::move(listener));
    }

    // Called when a thread is selected, before the state changes, so that keyboard focus leaves
    // the search bar and list shortcuts work at once. The run points it at the engine's blur.
    void setLeaveSearchBar(std::function<void()> leave) { leaveSearchBar_ = std::move(leave); }

    void setActiveSplit(std::string splitId);
    void setActiveView(ViewName view);
    void setOutlookInboxSubfoldersView(std::string folderId);
    void setOutlookMailboxBrowse(OutlookMailboxBrowse browse);
    void setActiveLabel(std::optional<std::string> label);
    void selectThread(std::optional<std::string> threadId);

    void openComposer(std::optional<std::string> replyToMailId = std::nullopt);
    void closeComposer();
    void setComposerInitial(std::optional<ComposerInitial> initial);

    // Sets the palette open or closed; without an argument it flips.
    void toggleCommandPalette(std::optional<bool> open = std::nullopt);
    void openReminderPopover(std::string threadId);
    void closeReminderPopover();

    // A blank query also drops every refinement; a non-blank one keeps them.
    void setSearchQuery(std::string query);
    void toggleSearchRefine(SearchRefineFlag flag);
    void clearSearchRefine();
    // Trimmed; under 2 characters is ignored. Moves it to the front, keeps at most 10, stores.
    void addRecentSearch(std::string_view query);
    void removeRecentSearch(std::string_view query);
    void clearRecentSearches();

    void toggleSection(SidebarSection section);
    void setSettingsSection(std::string section);

    void openAgendaPanel(std::string dateIso, std::optional<std::string> focusEventId = {});
    void clearAgendaPanelEventFocus();
    // Closes the panel together with any schedule-mail flow in it.
    void closeAgendaPanel();
    void jumpCalendarViewToDate(std::string dateIso);
    void clearCalendarViewJump();
    // Opens the panel on `dateIso`, or on now when none is given.
    void startScheduleMail(std::string mailId, std::optional<std::string> dateIso = {});
    // Ends the flow; the panel stays open.
    void cancelScheduleMail();
    void openScheduleDestinationChoice(std::string mailId);
    void closeScheduleDestinationChoice();

    void triggerInlineReply(std::string threadId, std::string body,
                            InlineReplyOptions options = {});
    void clearInlineReplyTrigger();
    // Closing also ends the mail peek.
    void setInlineComposeOpen(bool open);
    void setInlineComposeMailPeek(bool peek);
    void toggleInlineComposeMailPeek();

    void openCheatsheet();
    void closeCheatsheet();
    void toggleCheatsheet();
    void openRoadmap();
    void closeRoadmap();
    void openFilterBuilder();
    void closeFilterBuilder();

    void openOauthHandoff(std::string provider);
    void closeOauthHandoff();
    // Replaces the hand-off overlay: only one of the two is ever shown.
    void openMailboxImport(std::string provider);
    // Merges into the shown import; does nothing while none is shown.
    void updateMailboxImport(const MailboxImportUpdate& update);
    void closeMailboxImport();

private:
    template <class Change> void change(Change&& edit);
    void storeRecentSearches(const std::vector<std::string>& list);

    core::KeyValueStore* storage_;
    const core::Scheduler& clock_;
    std::function<void()> leaveSearchBar_;
    UiState state_;
    core::Subscribers<const UiState&> subscribers_;
};

} // namespace parvel::frame
