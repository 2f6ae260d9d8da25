/*
 * Draws the thread list of the active view and keeps it in step with the cache, the UI state, the
 * inbox preferences, the server search and the reminders. The subscriptions made in the
 * constructor only set dirty_ and invalidate the engine; render and model() call recompute, which
 * rebuilds the ListModel, its entries and the virtual list's rows only while dirty_ is set. Cache
 * changes that only take threads away are applied in place by patchModel. The observers main_,
 * archive_ and sent_ come and go with setMounted, followView and followSearchLists. Reads made
 * while drawing never change the cache, so missing mails, missing threads and the next page are
 * asked for in work posted to the scheduler. Bulk actions hold bulk_ for the length of one run and
 * send each selected thread through d_.actions.
 */
#include "views/ui/thread_list_screen.hpp"

#include "core/erase_indices.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "mail/identifiers.hpp"
#include "mail/search_text.hpp"
#include "reminders/cached_threads.hpp"
#include "views/address_state.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace parvel::views {
namespace {

// Where the threads that left sit in one of the model's lists, ascending. Mostly one thread
// leaves, a copy or two at most: a plain search per thread through a list of up to 100,000
// beats asking a set about every row.
template <class Item, class ThreadOf>
std::vector<std::size_t> positionsOf(const std::vector<Item>& items,
                                     const std::vector<const mail::Thread*>& removed,
                                     ThreadOf threadOf) {
    // Positions are gathered per removed thread, so one thread passed twice yields its positions
    // twice until the sort and unique below.
    std::vector<std::size_t> found;
    // The inner search restarts just past each hit, so a thread that sits in the list more than
    // once gives every position: items [a, b, a] with removed [a] gives [0, 2].
    for (const auto* thread : removed)
        for (auto at = std::ranges::find(items, thread, threadOf); at != items.end();
             at = std::ranges::find(std::next(at), items.end(), thread, threadOf))
            found.push_back(static_cast<std::size_t>(at - items.begin()));
    // Sorting then dropping neighbours that are equal leaves each position once: removed [a, a]
    // over [a, b] first gives [0, 0] and ends as [0].
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

namespace kit = frame::kit;
using frame::dutch;
using frame::kit::Icon;

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
// could pass as negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Prefers the sender of the newest mail the cache holds, then the thread's own latestFrom; a
// non-empty name wins over the address, and "—" stands in when neither a participant nor an
// address is there.
std::string senderName(const mail::Thread& thread, const mail::Mail* latest) {
    const mail::Participant* from = latest ? &latest->from : nullptr;
    if (!from && thread.latestFrom)
        from = &*thread.latestFrom;
    if (!from)
        return "—";
    if (from->name && !from->name->empty())
        return *from->name;
    return from->email.empty() ? "—" : from->email;
}

// The body of the loaded newest mail wins when it has text; otherwise the thread's stored snippet
// is used, and an empty string when it has none.
std::string previewOf(const mail::Thread& thread, const mail::Mail* latest) {
    if (latest && !latest->bodyText.empty())
        return snippetText(latest->bodyText);
    return snippetText(thread.latestSnippet.value_or(""));
}

// Both sides are lowered first, so "-----BEGIN PGP" in the body or "[Encrypted]" in the subject
// also counts.
bool looksEncrypted(const mail::Mail& latest) {
    return lower(latest.bodyText).find("-----begin pgp") != std::string::npos ||
           lower(latest.subject).find("[encrypted]") != std::string::npos;
}

// Every view not listed here, the inbox and the Outlook subfolders included, is titled "Inbox";
// the archive is titled "Done".
std::string_view viewTitle(ViewName view) {
    switch (view) {
    case ViewName::Archive:
        return "Done";
    case ViewName::Sent:
        return dutch("Verzonden").text;
    case ViewName::Drafts:
        return dutch("Concepten").text;
    case ViewName::Spam:
        return "Spam";
    case ViewName::Trash:
        return dutch("Prullenbak").text;
    case ViewName::Reminders:
        return dutch("Mijn reminders").text;
    case ViewName::RemindersWaiting:
        return dutch("Wacht op reactie").text;
    default:
        return "Inbox";
    }
}

// How the runner's throttling notice names the action ("Wordt op de achtergrond …").
std::string_view bulkRunnerLabel(BulkAction action) {
    // SpamNewsletter leaves the switch and, like any value no case names, ends at the return
    // below.
    switch (action) {
    case BulkAction::Archive:
        return "archiveren";
    case BulkAction::Trash:
        return "verwijderen";
    case BulkAction::Spam:
        return "als spam markeren";
    case BulkAction::SpamNewsletter:
        break;
    }
    return "afmelden";
}

// The views where the "Reclame" button (labelled "Afmelden" in the spam view) is offered: not in
// trash, sent, drafts or the screens that are not lists.
bool reclameAllowed(ViewName view) {
    return view != ViewName::Trash && view != ViewName::Sent && view != ViewName::Drafts &&
           view != ViewName::Settings && view != ViewName::Agenda && view != ViewName::AskAi;
}

// Also false in the spam view, so there the bar shows no Spam button, only the unsubscribe one.
bool spamAllowed(ViewName view) {
    return reclameAllowed(view) && view != ViewName::Spam;
}

// One thread of a bulk run. A named coroutine with value parameters: a capturing coroutine
// lambda would leave its frame pointing into a closure that may be gone when it resumes.
core::Task<void> bulkStep(mail::ThreadRepository threads, BulkAction action, core::ThreadId id,
                          std::shared_ptr<BulkTally> tally) {
    // The first three actions await their repository call and return without looking at its
    // result; only SpamNewsletter goes on past the switch and reports into the tally.
    switch (action) {
    case BulkAction::Archive: {
        auto archiving = threads.archive(std::move(id));
        co_await std::move(archiving);
        co_return;
    }
    case BulkAction::Trash: {
        auto trashing = threads.trash(std::move(id));
        co_await std::move(trashing);
        co_return;
    }
    case BulkAction::Spam: {
        auto reporting = threads.spam(std::move(id));
        co_await std::move(reporting);
        co_return;
    }
    case BulkAction::SpamNewsletter:
        break;
    }
    auto reporting = threads.spamNewsletter(std::move(id));
    const auto result = co_await std::move(reporting);
    // A successful unsubscribe counts once as unsubscribed; an attempt that did not succeed counts
    // as an attempt; a result with neither adds nothing. The tally is shared by every step of the
    // run.
    if (result.unsubscribeOk)
        ++tally->unsubscribed;
    else if (result.unsubscribeAttempted)
        ++tally->unsubscribeAttempts;
}

} // namespace

// list_ is built from deps.engine, not d_, and the commands from d_.engine; all command handlers
// capture this. The keyed commands (arrow keys and Mod+a) decline while focus is in a field, so
// typing in the search box keeps its own arrows and select-all.
ThreadListScreen::ThreadListScreen(ThreadListDeps deps)
    : d_(deps), text_(deps.settings), list_(deps.engine, {.name = "threads",
                                                          .overscan = kOverscan,
                                                          .className = "thread-list",
                                                          .label = "Threads"}),
      open_(d_.engine, {.name = "threads.open"}, [this](const frame::Event& e) { clickRow(e); }),
      prefetch_(d_.engine, {.name = "threads.prefetch"},
                [this](const frame::Event& e) {
                    // Hover reports its end too ("inside" false): only a rest warms the thread.
                    if (e.field("inside").value_or("true") == "true")
                        prefetch(e.arg);
                }),
      next_(d_.engine, {.name = "threads.next", .keys = "ArrowDown", .declineWhen = {"inField"}},
            [this](const frame::Event&) { moveSelection(1); }),
      previous_(d_.engine,
                {.name = "threads.previous", .keys = "ArrowUp", .declineWhen = {"inField"}},
                [this](const frame::Event&) { moveSelection(-1); }),
      selectAll_(d_.engine,
                 {.name = "mail.select-all", .keys = "Mod+a", .declineWhen = {"inField"}},
                 [this](const frame::Event&) {
                     // model() rebuilds first if dirty_ is set, so the ids selected are those of
                     // the list as it stands now.
                     if (anySelectable(model()))
                         d_.inbox.selectAllThreadIds(allSelectableIds(model()));
                 }),
      bundleToggle_(d_.engine, {.name = "threads.bundle"},
                    [this](const frame::Event&) { bundleOpen_ = !bundleOpen_; }),
      bulkArchive_(d_.engine, {.name = "bulk.archive"},
                   [this](const frame::Event&) { runBulk(BulkAction::Archive); }),
      bulkSpam_(d_.engine, {.name = "bulk.spam"},
                [this](const frame::Event&) { runBulk(BulkAction::Spam); }),
      bulkSpamNewsletter_(d_.engine, {.name = "bulk.spam-newsletter"},
                          [this](const frame::Event&) { runBulk(BulkAction::SpamNewsletter); }),
      bulkTrash_(d_.engine, {.name = "bulk.trash"},
                 [this](const frame::Event&) { runBulk(BulkAction::Trash); }),
      bulkCancel_(d_.engine, {.name = "bulk.cancel"},
                  [this](const frame::Event&) { d_.inbox.clearSelection(); }),
      hideRead_(d_.engine, {.name = "threads.hide-read"},
                [this](const frame::Event&) { d_.inbox.toggleHideRead(); }),
      bundleNewsletters_(d_.engine, {.name = "threads.bundle-newsletters"},
                         [this](const frame::Event&) { d_.inbox.toggleBundleNewsletters(); }),
      chooseMailbox_(d_.engine, {.name = "threads.mailbox"},
                     [this](const frame::Event& e) { d_.accounts.setActiveAccount(e.arg); }),
      clearFilter_(d_.engine, {.name = "threads.clear-filter"},
                   [this](const frame::Event&) {
                       // Each of the two calls changes the UI state, which reaches the UI
                       // subscriber below and so re-runs followView and followSearch.
                       d_.ui.setSearchQuery("");
                       d_.ui.setActiveLabel(std::nullopt);
                   }),
      saveSearch_(d_.engine, {.name = "threads.save-search"},
                  [this](const frame::Event&) { askToSaveSearch(); }),
      reminderView_(d_.engine, {.name = "threads.reminder-view"},
                    [this](const frame::Event& e) {
                        // An argument that does not parse, or names a view that is not a reminder
                        // view, is ignored.
                        if (auto view = frame::parseViewName(e.arg); view && isReminderView(*view))
                            d_.ui.setActiveView(*view);
                    }),
      reminderScope_(d_.engine, {.name = "threads.reminder-scope"}, [this](const frame::Event& e) {
          // Only mailboxScope is set in the patch; the argument is the merged scope or a mailbox's
          // providerConnectionId, as drawScopeTabs writes them.
          frame::ReminderPatch patch;
          patch.mailboxScope = e.arg;
          d_.settings.setReminders(patch);
      }) {
    // Shared by the inbox and server-search subscriptions: any change there means a full rebuild
    // at the next read.
    auto changed = [this] {
        dirty_ = true;
        d_.engine.invalidate();
    };
    // With dirty_ already set a full rebuild is pending anyway, so patching would be wasted work;
    // otherwise patchModel tries the change in place and falls back to a rebuild when it declines.
    subscriptions_.push_back(d_.cache.subscribeToChanges([this](const mail::CacheChange& change) {
        if (dirty_ || !patchModel(change))
            dirty_ = true;
        d_.engine.invalidate();
    }));
    // Selection, hidden-read and bundling preferences all feed computeListModel, so any inbox
    // change rebuilds.
    subscriptions_.push_back(d_.inbox.subscribe(changed));
    subscriptions_.push_back(d_.ui.subscribe([this, changed](const frame::UiState&) {
        dirty_ = true; // before following: the scroll to the selection reads the new model
        followView();
        followSearch();
        changed();
    }));
    // The server search is optional; without it searching only filters what the cache holds.
    if (d_.serverSearch)
        subscriptions_.push_back(d_.serverSearch->subscribe(changed));
    // The hooks let d_.actions clear or trim the bulk selection and mark rows as leaving while it
    // works; no local-draft removal is offered from this screen.
    d_.actions.setHooks({
        .clearBulkSelection = [this] { d_.inbox.clearSelection(); },
        .deselect = [this](const std::string& id) { d_.inbox.removeFromSelection(id); },
        .markRemoving =
            [this](const std::string& id, bool removing) {
                // A row marked as removing gets the thread-row--removing class in drawRow until it
                // is unmarked.
                if (removing)
                    d_.inbox.markRemovingThread(id);
                else
                    d_.inbox.unmarkRemovingThread(id);
            },
        .removeLocalDraft = {},
    });
}

// The hooks capture this, so they are emptied before the screen goes away.
ThreadListScreen::~ThreadListScreen() {
    d_.actions.setHooks({});
}

// Mounting creates the main observer with an empty query and forgets viewShown_, so followView
// sets the current view's query even when the view itself did not change. Unmounting drops main_,
// after which followSearchLists drops the search lists too, as searching needs main_. Either way
// the next read rebuilds; nothing is invalidated here.
void ThreadListScreen::setMounted(bool mounted) {
    if (mounted && !main_) {
        main_ = std::make_unique<mail::ThreadListObserver>(d_.cache, mail::ThreadListQuery{});
        viewShown_.reset();
        followView();
    } else if (!mounted) {
        main_.reset();
    }
    followSearchLists();
    dirty_ = true;
}

void ThreadListScreen::followView() {
    const auto& ui = d_.ui.state();
    // A new query is set only for list views; switching to a screen that is not a list keeps the
    // last list's query and viewShown_.
    if (main_ && ui.activeView != viewShown_ && isListView(ui.activeView)) {
        viewShown_ = ui.activeView;
        mail::ThreadListQuery query;
        // The folder comes from the view, with the Outlook browse folder for views that list one.
        query.folder = folderOfView(ui.activeView, ui.outlookBrowseListFolder);
        // Reminder views list threads across every linked mailbox rather than the active one.
        query.allLinkedMailboxes = isReminderView(ui.activeView);
        if (ui.activeView == ViewName::OutlookInboxSubfolders)
            query.outlookSubfolderId = ui.outlookInboxSubfolderId;
        main_->setQuery(std::move(query));
        // A new view starts at the top with the bundle closed and no bulk selection carried over
        // from the previous list.
        list_.scrollTo(0);
        bundleOpen_ = false;
        d_.inbox.clearSelection();
    }
    // A cleared selection is only recorded; a new one rebuilds at once (the UI subscriber set
    // dirty_ first) so the search below runs over the entries of the new model.
    if (ui.selectedThreadId != selectedShown_) {
        selectedShown_ = ui.selectedThreadId;
        if (!selectedShown_)
            return;
        recompute();
        // Header entries have no thread and are skipped; the index found is the entry's index in
        // the virtual list.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].thread && entries_[i].thread->id == *selectedShown_) {
                list_.scrollIntoView(i);
                break;
            }
    }
}

