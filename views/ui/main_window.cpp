/*
 * Builds the signed-in shell from the sidebar, thread list, reading column, search bar and filter
 * builder, and ties it to the stores through subscriptions made in the constructor. The address is
 * read once at start. After that, every ui change rewrites the address query, and back and forward
 * events set the view and thread from the address. The restoring_ flag keeps those two directions
 * from echoing into each other. The inbox, drafts and spam observers exist only while mounted;
 * they feed the sidebar counts and a title that is rebuilt at most once per scheduler turn.
 * Reminder counts are cached until a reminder, cache or account change clears them.
 */
#include "views/ui/main_window.hpp"

#include "reminders/cached_threads.hpp"

#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "views/address_state.hpp"
#include "views/list_model.hpp"

#include <algorithm>

namespace parvel::views {
namespace {

namespace kit = frame::kit;
using frame::dutch;
using frame::kit::Icon;

// Builds a live observer of one folder's thread list. allLinked sets allLinkedMailboxes on the
// query, which is used for the title's all-inboxes list.
std::unique_ptr<mail::ThreadListObserver> observe(mail::ThreadCache& cache, std::string folder,
                                                  bool allLinked = false) {
    mail::ThreadListQuery query;
    query.folder = std::move(folder);
    query.allLinkedMailboxes = allLinked;
    return std::make_unique<mail::ThreadListObserver>(cache, std::move(query));
}

// The title counts the inbox over every linked mailbox. With one linked mailbox that is active,
// it is the active inbox itself, already observed: asking for it twice would double every
// inbox request.
bool titleNeedsAllInboxes(const mail::AccountStore& accounts) {
    // Collects distinct connection ids, so two accounts sharing one connection count once;
    // accounts without a connection id are skipped.
    std::vector<std::string> linked;
    for (const auto& account : accounts.state().accounts)
        if (account.providerConnectionId &&
            std::find(linked.begin(), linked.end(), *account.providerConnectionId) == linked.end())
            linked.push_back(*account.providerConnectionId);
    const auto& active = accounts.activeAccount().providerConnectionId;
    // Example: one linked connection X that is also the active account's gives false, and the
    // plain inbox list serves the title. Two connections, or one that is not the active account's,
    // gives true.
    return !(linked.size() == 1 && active == linked.front());
}

std::vector<const mail::Thread*> threadsOf(const std::unique_ptr<mail::ThreadListObserver>& list) {
    // A list that is not observed, as after unmounting, reads as empty, so counts and the title's
    // unread fall back to zero.
    return list ? list->read().threads : std::vector<const mail::Thread*>{};
}

} // namespace

// Members are built in declaration order, so serverSearch_ and searchBar_ already exist when list_
// receives pointers to them.
MainWindow::MainWindow(MainWindowDeps deps)
    : d_(std::move(deps)), inbox_(d_.storage, d_.engine.scheduler()), serverSearch_(d_.cache),
      searchBar_({d_.engine, d_.ui, d_.accounts, d_.cache, serverSearch_}),
      filterBuilder_(d_.engine, d_.ui),
      list_({d_.engine, d_.cache, d_.actions, d_.accounts, d_.ui, d_.settings, d_.toasts, inbox_,
             &serverSearch_, &searchBar_, &searchBar_.emptyPanel()}),
      sidebar_({d_.engine, d_.ui, d_.settings, d_.accounts, inbox_, [this] { return counts(); },
                d_.logout}),
      undo_(d_.engine, {.name = "mail.undo", .keys = "z", .declineWhen = {"inField"}},
            [this](const frame::Event&) { tasks_.spawn(d_.actions.undoLatest()); }),
      newMail_(d_.engine, {.name = "mail.new", .keys = "c", .declineWhen = {"inField"}},
               [this](const frame::Event&) {
                   d_.ui.setComposerInitial(std::nullopt);
                   d_.ui.openComposer();
               }),
      network_cmd_(d_.engine, {.name = "window.network"},
                   [this](const frame::Event& e) { networkChanged(e.arg != "offline"); }) {
    // Runs before the ui subscription below exists, and under restoring_, so the view and thread
    // it restores are not written straight back to the address.
    readAddressOnce();
    subscriptions_.push_back(d_.ui.subscribe([this](const frame::UiState&) { writeAddress(); }));
    // One callback shared by the cache and settings subscriptions: the cache changes the unread
    // count, and the settings change the unreadBadge flag passed to windowTitle.
    auto title = [this] { updateTitle(); };
    subscriptions_.push_back(d_.cache.subscribe(title));
    subscriptions_.push_back(d_.settings.subscribe(
        [title](const frame::SettingsState&, const frame::SettingsChange&) { title(); }));
    subscriptions_.push_back(inbox_.subscribe([this] { d_.engine.invalidate(); }));
    subscriptions_.push_back(
        d_.accounts.subscribe([this](const mail::AccountsState&) { followTitleList(); }));
    // Back and forward arrive as address events, which carry no command name.
    history_ = d_.engine.handle("", [this](const frame::Event& e) {
        // The handler is registered under the empty name, so other unnamed events reach it too;
        // the kind check ignores them.
        if (e.kind == frame::EventKind::Address)
            followHistory();
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::setMounted(bool mounted) {
    list_.setMounted(mounted);
    // Observers are created only on the first mount; mounting again while they exist keeps them.
    // Unmounting drops all four, including the all-inboxes list, so nothing is observed while
    // hidden.
    if (mounted && !inboxList_) {
        inboxList_ = observe(d_.cache, "inbox");
        draftsList_ = observe(d_.cache, "drafts");
        spamList_ = observe(d_.cache, "spam");
        // Must run after inboxList_ is set, since followTitleList only wants the all-inboxes list
        // while the inbox is observed.
        followTitleList();
    } else if (!mounted) {
        inboxList_.reset();
        draftsList_.reset();
        spamList_.reset();
        allInboxes_.reset();
    }
    // Runs in every case, so after unmounting the title is rebuilt from no list, with zero unread.
    updateTitle();
}

void MainWindow::followTitleList() {
    // Also runs on every accounts change, so linking or switching accounts adds or drops the
    // all-inboxes observer. An existing observer is kept, not rebuilt.
    const bool wanted = inboxList_ && titleNeedsAllInboxes(d_.accounts);
    if (wanted && !allInboxes_)
        allInboxes_ = observe(d_.cache, "inbox", true);
    else if (!wanted)
        allInboxes_.reset();
}

void MainWindow::readAddressOnce() {
    const auto state = readAddressState(d_.engine.address());
    // restoring_ stays true across both setters, so writeAddress, called from the ui subscription,
    // returns early instead of replacing the address being read.
    restoring_ = true;
    if (state.view)
        d_.ui.setActiveView(*state.view);
    if (state.thread)
        d_.ui.selectThread(*state.thread);
    restoring_ = false;
}

void MainWindow::writeAddress() {
    const auto& ui = d_.ui.state();
    // Nothing is written while the AiCosts view is active, so the address keeps whatever it held
    // before.
    if (restoring_ || ui.activeView == frame::ViewName::AiCosts)
        return;
    auto address = d_.engine.address();
    auto query = addressQuery(address, ui.activeView, ui.selectedThreadId);
    // This runs on every ui store change; skipping an unchanged query avoids a setAddress for
    // unrelated changes such as a toast or a toggle.
    if (query == address.query)
        return;
    address.query = std::move(query);
    d_.engine.setAddress(std::move(address), frame::HistoryMode::Replace);
}

void MainWindow::followHistory() {
    const auto target = historyTarget(d_.engine.address(), d_.ui.state().activeView);
    // Both view and thread come from the target and are set under restoring_, so following history
    // does not rewrite the address it just read.
    restoring_ = true;
    d_.ui.setActiveView(target.view);
    d_.ui.selectThread(target.thread);
    restoring_ = false;
}

void MainWindow::updateTitle() {
    if (titleQueued_)
        return;
    // The cache notifies per entry; one title per loop turn is enough.
    titleQueued_ = true;
    // titleQueued_ stays true until the posted callback runs, so a burst of cache notifications
    // queues a single rebuild. title_ holds the last title sent, and setTitle is skipped when
    // nothing changed.
    d_.engine.scheduler().post(tasks_.guard([this] {
        titleQueued_ = false;
        // Prefers the all-inboxes list when followTitleList created it, then the active inbox;
        // with neither, unread is 0.
        const auto& titleList = allInboxes_ ? allInboxes_ : inboxList_;
        const auto unread = titleList ? unreadForTitle(threadsOf(titleList), {}) : 0;
        auto title = windowTitle(unread, d_.settings.state().notifications.unreadBadge);
        if (title != title_) {
            title_ = title;
            d_.engine.setTitle(std::move(title));
        }
    }));
}

SidebarCounts MainWindow::counts() const {
    SidebarCounts counts;
    // The inbox unread and VIP unread counts combine the observed inbox threads with the inbox
    // store's state; drafts and spam are plain list sizes.
    const auto inbox = inboxCounts(threadsOf(inboxList_), inbox_.state());
    counts.inboxUnread = inbox.unread;
    counts.vipUnread = inbox.vipUnread;
    counts.drafts = static_cast<int>(threadsOf(draftsList_).size());
    counts.spam = static_cast<int>(threadsOf(spamList_).size());
    // Reminder counts are only filled in once setReminders has handed over a store.
    if (reminders_) {
        counts.remindersShown = true;
        if (!reminderCounts_) // walking the cache is not for every frame
            reminderCounts_ = reminderCountsNow();
        counts.reminders = *reminderCounts_;
    }
    return counts;
}

// Threads of the linked mailboxes the cache knows; without a linked mailbox, any it knows.
reminders::ReminderCounts MainWindow::reminderCountsNow() const {
    const auto& all = reminders_->reminders();
    const reminders::CachedThreads cached(d_.cache, all);
    // Threads the cache does not hold yet are fetched; the counts follow once they are in.
    for (const auto& r : all)
        if (r.targetType == "thread" && reminders::isActive(r) && !cached.find(r.targetId))
            missingThreads_.request(r.targetId, d_.accounts.activeAccount().id);
    // Gathers the connection ids of the visible, linked accounts for LinkedThreadFilter.
    std::vector<std::string> linked;
    for (const auto& account : d_.accounts.visibleAccounts())
        if (account.isLinked())
            linked.push_back(*account.providerConnectionId);
    // With no visible linked account, every reminder whose thread the cache holds is counted.
    if (linked.empty())
        return reminders_->counts(
            [&](std::string_view threadId) { return cached.find(threadId) != nullptr; });
    return reminders_->counts(reminders::LinkedThreadFilter(cached, std::move(linked)));
}

void MainWindow::setReminders(reminders::ReminderStore* reminders, const frame::View* popover) {
    reminders_ = reminders;
    reminderPopover_ = popover;
    list_.setReminders(reminders);
    // The old subscriptions and cached counts go first, so a swapped or cleared store leaves
    // nothing subscribed to the previous one; null stops here.
    reminderFollow_.clear();
    reminderCounts_.reset();
    if (!reminders_)
        return;
    // Any change to reminders, cached threads or accounts drops the cached counts and asks for a
    // redraw; the next counts() call rebuilds them once.
    const auto stale = [this] {
        reminderCounts_.reset();
        d_.engine.invalidate();
    };
    reminderFollow_.push_back(reminders_->subscribe(stale));
    reminderFollow_.push_back(d_.cache.subscribe(stale));
    reminderFollow_.push_back(
        d_.accounts.subscribe([stale](const mail::AccountsState&) { stale(); }));
}

void MainWindow::networkChanged(bool online) {
    if (!online) {
        // Cancelling keeps a pending Restored timer from setting Quiet while the network is down
        // again.
        networkTimer_.cancel();
        network_ = Network::Offline;
    } else if (network_ == Network::Offline) {
        network_ = Network::Restored;
        networkTimer_ = d_.engine.scheduler().after(kReconnectedNotice, [this] {
            network_ = Network::Quiet;
            d_.engine.invalidate();
        });
    }
    d_.engine.invalidate();
}

void MainWindow::render(frame::Canvas& out) const {
    const auto& view = d_.ui.state().activeView;
    const bool folded = sidebar_.collapsed();
    out.open("div", {{"class", "app-shell"},
                     {"data-sidebar", folded ? "collapsed" : "expanded"},
                     {"data-layout", isListView(view) ? "mail" : "page"}});
    sidebar_.render(out);
    if (isListView(view)) {
        list_.render(out);
        drawReadingColumn(out);
    } else {
        out.open("section", {{"class", "page-column"}});
        kit::emptyState(
            out, {.icon = Icon::Sparkles, .title = dutch("Dit onderdeel komt binnenkort.").text});
        out.close("section");
    }
    undo_.bindKeys(out);
    newMail_.bindKeys(out);
    searchBar_.bindGlobalKeys(out);
    drawNetwork(out);
    filterBuilder_.render(out);
    if (reminderPopover_)
        reminderPopover_->render(out);
    out.close("div");
}

void MainWindow::drawReadingColumn(frame::Canvas& out) const {
    // A handed-over pane replaces the column entirely; without one, an empty labelled section
    // keeps the column in place.
    if (readingPane_) {
        readingPane_->render(out);
        return;
    }
    out.element("section", {{"class", "reading-column"}, {"aria-label", "Leesvenster"}}, "");
}

std::vector<std::string> MainWindow::listedThreadIds() const {
    std::vector<std::string> ids;
    // Reads the list screen's own model, so the order is the order shown.
    for (const auto* thread : list_.model().threads)
        ids.push_back(thread->id);
    return ids;
}

void MainWindow::drawNetwork(frame::Canvas& out) const {
    network_cmd_.bindKeys(out); // no keys; keeps the command's name next to where it is shown
    // Quiet draws nothing; the pill shows only while offline or during the reconnected notice.
    if (network_ == Network::Quiet)
        return;
    const bool offline = network_ == Network::Offline;
    out.open("div", {{"class", offline ? "network-pill offline" : "network-pill restored"},
                     {"role", "status"},
                     {"aria-live", "polite"}});
    kit::icon(out, offline ? Icon::WifiOff : Icon::Wifi, {.size = 14});
    out.text(
        offline
            ? dutch(
                  "Je bent offline — lezen werkt vanuit cache; verzendingen staan in de wachtrij.")
                  .text
            : dutch("Verbinding hersteld.").text);
    out.close("div");
}

} // namespace parvel::views
