#pragma once
// The signed-in main window: the grid of sidebar, thread list and reading column, the offline
// indicator, the window title with the unread count, the key "z" for undo, and the address
// state (read once at start, replaced after every change of view or thread, followed on back
// and forward). The reading column shows the pane the composition root hands over.

#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "mail/server_search.hpp"
#include "reminders/cached_threads.hpp"
#include "views/inbox_store.hpp"
#include "views/ui/filter_builder.hpp"
#include "views/ui/search_bar.hpp"
#include "views/ui/sidebar.hpp"
#include "views/ui/thread_list_screen.hpp"

#include <memory>
#include <optional>

namespace parvel::views {

inline constexpr core::Millis kReconnectedNotice{3500};

struct MainWindowDeps {
    frame::Engine& engine;
    core::KeyValueStore* storage;
    mail::ThreadCache& cache;
    mail::ThreadActions& actions;
    mail::AccountStore& accounts;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    std::function<void()> logout;
};

class MainWindow final : public frame::View {
public:
    explicit MainWindow(MainWindowDeps deps);
    ~MainWindow() override;

    // Shown only to a signed-in user with a mailbox: the lists are observed only then.
    void setMounted(bool mounted);
    void render(frame::Canvas& out) const override;

    InboxStore& inbox() { return inbox_; }
    // The reading column's view; it lives above this folder, so the root builds it. Must
    // outlive the window or be cleared first; null shows the column empty.
    void setReadingPane(const frame::View* pane) { readingPane_ = pane; }
    // The run's reminders (the two views, counts, rows and hint) and the popover that sets one;
    // both live above this folder. Must outlive the window or be cleared first.
    void setReminders(reminders::ReminderStore* reminders, const frame::View* popover);
    // The ids of the threads the list shows, in list order.
    std::vector<std::string> listedThreadIds() const;
    ThreadListScreen& threadList() { return list_; }
    SearchBar& searchBar() { return searchBar_; }

    // What the page reported about the network ("online" or "offline").
    void networkChanged(bool online);

private:
    enum class Network { Quiet, Offline, Restored };

    void readAddressOnce();
    void writeAddress();
    void followHistory();
    void updateTitle();
    void followTitleList();
    SidebarCounts counts() const;
    reminders::ReminderCounts reminderCountsNow() const;
    void drawReadingColumn(frame::Canvas& out) const;
    void drawNetwork(frame::Canvas& out) const;

    MainWindowDeps d_;
    InboxStore inbox_;
    mail::ServerSearch serverSearch_;
    SearchBar searchBar_;
    FilterBuilder filterBuilder_;
    ThreadListScreen list_;
    Sidebar sidebar_;
    const frame::View* readingPane_ = nullptr;
    reminders::ReminderStore* reminders_ = nullptr;
    const frame::View* reminderPopover_ = nullptr;
    mutable std::optional<reminders::ReminderCounts> reminderCounts_; // until the next change
    std::vector<core::Subscription> reminderFollow_;
    mutable reminders::MissingThreadRequests missingThreads_{d_.cache, tasks_};
    std::unique_ptr<mail::ThreadListObserver> inboxList_;
    std::unique_ptr<mail::ThreadListObserver> draftsList_;
    std::unique_ptr<mail::ThreadListObserver> spamList_;
    std::unique_ptr<mail::ThreadListObserver> allInboxes_;
    bool restoring_ = false;
    bool titleQueued_ = false;
    std::string title_;
    Network network_ = Network::Quiet;
    core::ScopedTimer networkTimer_;
    std::vector<core::Subscription> subscriptions_;
    frame::HandlerRegistration history_;
    frame::kit::Command undo_;
    frame::kit::Command newMail_;
    frame::kit::Command network_cmd_;
    core::TaskScope tasks_; // last: posted work and undo stop before anything else goes
};

} // namespace parvel::views