void ThreadListScreen::followSearch() {
    // Whitespace around the typed text does not count as a change of search.
    const std::string typed(core::trimmed(d_.ui.state().searchQuery));
    // Typing back to the text already applied cancels any pending apply, so an earlier keystroke's
    // timer does not rebuild for nothing.
    if (typed == appliedSearch_) {
        searchTimer_.cancel();
        followSearchLists();
        return;
    }
    // Every key would otherwise filter 100,000 threads and ask the server again.
    searchTimer_ = d_.cache.scheduler().after(kSearchApplyDelay, [this, typed] {
        appliedSearch_ = typed;
        dirty_ = true;
        followSearchLists();
        d_.engine.invalidate();
    });
    // The label can change without the text changing, and effectiveQuery depends on both, so the
    // search lists are brought in line on every call.
    followSearchLists();
}

void ThreadListScreen::followSearchLists() {
    const auto& ui = d_.ui.state();
    // A search runs only with the main list mounted, in a list view that is not a reminder view,
    // and with a non-empty query from the applied text and the active label.
    const bool searching = main_ && isListView(ui.activeView) && !isReminderView(ui.activeView) &&
                           !effectiveQuery(appliedSearch_, ui.activeLabel).empty();
    if (!searching) {
        // Leaving a search drops the archive and sent observers and forgets when each mail was
        // asked for, so a later search asks again.
        archive_.reset();
        sent_.reset();
        mailAskedAt_.clear();
        return;
    }
    // Each search observer is created once and then kept while the search lasts, whatever the
    // query becomes.
    auto observe = [this](std::unique_ptr<mail::ThreadListObserver>& list, const char* folder) {
        if (list)
            return;
        mail::ThreadListQuery query;
        query.folder = folder;
        list = std::make_unique<mail::ThreadListObserver>(d_.cache, std::move(query));
    };
    observe(archive_, "archive");
    observe(sent_, "sent");
}

