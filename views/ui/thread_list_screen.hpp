#pragma once
// The middle column of the main window: the list toolbar (bulk actions, mailbox pills, the two
// inbox toggles, clearing a filter) above the thread list of the active view, drawn on the
// kit's virtual list with the newsletter bundle, the age groups of a search and every empty
// and loading state. Rows select on click, Enter or space, toggle the bulk selection with
// Shift, open a new window at their address with Ctrl or Cmd, and warm the thread for reading
// when hovered or focused.

#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/kit/virtual_list.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "frame/state/ui_text.hpp"
#include "mail/account_store.hpp"
#include "mail/search_query.hpp"
#include "mail/server_search.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "reminders/cached_threads.hpp"
#include "reminders/reminder_store.hpp"
#include "views/inbox_store.hpp"
#include "views/list_model.hpp"
#include "views/row_text.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace parvel::views {

inline constexpr int kRowPrefetchDelayMs = 250;
inline constexpr core::Millis kBulkNoticeOk{2800};
inline constexpr core::Millis kBulkNoticeFailed{4500};
inline constexpr core::Millis kSavedSearchNotice{3000};
inline constexpr core::Millis kSearchApplyDelay{350};

struct ThreadListDeps {
    frame::Engine& engine;
    mail::ThreadCache& cache;
    mail::ThreadActions& actions;
    mail::AccountStore& accounts;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    InboxStore& inbox;
    // The backend's hits merged into a search; none: local results only.
    mail::ServerSearch* serverSearch = nullptr;
    // Drawn above the list toolbar (the search bar) and in place of an empty search result.
    const frame::View* header = nullptr;
    const frame::View* searchEmpty = nullptr;
};

class ThreadListScreen final : public frame::View {
public:
    explicit ThreadListScreen(ThreadListDeps deps);
    ~ThreadListScreen() override;

    // The lists are observed (and kept fresh) only while the window shows them.
    void setMounted(bool mounted);
    void render(frame::Canvas& out) const override;

    // The run's reminders: the two reminder views, the rows' reminder line, the inbox hint and
    // the threads the inbox holds back. Must outlive the screen or be cleared first.
    void setReminders(reminders::ReminderStore* reminders);

    // The current model, recomputed when its inputs changed (tests and benchmarks).
    const ListModel& model() const;
    // The search text the list applies now (after its pause).
    const std::string& appliedSearch() const { return appliedSearch_; }
    const frame::kit::VirtualList& list() const { return list_; }
    // How often the model was computed from scratch rather than patched (tests).
    std::size_t fullRecomputations() const { return fullRecomputations_; }
    bool bulkRunning() const { return bulk_.has_value(); }

    // A bulk run over the selection (ignored while one runs or nothing is selected).
    void runBulk(BulkAction action);

private:
    struct BulkProgress {
        BulkAction action;
        int done = 0;
        int total = 0;
    };

    void followView();
    void followSearch();
    void followSearchLists();
    bool inActiveMailbox(const mail::Thread& thread) const;
    bool keepInSearch(const mail::Thread& thread, const mail::Mail* latest,
                      const mail::SearchMatcher& matcher) const;
    std::unordered_map<std::string, const mail::Mail*>
    latestMailsOf(std::initializer_list<const std::vector<const mail::Thread*>*> lists) const;
    void drawHighlighted(frame::Canvas& out, std::string_view className,
                         std::string_view text) const;
    void drawPreview(frame::Canvas& out, const mail::Thread& thread,
                     const mail::Mail* latest) const;
    void recompute() const;
    bool patchModel(const mail::CacheChange& change) const;
    void drawToolbar(frame::Canvas& out) const;
    void drawBulkBar(frame::Canvas& out) const;
    void drawBundle(frame::Canvas& out) const;
    void drawRow(frame::Canvas& out, const mail::Thread& thread, const mail::Mail* latest) const;
    void drawEmpty(frame::Canvas& out) const;
    void drawReminderEmpty(frame::Canvas& out) const;
    void drawInboxHint(frame::Canvas& out) const;
    void drawScopeTabs(frame::Canvas& out) const;
    bool drawReminderLine(frame::Canvas& out, const mail::Thread& thread) const;
    const reminders::Reminder* rowReminder(const mail::Thread& thread) const;
    std::vector<mail::Account> linkedMailboxes() const;
    std::string reminderScope() const;
    void collectReminderThreads(ListModelInputs& in) const;
    void maybeFetchNextPage() const;
    void clickRow(const frame::Event& event);
    void moveSelection(int step);
    void prefetch(const std::string& threadId);
    void askToSaveSearch();
    core::Task<void> bulkTask(BulkAction action, std::vector<std::string> ids);

    ThreadListDeps d_;
    frame::UiText text_;
    std::unique_ptr<mail::ThreadListObserver> main_;
    // Searched besides the view's own list while a search is active.
    std::unique_ptr<mail::ThreadListObserver> archive_;
    std::unique_ptr<mail::ThreadListObserver> sent_;
    // The search text the list applies: the bar's text once it rested for 350 ms.
    std::string appliedSearch_;
    core::ScopedTimer searchTimer_;
    std::optional<ViewName> viewShown_;
    std::optional<std::string> selectedShown_;
    bool bundleOpen_ = false;
    std::optional<BulkProgress> bulk_;

    // Derived from the cache and the stores; recomputed lazily at the next read after a change.
    mutable bool dirty_ = true;
    mutable std::size_t fullRecomputations_ = 0;
    mutable ListModel model_;
    mutable std::vector<ListEntry> entries_;
    mutable frame::kit::VirtualList list_;
    mutable bool pagingQueued_ = false;
    mutable std::vector<std::string> terms_; // the applied query's words, for highlighting
    mutable std::unordered_set<std::string> serverHitIds_;
    mutable std::unordered_map<std::string, const mail::Mail*> lastMail_; // while searching
    mutable std::unordered_map<std::string, core::Instant> mailAskedAt_;
    mutable reminders::MissingThreadRequests missingThreads_{d_.cache, tasks_};

    reminders::ReminderStore* reminders_ = nullptr;
    core::Subscription reminderFollow_;
    core::Subscription settingsFollow_;

    std::vector<core::Subscription> subscriptions_;
    frame::kit::Command open_;
    frame::kit::Command prefetch_;
    frame::kit::Command next_;
    frame::kit::Command previous_;
    frame::kit::Command selectAll_;
    frame::kit::Command bundleToggle_;
    frame::kit::Command bulkArchive_;
    frame::kit::Command bulkSpam_;
    frame::kit::Command bulkSpamNewsletter_;
    frame::kit::Command bulkTrash_;
    frame::kit::Command bulkCancel_;
    frame::kit::Command hideRead_;
    frame::kit::Command bundleNewsletters_;
    frame::kit::Command chooseMailbox_;
    frame::kit::Command clearFilter_;
    frame::kit::Command saveSearch_;
    frame::kit::Command reminderView_;
    frame::kit::Command reminderScope_;
    core::TaskScope tasks_; // last: the bulk run and posted work stop before anything else goes
};

} // namespace parvel::views