// True with at most one account, for the "acc-default" account, for local drafts and while the
// active account is not linked; otherwise the thread's accountId must be the active account's
// providerConnectionId. Used to keep server hits to the mailbox shown.
bool ThreadListScreen::inActiveMailbox(const mail::Thread& thread) const {
    const auto& accounts = d_.accounts.state().accounts;
    const auto& active = d_.accounts.activeAccount();
    return accounts.size() <= 1 || thread.accountId == "acc-default" ||
           thread.id.starts_with(mail::kLocalDraftThreadPrefix) || !active.isLinked() ||
           thread.accountId == *active.providerConnectionId;
}

// Server hits and local matches stay. With words to look for, a thread must show where they
// are: its own snippet, else the one the server found (in an attachment, say).
bool ThreadListScreen::keepInSearch(const mail::Thread& thread, const mail::Mail* latest,
                                    const mail::SearchMatcher& matcher) const {
    // A thread is kept when the server returned it or the local matcher accepts it against its
    // newest mail; failing both, it is dropped at once.
    if (!serverHitIds_.contains(thread.id) && !matcher.matches(thread, latest))
        return false;
    // With no words (only operators, say) any match stays; a snippet found in the thread or its
    // loaded mail is enough.
    if (terms_.empty() || mail::searchSnippetOf(thread, latest, terms_))
        return true;
    if (!thread.searchSnippet)
        return false;
    // Both the server's snippet and each term go through the same folding, so the comparison
    // ignores whatever foldedForSearch evens out.
    const auto snippet = mail::foldedForSearch(*thread.searchSnippet);
    return std::any_of(terms_.begin(), terms_.end(), [&](const std::string& term) {
        return snippet.find(mail::foldedForSearch(term)) != std::string::npos;
    });
}

// While searching, each thread's newest mail is matched and cut into a snippet: the ones the
// cache holds are used, the missing ones are asked for after this read (reading happens while
// drawing, which must not change the cache). Each mail is asked for at most once per freshness
// time, so a mail whose fetch fails is not asked for at every change of the cache.
std::unordered_map<std::string, const mail::Mail*> ThreadListScreen::latestMailsOf(
    std::initializer_list<const std::vector<const mail::Thread*>*> lists) const {
    // Keyed by thread id: a thread that sits in more than one list is looked up once, and only its
    // last mail id is used.
    std::unordered_map<std::string, const mail::Mail*> latest;
    std::vector<mail::QueryKey> missing;
    const auto now = d_.cache.scheduler().now();
    for (const auto* list : lists)
        for (const auto* thread : *list) {
            if (thread->mailIds.empty() || latest.contains(thread->id))
                continue;
            auto key = mail::mailKey(thread->mailIds.back());
            const auto* e = d_.cache.entry(key);
            // Data the cache holds is used even when stale; only an entry holding a Mail counts.
            if (e && e->data)
                if (const auto* mail = std::get_if<mail::Mail>(&*e->data))
                    latest.emplace(thread->id, mail);
            // A mail already on its way, or fresh, is not asked for again.
            if ((e && e->fetching) || d_.cache.isFresh(key))
                continue;
            const auto asked = mailAskedAt_.find(thread->mailIds.back());
            // Per mail id, not per thread: with a freshness time of 60 seconds, a mail asked for
            // at t = 10 is not asked for again before t = 70, whether or not that fetch worked.
            if (asked != mailAskedAt_.end() && now - asked->second < mail::freshnessOf(key))
                continue;
            mailAskedAt_[thread->mailIds.back()] = now;
            missing.push_back(std::move(key));
        }
    // The gathered keys move into the posted work, which runs ensureFresh for each after this read
    // has finished.
    if (!missing.empty())
        d_.cache.scheduler().post(tasks_.guard([this, missing = std::move(missing)] {
            for (const auto& key : missing)
                d_.cache.ensureFresh(key);
        }));
    return latest;
}

// Calling again replaces both subscriptions; a null store ends the reminder one but keeps
// following settings. The final changed() rebuilds with the new store at once.
void ThreadListScreen::setReminders(reminders::ReminderStore* reminders) {
    reminders_ = reminders;
    auto changed = [this] {
        dirty_ = true;
        d_.engine.invalidate();
    };
    reminderFollow_ = reminders_ ? reminders_->subscribe(changed) : core::Subscription{};
    settingsFollow_ = d_.settings.subscribe(
        [changed](const frame::SettingsState&, const frame::SettingsChange&) { changed(); });
    changed();
}

// Copies of the visible accounts that are linked, in the order visibleAccounts gives.
std::vector<mail::Account> ThreadListScreen::linkedMailboxes() const {
    std::vector<mail::Account> linked;
    for (const auto& account : d_.accounts.visibleAccounts())
        if (account.isLinked())
            linked.push_back(account);
    return linked;
}

// reminderMailboxScope turns the stored scope and the linked ids into the scope in force, which
// the code below compares with kMergedScope or with a thread's accountId.
std::string ThreadListScreen::reminderScope() const {
    std::vector<std::string> ids;
    for (const auto& account : linkedMailboxes())
        ids.push_back(*account.providerConnectionId);
    return reminders::reminderMailboxScope(ids, d_.settings.state().reminders.mailboxScope);
}

// The threads of the view's reminders: from whatever the cache holds, else asked for one by one
// after this read (reading happens while drawing, which must not change the cache), each at most
// once per freshness time. Only threads of the linked mailboxes are shown, when there are any.
void ThreadListScreen::collectReminderThreads(ListModelInputs& in) const {
    // The view's name is parsed as a reminder view; without a store or a match nothing is
    // collected and the list stays empty.
    const auto view = reminders::parseReminderView(frame::viewNameText(in.view));
    if (!reminders_ || !view)
        return;
    const auto& all = reminders_->reminders();
    const reminders::CachedThreads cached(d_.cache, all);
    const auto linked = linkedMailboxes();
    const auto scope = reminderScope();
    // With no linked mailboxes every thread passes; otherwise a thread must belong to one of them.
    const auto isLinked = [&](const mail::Thread& t) {
        return linked.empty() ||
               std::any_of(linked.begin(), linked.end(), [&](const mail::Account& a) {
                   return *a.providerConnectionId == t.accountId;
               });
    };
    const auto now = d_.cache.scheduler().now();
    for (const auto& id : reminders_->threadIds(*view)) {
        // Threads outside the scope are skipped before the cache is even asked.
        if (!reminders::threadInScope(id, scope))
            continue;
        // A cached thread shows when it is linked and the scope is merged or is its own mailbox.
        // An uncached one is requested under the active account; the list reports pending only
        // when missingThreads_ accepted the request.
        if (const auto* thread = cached.find(id)) {
            if (isLinked(*thread) &&
                (scope == reminders::kMergedScope || thread->accountId == scope))
                in.reminderThreads.push_back(thread);
        } else if (missingThreads_.request(id, d_.accounts.activeAccount().id)) {
            in.reminderThreadsPending = true;
        }
    }
    // The order is applied later by computeListModel. The view and the time are captured by value;
    // the pins are read from the inbox state at the moment of ordering.
    in.orderReminderThreads = [this, view, now](std::vector<const mail::Thread*>& threads) {
        const auto& prefs = d_.inbox.state();
        threads = reminders::orderReminderThreads(
            std::move(threads), reminders_->reminders(),
            {.view = *view,
             .sortByUrgency = d_.settings.state().reminders.waitingSortByUrgency,
             .now = now,
             .pinned = [&prefs](const mail::Thread& t) { return prefs.isPinned(t.id); }});
    };
    // Mailbox headers come only in the merged scope with more than one linked mailbox; each is
    // keyed "header:" plus the mailbox's id.
    if (scope == reminders::kMergedScope && linked.size() > 1)
        for (const auto& account : linked)
            in.mailboxHeaders.push_back({*account.providerConnectionId,
                                         mail::accountShortLabel(account),
                                         "header:" + *account.providerConnectionId});
}

// The const accessor rebuilds when dirty_ is set, so callers never see a stale model.
const ListModel& ThreadListScreen::model() const {
    recompute();
    return model_;
}

// An archive takes one thread out of a list of up to 100,000: the model, its entries and the
// virtual list lose just that row (the filters and the order of the others are per thread, so
// they stay right), and a read mark changes nothing the model holds unless unread mail is all
// that shows. A search, with its groups and matches, is recomputed as a whole.
bool ThreadListScreen::patchModel(const mail::CacheChange& change) const {
    using Kind = mail::CacheChange::Kind;
    // Returning false makes the caller mark the model dirty. An unspecified change or an active
    // search always takes the full rebuild.
    if (change.kind == Kind::Any || model_.searchActive)
        return false;
    // Thread updates take nothing away, so there is nothing to patch; only an inbox that hides
    // read mail declines, because a read mark can then drop a row.
    if (change.kind == Kind::ThreadsUpdated)
        return !(d_.ui.state().activeView == ViewName::Inbox && d_.inbox.state().hideRead);
    // Headers (mailboxes of a merged view) carry counts and sit between the rows: built anew.
    if (entries_.size() != model_.threads.size())
        return false;
    // Rows are found before anything is erased, so they are positions in the model as it stood.
    const auto rows = positionsOf(model_.threads, change.threads, std::identity{});
    // The pre-filtered list and the bundle lose the threads even when the visible list does not
    // hold them: a thread can sit only in the bundle.
    core::eraseIndices(model_.preFiltered,
                       positionsOf(model_.preFiltered, change.threads, std::identity{}));
    core::eraseIndices(
        model_.bundledNewsletters,
        positionsOf(model_.bundledNewsletters, change.threads, &BundledNewsletter::thread));
    if (rows.empty())
        return true;
    // One entry per thread, in the model's order: the same rows leave both.
    core::eraseIndices(model_.threads, rows);
    // The size check above makes entries_ and model_.threads line up one to one, so the same
    // indices are valid for both and for the virtual list.
    core::eraseIndices(entries_, rows);
    list_.eraseEntries(rows);
    return true;
}

// dirty_ is cleared before the work; fullRecomputations_ counts the full rebuilds, telling them
// apart from patched changes.
void ThreadListScreen::recompute() const {
    if (!dirty_)
        return;
    dirty_ = false;
    ++fullRecomputations_;
    ListModelInputs in;
    const auto& ui = d_.ui.state();
    in.view = ui.activeView;
    in.searchText = appliedSearch_;
    in.activeLabel = ui.activeLabel;
    in.refine = {ui.searchRefine.unread, ui.searchRefine.attachment, ui.searchRefine.recent,
                 ui.searchRefine.personal};
    in.inbox = &d_.inbox.state();
    in.now = d_.cache.scheduler().now();
    if (main_) {
        auto view = main_->read();
        in.main = std::move(view.threads);
        // Pending only while nothing has come yet, so a list being refetched keeps showing its
        // previous threads.
        in.mainPending = view.status == mail::QueryStatus::Pending && in.main.empty();
        in.mainHasNextPage = view.hasNextPage;
        in.mainFetchingNext = view.fetchingNextPage;
        in.mainFetching = view.fetching;
    } else {
        // Without a mounted observer the list counts as still loading.
        in.mainPending = true;
    }
    // Threads held until a reminder are kept apart only outside the reminder views.
    if (reminders_ && !isReminderView(ui.activeView))
        in.heldByReminder = reminders_->threadsAwayUntilReminder();
    if (isReminderView(ui.activeView)) {
        in.mainPending = false; // the view is its reminders' threads, not the inbox list
        collectReminderThreads(in);
    }
    const auto query = effectiveQuery(appliedSearch_, ui.activeLabel);
    std::optional<mail::SearchMatcher> matcher;
    serverHitIds_.clear();
    terms_.clear();
    // The search lists, server hits and matcher are read only for a non-empty query outside
    // reminder views; serverHitIds_ and terms_ are emptied first so a finished search leaves
    // neither behind.
    if (!query.empty() && !isReminderView(ui.activeView)) {
        in.archive = archive_ ? archive_->read().threads : std::vector<const mail::Thread*>{};
        in.sent = sent_ ? sent_->read().threads : std::vector<const mail::Thread*>{};
        if (d_.serverSearch)
            for (const auto* hit : d_.serverSearch->read(appliedSearch_).hits)
                if (inActiveMailbox(*hit)) {
                    in.serverHits.push_back(hit);
                    serverHitIds_.insert(hit->id);
                }
        // The newest mails of all four lists feed both the matcher and the previews that drawRow
        // draws.
        in.lastMailByThread = latestMailsOf({&in.main, &in.archive, &in.sent, &in.serverHits});
        terms_ = mail::searchTerms(query);
        matcher.emplace(mail::parseSearchQuery(query), in.now);
        // The filter captures the local matcher and inputs by reference, so it is good only within
        // this call.
        in.searchMatches = [this, &matcher, &in](const mail::Thread& thread) {
            const auto it = in.lastMailByThread.find(thread.id);
            return keepInSearch(thread, it == in.lastMailByThread.end() ? nullptr : it->second,
                                *matcher);
        };
    }
    model_ = computeListModel(in);
    // Both callbacks refer to this call's locals and are dropped once the model is built.
    in.searchMatches = {};
    in.orderReminderThreads = {};
    // The newest mails are kept for the rows drawn until the next rebuild.
    lastMail_ = std::move(in.lastMailByThread);
    entries_ = listEntries(model_, in.now);
    std::vector<frame::kit::VirtualEntryRef> virtualEntries;
    virtualEntries.reserve(entries_.size());
    // A thread entry gets a row's height, a header entry the smaller header height.
    for (const auto& entry : entries_)
        virtualEntries.push_back({entry.key, entry.thread ? kRowHeight : kHeaderHeight});
    list_.setEntryViews(virtualEntries);
}

// The model is brought up to date before any attribute reads it.
void ThreadListScreen::render(frame::Canvas& out) const {
    recompute();
    const auto& view = d_.ui.state().activeView;
    // Whether more of the list can come: the page (and a test) can tell "still paging" from
    // "that was all" without watching the clock.
    const char* paging = model_.mainFolderFetchingNext  ? "loading"
                         : model_.mainFolderHasNextPage ? "more"
                                                        : "end";
    // What the list searched for and where the server's part stands: a page (and a test) can
    // tell a finished search from one still on its way.
    std::string server = "off";
    if (model_.searchActive && d_.serverSearch) {
        const auto state = d_.serverSearch->read(appliedSearch_);
        // A search never sent reads "off"; one on its way "loading"; a finished one "done" without
        // an error and "failed" with one.
        server = !state.asked          ? "off"
                 : state.fetching      ? "loading"
                 : state.error.empty() ? "done"
                                       : "failed";
    }
    out.open("section", {{"class", "list-column"},
                         {"aria-label", viewTitle(view)},
                         {"aria-busy", model_.mainFolderFetchingNext ? "true" : "false"},
                         {"data-paging", paging},
                         // Whether the list on screen is the one asked for and as the server
                         // last gave it: after a change of mailbox the previous list shows
                         // until then.
                         {"data-fetching", model_.mainFolderFetching ? "true" : "false"},
                         {"data-search", appliedSearch_},
                         {"data-server-search", server}});
    if (d_.header)
        d_.header->render(out);
    drawToolbar(out);
    // The scope tabs belong to reminder views; the reminder hint only to the inbox while no search
    // runs.
    if (isReminderView(view))
        drawScopeTabs(out);
    else if (view == ViewName::Inbox && !model_.searchActive)
        drawInboxHint(out);
    // A list holding only bundled newsletters is not empty: the bundle is drawn and the empty
    // state is not.
    const bool empty = model_.threads.empty() && model_.bundledNewsletters.empty();
    if (!model_.bundledNewsletters.empty())
        drawBundle(out);
    if (empty) {
        drawEmpty(out);
    } else {
        // The arrow keys are bound only while there are rows to move between.
        next_.bindKeys(out);
        previous_.bindKeys(out);
        list_.render(out, [&](frame::Canvas& canvas, std::size_t i) {
            const auto& entry = entries_[i];
            // An entry without a thread is a mailbox header: its label, a dot in each account's
            // colour whose providerConnectionId matches, and its count.
            if (!entry.thread) {
                canvas.open("div", {{"class", "thread-group"}, {"role", "presentation"}});
                canvas.open("span", {{"class", "thread-group-label"}});
                if (!entry.mailbox.empty())
                    for (const auto& account : d_.accounts.state().accounts)
                        if (account.providerConnectionId == entry.mailbox)
                            canvas.element("span",
                                           {{"class", "mailbox-dot"},
                                            {"style", "background:" + account.color}},
                                           "");
                canvas.text(entry.label);
                canvas.close("span");
                canvas.element("span", {{"class", "thread-group-count"}},
                               std::to_string(entry.count));
                canvas.close("div");
                return;
            }
            const auto latest = lastMail_.find(entry.thread->id);
            drawRow(canvas, *entry.thread, latest == lastMail_.end() ? nullptr : latest->second);
        });
        // Checked after the rows are drawn, so the virtual list's window describes what is on
        // screen.
        maybeFetchNextPage();
    }
    // Mod+a is bound only when at least one row can be selected.
    if (anySelectable(model_))
        selectAll_.bindKeys(out);
    out.close("section");
}

void ThreadListScreen::maybeFetchNextPage() const {
    const auto window = list_.window();
    // window.last is one past the last entry shown, so 0 means nothing is shown. While a request
    // is queued, later renders post nothing more.
    if (pagingQueued_ || window.last == 0 ||
        !shouldFetchNextPage(model_, entries_.size(), window.last - 1))
        return;
    // Drawing must not change what it draws: the page is asked for right after this render.
    pagingQueued_ = true;
    // The flag is cleared when the work runs, so the next render may ask again; a page is fetched
    // only if the list is still mounted.
    d_.cache.scheduler().post(tasks_.guard([this] {
        pagingQueued_ = false;
        if (main_)
            main_->fetchNextPage();
    }));
}

void ThreadListScreen::drawToolbar(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    out.open("div", {{"class", "list-toolbar"}, {"role", "toolbar"}, {"aria-label", "Lijst"}});
    // A bulk selection replaces the heading and controls with the bulk bar.
    if (!d_.inbox.state().selectedThreadIds.empty()) {
        drawBulkBar(out);
        out.close("div");
        return;
    }
    out.open("div", {{"class", "list-heading"}});
    out.element("h2", {{"class", "list-title"}}, viewTitle(ui.activeView));
    out.close("div");

    const auto accounts = d_.accounts.visibleAccounts();
    // Mailbox pills need more than one visible account and are left out of reminder views, where
    // the scope tabs take their place.
    const bool pills = accounts.size() > 1 && !isReminderView(ui.activeView);
    const bool toggles =
        ui.activeView == ViewName::Inbox || ui.activeView == ViewName::OutlookInboxSubfolders;
    // Uses the query as typed, not the applied one, so the clear button shows during the delay
    // before a search is applied.
    const bool filtered = !ui.searchQuery.empty() || ui.activeLabel.has_value();
    // With none of the three the toolbar holds the heading only.
    if (!pills && !toggles && !filtered) {
        out.close("div");
        return;
    }
    out.open("div", {{"class", "list-controls"}});
    if (pills) {
        out.open(
            "div",
            {{"class", "mailbox-pills"}, {"role", "group"}, {"aria-label", "Mailbox wisselen"}});
        const auto& active = d_.accounts.activeAccount().id;
        for (const auto& account : accounts) {
            const bool on = account.id == active;
            out.open("button", {{"type", "button"},
                                {"class", on ? "mailbox-pill active" : "mailbox-pill"},
                                chooseMailbox_.attribute(),
                                {"data-arg", account.id},
                                {"title", account.email},
                                {"aria-pressed", on ? "true" : "false"}});
            out.element("span",
                        {{"class", "mailbox-dot"}, {"style", "background:" + account.color}}, "");
            out.text(accountShortLabel(account.email, account.displayName));
            out.close("button");
        }
        out.close("div");
    }
    if (toggles) {
        const bool hideRead = d_.inbox.state().hideRead;
        // The label and tooltip swap with the state: hiding read mail shows "Alleen ongelezen" and
        // offers to show everything again.
        kit::button(out, {.label = hideRead ? "Alleen ongelezen" : "Alles tonen",
                          .command = &hideRead_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = hideRead ? Icon::MailOpen : Icon::Mail,
                          .tooltip = hideRead ? "Toon alle mails" : "Verberg gelezen",
                          .className = hideRead ? "list-toggle on" : "list-toggle"});
        const bool bundle = d_.inbox.state().bundleNewsletters;
        kit::button(out, {.label = "Bundel nieuwsbrieven",
                          .command = &bundleNewsletters_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::Layers,
                          .tooltip = "Groepeer nieuwsbrieven & automated mail",
                          .className = bundle ? "list-toggle on" : "list-toggle"});
    }
    // Saving is offered only where the toggles are, and only while a search or label is set.
    if (toggles && filtered)
        kit::button(out, {.label = "Bewaar zoekopdracht",
                          .command = &saveSearch_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::Save,
                          .tooltip = "Sla zoekopdracht op als split",
                          .className = "list-toggle"});
    if (filtered)
        kit::button(out, {.label = "Wis filter",
                          .command = &clearFilter_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::X,
                          .className = "list-clear-filter"});
    out.close("div");
    out.close("div");
}

void ThreadListScreen::drawBulkBar(frame::Canvas& out) const {
    const auto& view = d_.ui.state().activeView;
    const bool running = bulk_.has_value();
    out.open("div", {{"class", "bulk-bar"}, {"aria-live", "polite"}});
    std::string status;
    // While running: the action's label and its progress, as in "…… 3/10"; otherwise the size of
    // the selection.
    if (running)
        status = std::string(bulkLabel(bulk_->action)) + "… " + std::to_string(bulk_->done) + "/" +
                 std::to_string(bulk_->total);
    else
        status = std::to_string(d_.inbox.state().selectedThreadIds.size()) + " geselecteerd";
    out.element("span", {{"class", "bulk-count"}, {"role", "status"}}, status);
    // With done 3 of total 10 the bar reads 0.3; a total of 0 reads 0 rather than dividing by
    // zero.
    if (running)
        kit::progress(out, {.value = bulk_->total ? double(bulk_->done) / bulk_->total : 0.0,
                            .label = status,
                            .className = "bulk-progress"});
    // Cancel clears the selection and is disabled while a run is on, as are all action buttons.
    out.element(
        "button",
        {{"type", "button"},
         {"class", "bulk-cancel"},
         bulkCancel_.attribute(),
         running ? core::HtmlAttribute("disabled", "") : core::HtmlAttribute("disabled", nullptr)},
        "Annuleer");
    out.open("div", {{"class", "bulk-actions"}});
    kit::button(out, {.label = "Archiveer",
                      .command = &bulkArchive_,
                      .icon = Icon::Archive,
                      .disabled = running,
                      .tooltip = "E voor allemaal"});
    // The set of buttons follows the view: Spam where spamAllowed holds, the unsubscribe button
    // where reclameAllowed holds.
    if (spamAllowed(view))
        kit::button(out, {.label = "Spam",
                          .command = &bulkSpam_,
                          .icon = Icon::CircleSlash,
                          .disabled = running,
                          .tooltip = "Markeer als spam bij provider"});
    if (reclameAllowed(view)) {
        const bool inSpam = view == ViewName::Spam;
        kit::button(out,
                    {.label = inSpam ? "Afmelden" : "Reclame",
                     .command = &bulkSpamNewsletter_,
                     .disabled = running,
                     .tooltip = inSpam ? "Afmelden via List-Unsubscribe (one-click waar mogelijk)"
                                       : "Spam + List-Unsubscribe"});
    }
    kit::button(out, {.label = "Verwijder",
                      .command = &bulkTrash_,
                      .icon = Icon::Trash2,
                      .disabled = running,
                      .className = "bulk-trash"});
    out.close("div");
    out.close("div");
}

void ThreadListScreen::drawBundle(frame::Canvas& out) const {
    const auto count = model_.bundledNewsletters.size();
    // The bundle is drawn outside the virtual list, and its rows only while open.
    out.open("div", {{"class", bundleOpen_ ? "bundle-box open" : "bundle-box"}});
    out.open("button", {{"type", "button"},
                        {"class", "bundle-header"},
                        bundleToggle_.attribute(),
                        {"title", bundleOpen_ ? "Bundel inklappen" : "Bundel uitklappen"},
                        {"aria-expanded", bundleOpen_ ? "true" : "false"}});
    kit::icon(out, Icon::Layers, {.size = 15});
    out.element("span", {{"class", "bundle-title"}}, "Nieuwsbrieven & automated");
    out.element("span", {{"class", "bundle-count"}}, std::to_string(count));
    out.element("span", {{"class", "bundle-chevron"}, {"aria-hidden", "true"}},
                bundleOpen_ ? "▾" : "▸");
    out.close("button");
    if (bundleOpen_) {
        out.open("div",
                 {{"class", "bundle-rows"}, {"role", "listbox"}, {"aria-label", "Nieuwsbrieven"}});
        // Bundled rows use the mail the model paired with each thread, not lastMail_.
        for (const auto& bundled : model_.bundledNewsletters)
            drawRow(out, *bundled.thread, bundled.mail);
        out.close("div");
    }
    out.close("div");
}

void ThreadListScreen::drawRow(frame::Canvas& out, const mail::Thread& thread,
                               const mail::Mail* latest) const {
    const auto& ui = d_.ui.state();
    const auto& prefs = d_.inbox.state();
    const auto status = statusOf(thread, latest);
    // Unread styling never shows in sent or drafts, whatever the status says.
    const bool unread = status == mail::MailStatus::Unread && ui.activeView != ViewName::Sent &&
                        ui.activeView != ViewName::Drafts;
    const bool selected = ui.selectedThreadId == thread.id;
    const bool bulkSelected = prefs.isSelected(thread.id);
    // Local drafts are the only rows that cannot be dragged.
    const bool localDraft = thread.id.starts_with(mail::kLocalDraftThreadPrefix);
    const auto name = senderName(thread, latest);
    const std::string subject = thread.subject.empty() ? "(geen onderwerp)" : thread.subject;

    std::string cls = "thread-row";
    if (selected)
        cls += " selected";
    if (bulkSelected)
        cls += " bulk-selected";
    if (prefs.isRemoving(thread.id))
        cls += " thread-row--removing";
    const auto* reminder = rowReminder(thread);
    if (reminder)
        cls += " reminder";
    if (unread)
        cls += " unread";
    if (!localDraft)
        cls += " thread-row--draggable";

    // Space on a row runs the open command; hover after the delay and focus both run prefetch.
    // aria-selected is true for the open thread and for bulk-selected ones.
    out.open("a", {{"class", cls},
                   {"href", threadWindowUrl(d_.engine.address().path, ui.activeView, thread.id)},
                   {"role", "option"},
                   {"aria-selected", selected || bulkSelected ? "true" : "false"},
                   {"aria-label", name + ": " + subject},
                   open_.attribute(),
                   {"data-arg", thread.id},
                   {"data-keys", "Space:" + open_.name()},
                   {"data-hover-cmd", prefetch_.name()},
                   {"data-hover-delay", kRowPrefetchDelayMs},
                   {"data-focus-cmd", prefetch_.name()}});
    // Both are always there and the row's classes choose: the page's morph then only ever
    // changes classes here, never swaps one element for another.
    out.open("span", {{"class", "thread-row-status"}, {"aria-hidden", "true"}});
    out.element("span",
                {{"class", std::string("thread-row-dot") + (reminder ? " reminder" : "") +
                               (unread ? " unread" : "")}},
                "");
    kit::icon(out, Icon::Check, {.size = 12, .className = "thread-row-check", .strokeWidth = 3});
    out.close("span");

    out.open("span", {{"class", "thread-row-body"}});
    out.open("span", {{"class", "thread-row-top"}});
    out.open("span", {{"class", "thread-row-name"}});
    if (prefs.isPinned(thread.id))
        kit::icon(out, Icon::Pin,
                  {.size = 12, .className = "thread-row-pin", .label = "Vastgezet"});
    // The lock shows only with PGP turned on in the privacy settings and a loaded newest mail that
    // looks encrypted.
    if (d_.settings.state().privacy.pgpEncryption && latest && looksEncrypted(*latest))
        kit::icon(out, Icon::Lock,
                  {.size = 12, .className = "thread-row-lock", .label = "Versleuteld"});
    drawHighlighted(out, "thread-row-sender", name);
    // The mail count shows only for threads of more than one mail.
    if (thread.mailIds.size() > 1)
        out.element("span", {{"class", "thread-row-count"}},
                    " (" + std::to_string(thread.mailIds.size()) + ")");
    out.close("span");
    out.open("span", {{"class", "thread-row-meta"}});
    if (thread.userActionType) {
        const bool replied = *thread.userActionType == mail::UserActionType::Replied;
        out.open("span", {{"class", "thread-row-marker"},
                          {"title", replied ? "Je hebt op deze thread geantwoord"
                                            : "Je hebt deze thread doorgestuurd"}});
        kit::icon(out, replied ? Icon::Reply : Icon::Forward,
                  {.size = 12, .label = replied ? "Beantwoord" : "Doorgestuurd"});
        out.close("span");
    }
    if (thread.hasAttachments) {
        out.open("span", {{"class", "thread-row-clip"}, {"title", "Heeft bijlage(n)"}});
        kit::icon(out, Icon::Paperclip, {.size = 12});
        out.close("span");
    }
    out.element("time", {{"class", "thread-row-time"}, {"datetime", thread.lastActiveAt}},
                relativeTime(thread.lastActiveAt, d_.cache.scheduler().now()));
    out.close("span");
    out.close("span");
    out.open("span", {{"class", "thread-row-subject-line"}});
    drawHighlighted(out, "thread-row-subject", subject);
    // The hit count shows only during a search and only when more than one mail matched.
    if (model_.searchActive && thread.searchHitCount && *thread.searchHitCount > 1) {
        const auto n = std::to_string(*thread.searchHitCount);
        out.element(
            "span",
            {{"class", "thread-row-hits"},
             {"title", n + std::string(dutch(" berichten in deze conversatie matchen").text)}},
            n + std::string(dutch(" treffers").text));
    }
    out.close("span");
    // A row with an active reminder shows its reminder line instead of the preview.
    if (!drawReminderLine(out, thread))
        drawPreview(out, thread, latest);
    out.close("span");
    out.close("a");
}

// The thread's reminder for this view, when it is one a row shows.
const reminders::Reminder* ThreadListScreen::rowReminder(const mail::Thread& thread) const {
    // Without a reminder store no row shows a reminder.
    if (!reminders_)
        return nullptr;
    const auto* r = reminders::activeReminderForThread(
        thread.id, reminders_->reminders(), frame::viewNameText(d_.ui.state().activeView));
    // A reminder found for the thread in this view counts only while isActive holds for it.
    return r && reminders::isActive(*r) ? r : nullptr;
}

bool ThreadListScreen::drawReminderLine(frame::Canvas& out, const mail::Thread& thread) const {
    const auto* r = rowReminder(thread);
    if (!r)
        return false;
    const auto& settings = d_.settings.state().reminders;
    // The line's text, icon and lane come from the reminder, the current time and the warn and
    // urgent day counts in the settings.
    const auto line = reminders::reminderSummaryLine(
        *r, d_.cache.scheduler().now(), {settings.waitingWarnDays, settings.waitingUrgentDays});
    out.open("span",
             {{"class", line.agendaLook ? "thread-row-reminder agenda" : "thread-row-reminder"},
              {"data-reminder-id", r->id}});
    // Any icon other than calendar or return arrow draws as a clock.
    const auto icon = line.icon == reminders::ReminderIcon::Calendar      ? Icon::Calendar
                      : line.icon == reminders::ReminderIcon::ReturnArrow ? Icon::Undo2
                                                                          : Icon::Clock;
    kit::icon(out, icon, {.size = 12, .className = "thread-row-reminder-icon"});
    out.element("span", {{"class", "thread-row-reminder-text"}}, line.text);
    if (line.lane) {
        // Any tone other than urgent or warn draws as "ok".
        const char* tone = line.lane->tone == reminders::LaneTone::Urgent ? "lane-chip urgent"
                           : line.lane->tone == reminders::LaneTone::Warn ? "lane-chip warn"
                                                                          : "lane-chip ok";
        out.element("span", {{"class", tone}}, line.lane->text);
    }
    out.close("span");
    return true;
}

// Reminder views over several linked mailboxes: "Alles" and one tab per mailbox.
void ThreadListScreen::drawScopeTabs(frame::Canvas& out) const {
    const auto linked = linkedMailboxes();
    // With fewer than two linked mailboxes there is nothing to choose between and no tabs are
    // drawn.
    if (linked.size() < 2)
        return;
    const auto scope = reminderScope();
    out.open("div", {{"class", "mailbox-pills reminder-scope-tabs"},
                     {"role", "tablist"},
                     {"aria-label", "Reminder-mailbox filter"}});
    const auto tab = [&](std::string_view value, std::string label, const std::string* colour,
                         std::string_view title) {
        // The tab whose value is the scope in force is marked active.
        const bool on = scope == value;
        out.open("button", {{"type", "button"},
                            {"role", "tab"},
                            {"class", on ? "mailbox-pill reminder-scope-tab active"
                                         : "mailbox-pill reminder-scope-tab"},
                            {"aria-selected", on ? "true" : "false"},
                            reminderScope_.attribute(),
                            {"data-arg", value},
                            {"title", title.empty() ? nullptr : std::string(title).c_str()}});
        if (colour)
            out.element("span", {{"class", "mailbox-dot"}, {"style", "background:" + *colour}}, "");
        out.text(label);
        out.close("button");
    };
    // The merged tab has no colour dot and, with an empty title, no title attribute.
    tab(reminders::kMergedScope, "Alles", nullptr, {});
    for (const auto& account : linked)
        tab(*account.providerConnectionId, accountShortLabel(account.email, account.displayName),
            &account.color, account.email);
    out.close("div");
}

// "n wachten op reactie · n reminders" above the inbox, each a way into its view.
void ThreadListScreen::drawInboxHint(frame::Canvas& out) const {
    if (!reminders_)
        return;
    const auto hint = reminders_->inboxHint();
    // Nothing shows unless the store's hint says so.
    if (!hint.shown())
        return;
    out.open("div", {{"class", "inbox-reminder-hint"}, {"role", "note"}});
    kit::icon(out, Icon::Bell, {.size = 14, .className = "inbox-reminder-hint-icon"});
    const auto link = [&](ViewName view, std::string text) {
        out.element("button",
                    {{"type", "button"},
                     {"class", "inbox-reminder-hint-link"},
                     reminderView_.attribute(),
                     {"data-arg", frame::viewNameText(view)}},
                    text);
    };
    // The verb follows the count: 1 gives "1 wacht op reactie", 2 gives "2 wachten op reactie";
    // below, 1 gives "1 reminder" and 3 "3 reminders".
    if (hint.waitingThreads > 0)
        link(ViewName::RemindersWaiting, std::to_string(hint.waitingThreads) + " wacht" +
                                             (hint.waitingThreads == 1 ? "" : "en") +
                                             " op reactie");
    // The separator appears only between two links.
    if (hint.waitingThreads > 0 && hint.myThreads > 0)
        out.element("span", {{"class", "inbox-reminder-hint-sep"}}, " · ");
    if (hint.myThreads > 0)
        link(ViewName::Reminders,
             std::to_string(hint.myThreads) + " reminder" + (hint.myThreads == 1 ? "" : "s"));
    out.close("div");
}

void ThreadListScreen::drawReminderEmpty(frame::Canvas& out) const {
    const auto& view = d_.ui.state().activeView;
    const auto scope = reminderScope();
    // A scope of one mailbox names it; the label stays "deze mailbox" when no linked mailbox has
    // that id.
    if (scope != reminders::kMergedScope) {
        std::string label = "deze mailbox";
        for (const auto& account : linkedMailboxes())
            if (*account.providerConnectionId == scope)
                label = accountShortLabel(account.email, account.displayName);
        const kit::HintPart hint[] = {
            {"Kies "}, {"Alles", false, true}, {" boven de lijst om beide mailboxen te zien."}};
        const auto title = "Geen items in " + label + ".";
        kit::emptyState(out, {.icon = Icon::Inbox, .title = title, .hint = hint});
        return;
    }
    // Outside a single-mailbox scope the text depends on the view: "Mijn reminders" here, else the
    // waiting view.
    if (view == ViewName::Reminders) {
        const kit::HintPart hint[] = {{text_.t("inbox.empty.remindersHint.prefix")},
                                      {"H", true},
                                      {text_.t("inbox.empty.remindersHint.suffix")}};
        kit::emptyState(
            out,
            {.icon = Icon::Clock, .title = text_.t("inbox.empty.remindersTitle"), .hint = hint});
        return;
    }
    const kit::HintPart hint[] = {{text_.t("inbox.empty.waitingHint.before")},
                                  {text_.t("inbox.empty.waitingHint.link"), false, true},
                                  {text_.t("inbox.empty.waitingHint.after")}};
    kit::emptyState(
        out, {.icon = Icon::RotateCcw, .title = text_.t("inbox.empty.waitingTitle"), .hint = hint});
}

void ThreadListScreen::drawHighlighted(frame::Canvas& out, std::string_view className,
                                       std::string_view text) const {
    out.open("span", {{"class", className}});
    // Text is split into marked parts only while a search with words is active; otherwise it is
    // written as it is.
    if (!model_.searchActive || terms_.empty()) {
        out.text(text);
    } else {
        for (const auto& part : mail::highlightTerms(text, terms_)) {
            if (part.hit)
                out.element("mark", {{"class", "search-hit"}}, part.text);
            else
                out.text(part.text);
        }
    }
    out.close("span");
}

void ThreadListScreen::drawPreview(frame::Canvas& out, const mail::Thread& thread,
                                   const mail::Mail* latest) const {
    std::optional<mail::SearchSnippet> hit;
    if (model_.searchActive && !terms_.empty()) {
        // A snippet from the thread or its loaded mail comes first; the server's snippet is the
        // fallback, with the body as its source when none was given.
        hit = mail::searchSnippetOf(thread, latest, terms_);
        if (!hit && thread.searchSnippet)
            hit = mail::SearchSnippet{*thread.searchSnippet, thread.searchSnippetSource.value_or(
                                                                 mail::SearchSnippetSource::Body)};
    }
    // Without a hit the ordinary preview is drawn, highlighted where terms apply, and nothing when
    // it is empty.
    if (!hit) {
        const auto preview = previewOf(thread, latest);
        if (!preview.empty())
            drawHighlighted(out, "thread-row-preview", preview);
        return;
    }
    // Indexed by the source's value, so this array must keep one word per SearchSnippetSource
    // value, in the enum's order.
    static constexpr std::array<std::string_view, 4> kSourceWords{"onderwerp", "afzender", "tekst",
                                                                  "bijlage"};
    const auto word = kSourceWords[static_cast<std::size_t>(hit->source)];
    out.open("span", {{"class", "thread-row-preview thread-row-preview--hit"}});
    out.element("span",
                {{"class", "search-source"},
                 {"title", std::string(dutch("Match in ").text) + std::string(word)}},
                word);
    out.text(" ");
    for (const auto& part : mail::highlightTerms(hit->snippet, terms_)) {
        if (part.hit)
            out.element("mark", {{"class", "search-hit"}}, part.text);
        else
            out.text(part.text);
    }
    out.close("span");
}

void ThreadListScreen::drawEmpty(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    out.open("div", {{"class", "list-empty"}});
    // The order of choice: a search's own empty view when given, else the default search text,
    // then loading, then the reminder views, then one text per view.
    if (model_.searchActive && d_.searchEmpty) {
        d_.searchEmpty->render(out);
    } else if (model_.searchActive) {
        const kit::HintPart hint[] = {{text_.t("inbox.empty.searchHint.prefix")},
                                      {"Esc", true},
                                      {text_.t("inbox.empty.searchHint.suffix")}};
        kit::emptyState(
            out, {.icon = Icon::Search, .title = text_.t("inbox.empty.searchTitle"), .hint = hint});
    } else if (model_.mainFolderPending || ui.mailboxImport) {
        out.open("div", {{"class", "list-loading"}, {"role", "status"}});
        kit::spinner(out, {.size = 22});
        // The import's phase text wins when it has one; otherwise "Inbox laden…" while pending and
        // "Bezig…" during an import.
        const std::string phase =
            ui.mailboxImport && !ui.mailboxImport->phase.empty()
                ? ui.mailboxImport->phase
                : std::string(model_.mainFolderPending ? "Inbox laden…" : "Bezig…");
        out.element("p", {{"class", "list-loading-title"}}, phase);
        out.element("p", {{"class", "list-loading-hint"}},
                    dutch("Even geduld — mail wordt van de server opgehaald.").text);
        out.close("div");
    } else {
        const auto& view = ui.activeView;
        if (isReminderView(view)) {
            drawReminderEmpty(out);
            out.close("div");
            return;
        }
        auto show = [&](Icon icon, std::string title, std::initializer_list<kit::HintPart> parts) {
            std::vector<kit::HintPart> hint(parts);
            kit::emptyState(out, {.icon = icon, .title = title, .hint = hint});
        };
        if (view == ViewName::Drafts)
            show(Icon::FilePen, text_.t("inbox.empty.draftsTitle"),
                 {{text_.t("inbox.empty.draftsHint.prefix")},
                  {"C", true},
                  {text_.t("inbox.empty.draftsHint.suffix")}});
        else if (view == ViewName::Sent)
            show(Icon::Send, text_.t("inbox.empty.sentTitle"), {{text_.t("inbox.empty.sentHint")}});
        else if (view == ViewName::Archive)
            show(Icon::Check, text_.t("inbox.empty.archiveTitle"),
                 {{text_.t("inbox.empty.archiveHint")}});
        else if (view == ViewName::Spam)
            show(Icon::CircleSlash, text_.t("inbox.empty.spamTitle"),
                 {{text_.t("inbox.empty.spamHint")}});
        else if (view == ViewName::Trash)
            show(Icon::Trash2, text_.t("inbox.empty.trashTitle"),
                 {{text_.t("inbox.empty.trashHint")}});
        else if (view == ViewName::OutlookInboxSubfolders)
            show(Icon::FolderOpen, text_.t("inbox.empty.outlookFolderTitle"),
                 {{text_.t("inbox.empty.outlookFolderHint")}});
        else
            show(Icon::Sparkles, text_.t("inbox.empty.defaultTitle"),
                 {{text_.t("inbox.empty.defaultHint.before")},
                  {"C", true},
                  {text_.t("inbox.empty.defaultHint.middle")},
                  {"⌘K", true},
                  {text_.t("inbox.empty.defaultHint.after")}});
    }
    out.close("div");
}

void ThreadListScreen::clickRow(const frame::Event& event) {
    const auto& id = event.arg;
    // A click without a thread id does nothing.
    if (id.empty())
        return;
    const auto& view = d_.ui.state().activeView;
    // Ctrl or Cmd opens the thread in its own window; Shift toggles it in the bulk selection; a
    // plain click opens it here.
    if (event.modifiers.ctrl || event.modifiers.meta) {
        d_.engine.command(
            frame::OpenWindowCommand{threadWindowUrl(d_.engine.address().path, view, id)});
        return;
    }
    if (event.modifiers.shift) {
        d_.inbox.toggleSelect(id);
        return;
    }
    d_.ui.selectThread(id);
}

void ThreadListScreen::moveSelection(int step) {
    // Moves through the visible rows only; bundled newsletters and headers are not stepped
    // through.
    const auto& threads = model().threads;
    if (threads.empty())
        return;
    const auto& selected = d_.ui.state().selectedThreadId;
    // With no selection, or one not in the list, Down starts at the first row and Up at the last.
    // At either end the selection stays: Down from the last of 5 rows (index 4) returns early.
    std::size_t index = step > 0 ? 0 : threads.size() - 1;
    if (selected) {
        auto it = std::find_if(threads.begin(), threads.end(),
                               [&](const mail::Thread* t) { return t->id == *selected; });
        if (it != threads.end()) {
            const auto at = static_cast<std::size_t>(it - threads.begin());
            if ((step < 0 && at == 0) || (step > 0 && at + 1 >= threads.size()))
                return;
            index = step > 0 ? at + 1 : at - 1;
        }
    }
    const auto id = threads[index]->id;
    d_.ui.selectThread(id);
    prefetch(id);
    // Quotes and backslashes are escaped for the attribute selector: the id a"b becomes a\"b.
    std::string quoted;
    for (char c : id)
        quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    d_.engine.command(frame::FocusCommand{"[id=\"threads-" + quoted + "\"] .thread-row",
                                          frame::SelectMode::None, 2});
}

void ThreadListScreen::prefetch(const std::string& threadId) {
    // Only threads the cache already knows are prefetched; an unknown id is ignored.
    if (auto thread = d_.cache.findThread(threadId))
        d_.cache.prefetch(*thread);
}

void ThreadListScreen::askToSaveSearch() {
    const auto& ui = d_.ui.state();
    // Uses the query as typed, not the applied one, so a search still within its delay is saved as
    // shown in the box.
    const auto query = effectiveQuery(ui.searchQuery, ui.activeLabel);
    if (query.empty())
        return;
    frame::DialogRequest request;
    request.kind = frame::DialogKind::Prompt;
    request.message = "Naam voor deze opgeslagen zoekopdracht:";
    // The first 30 characters, never a cut UTF-8 sequence.
    std::size_t cut = 0;
    // Counts characters, not bytes: each step takes one lead byte and any continuation bytes
    // (10xxxxxx) after it. A 40-letter ASCII query is cut at 30 bytes; a word with é keeps both of
    // its bytes.
    for (int chars = 0; cut < query.size() && chars < 30; ++chars) {
        ++cut;
        while (cut < query.size() && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    request.defaultValue = query.substr(0, cut);
    // The query is captured when asked, so later typing does not change what is saved.
    d_.engine.ask(std::move(request), tasks_.guard([this, query](frame::DialogAnswer answer) {
        if (answer.outcome != frame::DialogOutcome::Accepted)
            return;
        // A cancelled dialog or a name of only spaces and tabs saves nothing; an accepted name is
        // saved as typed, surrounding spaces included.
        const auto first = answer.value.find_first_not_of(" \t");
        if (first == std::string::npos)
            return; // no name given
        const auto saved = d_.inbox.saveSearch(answer.value, query);
        frame::ToastRequest notice;
        notice.message = "\"" + saved.name + "\" opgeslagen — staat in sidebar onder Saved";
        notice.durationMs = kSavedSearchNotice;
        d_.toasts.push(std::move(notice));
    }));
}

void ThreadListScreen::runBulk(BulkAction action) {
    const auto& selection = d_.inbox.state().selectedThreadIds;
    // Only one run at a time, and never with an empty selection.
    if (bulk_ || selection.empty())
        return;
    // The ids are copied, since the selection can change while the run goes on.
    auto ids = selection;
    const auto& open = d_.ui.state().selectedThreadId;
    // An open thread that is part of the run is closed first.
    if (open && std::find(ids.begin(), ids.end(), *open) != ids.end())
        d_.ui.selectThread(std::nullopt);
    // The bar shows 0 of the selection's size before the first step reports.
    bulk_ = BulkProgress{action, 0, static_cast<int>(ids.size())};
    d_.engine.invalidate();
    tasks_.spawn(bulkTask(action, std::move(ids)));
}

core::Task<void> ThreadListScreen::bulkTask(BulkAction action, std::vector<std::string> ids) {
    // One tally is shared by every step of the run and read once the run is done.
    auto tally = std::make_shared<BulkTally>();
    // A repository afresh for every attempt, so a change of provider takes effect.
    auto operation = [&cache = d_.cache, action, tally](std::string id) {
        return bulkStep(cache.providers().threads(), action, core::ThreadId(std::move(id)), tally);
    };
    auto running = d_.actions.runBulk(d_.cache.activeAccountId(), ids, operation,
                                      tasks_.guard([this](int done, int total) {
                                          if (!bulk_)
                                              return;
                                          bulk_->done = done;
                                          bulk_->total = total;
                                          d_.engine.invalidate();
                                      }),
                                      std::string(bulkRunnerLabel(action)));
    auto outcome = co_await tasks_.bind(std::move(running));
    // The succeeded and failed counts come from the runner's outcome, not from the steps.
    tally->ok = static_cast<int>(outcome.succeeded.size());
    tally->failed = static_cast<int>(outcome.failed.size());
    d_.inbox.clearSelection();
    bulk_.reset();
    frame::ToastRequest notice;
    notice.message = bulkResultText(action, *tally);
    // A run with failures shows its notice for the longer failure duration.
    notice.durationMs = tally->failed > 0 ? kBulkNoticeFailed : kBulkNoticeOk;
    d_.toasts.push(std::move(notice));
    // Only archiving offers an undo, and only for the threads that succeeded.
    if (action == BulkAction::Archive)
        d_.actions.pushBulkArchiveUndo(outcome.succeeded);
    d_.engine.invalidate();
}

} // namespace parvel::views
