/*
 * Checks computeListModel and its helpers: which threads a view shows and in what order, inbox
 * toggles, pins, newsletter bundling, search merging and age groups, refine toggles, the effective
 * query, the paging trigger, unread counts, the window title and view-to-folder mapping. Threads
 * are built by a Fixture that keeps them in a deque, so pointers handed to ListModelInputs stay
 * valid as more are added. Every model is computed against the fixed kNow, so age groups and the
 * recent filter do not depend on the real clock. Each test sets only the inputs it needs and
 * compares thread ids, in order.
 */
#include "views/list_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace parvel;
using namespace parvel::views;
using mail::MailStatus;

namespace {

// A fixed instant; the age groups and the recent toggle are measured from it.
const auto kNow = *core::parseIsoInstant("2026-12-16T12:00:00.000Z");

struct Fixture {
    std::deque<mail::Thread> threads; // stable addresses

    // The defaults make a read thread with an empty label list. Passing std::nullopt models a
    // status or labels that are not known.
    const mail::Thread*
    add(std::string id, std::string lastActiveAt,
        std::optional<MailStatus> status = MailStatus::Read,
        std::optional<std::vector<std::string>> labels = std::vector<std::string>{}) {
        mail::Thread t;
        t.id = std::move(id);
        t.lastActiveAt = std::move(lastActiveAt);
        t.latestStatus = status;
        t.latestLabels = std::move(labels);
        threads.push_back(std::move(t));
        // push_back on a deque never moves existing elements, so pointers returned earlier stay
        // valid.
        return &threads.back();
    }
};

// Reduces threads to their ids, keeping the model's order, so whole lists compare in one
// EXPECT_EQ.
std::vector<std::string> idsOf(const std::vector<const mail::Thread*>& threads) {
    std::vector<std::string> ids;
    for (const auto* t : threads)
        ids.push_back(t->id);
    return ids;
}

using Ids = std::vector<std::string>;

} // namespace

TEST(ListModel, InboxTogglesPinsAndOrder) {
    Fixture f;
    const auto* unread = f.add("unread", "2026-12-16T10:00:00.000Z", MailStatus::Unread);
    const auto* read = f.add("read", "2026-12-16T11:00:00.000Z", MailStatus::Read);
    const auto* unknown = f.add("unknown", "2026-12-15T10:00:00.000Z", std::nullopt);
    const auto* news =
        f.add("news", "2026-12-16T09:00:00.000Z", MailStatus::Unread, Ids{"newsletter"});
    const auto* noLabels =
        f.add("nolabels", "2026-12-14T09:00:00.000Z", MailStatus::Read, std::nullopt);
    const auto* old = f.add("old-pinned", "2025-01-01T00:00:00.000Z", MailStatus::Read);
    // Out of order on purpose: the model sorts newest first whatever it is given.
    const std::vector<const mail::Thread*> inbox{unknown, unread, read, news, noLabels, old};

    struct Case {
        const char* name;
        ViewName view;
        bool hideRead;
        bool bundle;
        Ids pinned;
        Ids threads;
        Ids bundled;
    };
    // Newest first: read (11:00), unread (10:00) and news (09:00) on the 16th, then the 15th, the
    // 14th and 2025. Pinned threads lead but are themselves ordered by date, not by the pin list.
    // Hide-read keeps threads whose status is unknown. Bundling moves only threads labelled
    // newsletter, so unknown labels stay. Outside the inbox both toggles are ignored.
    const Case cases[] = {
        {"plain",
         ViewName::Inbox,
         false,
         false,
         {},
         {"read", "unread", "news", "unknown", "nolabels", "old-pinned"},
         {}},
        {"pinned first, then newest",
         ViewName::Inbox,
         false,
         false,
         {"old-pinned", "unknown"},
         {"unknown", "old-pinned", "read", "unread", "news", "nolabels"},
         {}},
        {"only unread keeps an unknown status",
         ViewName::Inbox,
         true,
         false,
         {},
         {"unread", "news", "unknown"},
         {}},
        {"bundle takes newsletters, keeps unknown labels",
         ViewName::Inbox,
         false,
         true,
         {},
         {"read", "unread", "unknown", "nolabels", "old-pinned"},
         {"news"}},
        {"toggles only in the inbox",
         ViewName::Archive,
         true,
         true,
         {},
         {"read", "unread", "news", "unknown", "nolabels", "old-pinned"},
         {}},
    };
    for (const auto& c : cases) {
        InboxState prefs;
        prefs.hideRead = c.hideRead;
        prefs.bundleNewsletters = c.bundle;
        prefs.pinnedThreadIds = c.pinned;
        ListModelInputs in;
        in.view = c.view;
        in.main = inbox;
        in.inbox = &prefs;
        in.now = kNow;
        const auto model = computeListModel(in);
        EXPECT_EQ(idsOf(model.threads), c.threads) << c.name;
        Ids bundled;
        for (const auto& b : model.bundledNewsletters)
            bundled.push_back(b.thread->id);
        EXPECT_EQ(bundled, c.bundled) << c.name;
        // Selectable ids are the listed threads followed by the bundled newsletters.
        Ids selectable = c.threads;
        selectable.insert(selectable.end(), c.bundled.begin(), c.bundled.end());
        EXPECT_EQ(allSelectableIds(model), selectable) << c.name;
    }
}

// Search merges the main, archive, sent and server-hit lists, removes duplicates and groups the
// result by age, while reminder holds only apply outside search.
TEST(ListModel, SearchMergesDoneAndSentAndGroupsByAge) {
    Fixture f;
    const auto* today = f.add("today", "2026-12-16T08:00:00.000Z");
    const auto* week = f.add("week", "2026-12-12T08:00:00.000Z");
    const auto* month = f.add("month", "2026-11-30T08:00:00.000Z");
    const auto* older = f.add("older", "2026-01-01T08:00:00.000Z");
    const auto* held = f.add("held", "2026-12-16T09:00:00.000Z");
    InboxState prefs;
    ListModelInputs in;
    in.main = {today, held};
    in.archive = {week, today};
    in.sent = {older};
    in.serverHits = {month};
    in.heldByReminder = {"held"};
    in.inbox = &prefs;
    in.now = kNow;

    // Without a search the held thread leaves the inbox, and the sent view, until it returns.
    EXPECT_EQ(idsOf(computeListModel(in).threads), Ids{"today"});
    // In the sent view a held thread is also hidden.
    in.view = ViewName::Sent;
    in.main = {held, older};
    EXPECT_EQ(idsOf(computeListModel(in).threads), Ids{"older"});
    in.view = ViewName::Inbox;
    in.main = {today, held};

    prefs.hideRead = true; // does not apply while searching
    in.searchText = "offerte";
    const auto model = computeListModel(in);
    EXPECT_TRUE(model.searchActive);
    // "today" is in both main and archive but appears once. The held thread is back while
    // searching, and everything is ordered newest first.
    EXPECT_EQ(idsOf(model.threads), (Ids{"held", "today", "week", "month", "older"}));
    Ids entries;
    // Header entries have no thread and carry a label and a count; thread entries are keyed by
    // their id.
    for (const auto& e : listEntries(model, kNow))
        entries.push_back(e.thread ? std::string(e.key) : e.label + " " + std::to_string(e.count));
    // Measured from kNow: the 16th is the same day, the 12th is 4 days back, 30 November is 16
    // days back, and January is older.
    EXPECT_EQ(entries, (Ids{"Vandaag 2", "held", "today", "Deze week 1", "week", "Deze maand 1",
                            "month", "Ouder 1", "older"}));

    // A search with nothing in the last week leaves those groups out.
    in.main = {};
    in.archive = {older};
    in.sent = {};
    in.serverHits = {};
    Ids labels;
    for (const auto& e : listEntries(computeListModel(in), kNow))
        labels.emplace_back(e.key);
    // A header's key is "header:" plus its label, and empty groups get no header.
    EXPECT_EQ(labels, (Ids{"header:Ouder", "older"}));
}

TEST(ListModel, SearchMatcherAndRefineToggles) {
    Fixture f;
    // The fixture returns const pointers, but the deque element itself is not const, so writing
    // through const_cast is well defined.
    auto* attach = const_cast<mail::Thread*>(f.add("attach", "2026-12-16T08:00:00.000Z"));
    attach->hasAttachments = true;
    const auto* unread = f.add("unread", "2026-10-01T08:00:00.000Z", MailStatus::Unread);
    const auto* auto_ =
        f.add("auto", "2026-12-15T08:00:00.000Z", MailStatus::Unread, Ids{"automated"});
    ListModelInputs in;
    in.main = {attach, unread, auto_};
    // No searchMatches is set, so the text narrows nothing here; only the toggles do. in.inbox is
    // left null while searching.
    in.searchText = "x";
    in.now = kNow;
    struct Case {
        RefineToggles refine;
        Ids ids;
    };
    // With no toggle the order is newest first. "unread" drops the read thread. "attachment" keeps
    // only hasAttachments. "recent" drops the October thread and keeps the ones a day old.
    // "personal" drops the one labelled automated.
    const Case cases[] = {
        {{}, {"attach", "auto", "unread"}},         {{.unread = true}, {"auto", "unread"}},
        {{.attachment = true}, {"attach"}},         {{.recent = true}, {"attach", "auto"}},
        {{.personal = true}, {"attach", "unread"}},
    };
    for (const auto& c : cases) {
        in.refine = c.refine;
        EXPECT_EQ(idsOf(computeListModel(in).threads), c.ids);
    }
    in.refine = {};
    // A supplied matcher decides which threads the text keeps.
    in.searchMatches = [](const mail::Thread& t) { return t.id != "auto"; };
    EXPECT_EQ(idsOf(computeListModel(in).threads), (Ids{"attach", "unread"}));
}

// A label becomes a "label:" term placed before the text, and it is quoted only when it contains a
// blank.
TEST(ListModel, EffectiveQueryQuotesLabelsWithBlanks) {
    EXPECT_EQ(effectiveQuery("", std::nullopt), "");
    EXPECT_EQ(effectiveQuery("offerte", std::nullopt), "offerte");
    EXPECT_EQ(effectiveQuery("", std::string("klanten")), "label:klanten");
    EXPECT_EQ(effectiveQuery("offerte", std::string("mijn klanten")),
              "label:\"mijn klanten\" offerte");
}

// With 100 rows, the third argument triggers a fetch from 90 (100 − 10) on. An empty list, a fetch
// already running or an active search never triggers one.
TEST(ListModel, PagingStartsTenFromTheEnd) {
    ListModel model;
    model.mainFolderHasNextPage = true;
    EXPECT_FALSE(shouldFetchNextPage(model, 100, 89));
    EXPECT_TRUE(shouldFetchNextPage(model, 100, 90));
    EXPECT_FALSE(shouldFetchNextPage(model, 0, 0));
    model.mainFolderFetchingNext = true;
    EXPECT_FALSE(shouldFetchNextPage(model, 100, 99));
    model.mainFolderFetchingNext = false;
    model.searchActive = true;
    EXPECT_FALSE(shouldFetchNextPage(model, 100, 99));
}

TEST(ListModel, NavigationCountsAndTitle) {
    Fixture f;
    const std::vector<const mail::Thread*> inbox{
        f.add("vip-unread", "2026-12-16T08:00:00.000Z", MailStatus::Unread, Ids{"vip"}),
        f.add("vip-read", "2026-12-16T08:00:00.000Z", MailStatus::Read, Ids{"vip"}),
        f.add("unread", "2026-12-16T08:00:00.000Z", MailStatus::Unread),
        f.add("news", "2026-12-16T08:00:00.000Z", MailStatus::Unread, Ids{"newsletter", "vip"}),
        f.add("unknown", "2026-12-16T08:00:00.000Z", std::nullopt),
    };
    InboxState prefs;
    // The unknown status is not counted, so the unread threads are vip-unread, unread and news.
    // vipUnread counts vip-unread and news.
    EXPECT_EQ(inboxCounts(inbox, prefs).unread, 3);
    EXPECT_EQ(inboxCounts(inbox, prefs).vipUnread, 2);
    // Bundled newsletters drop out of both counts.
    prefs.bundleNewsletters = true;
    EXPECT_EQ(inboxCounts(inbox, prefs).unread, 2);
    EXPECT_EQ(inboxCounts(inbox, prefs).vipUnread, 1);

    mail::Mail latest;
    latest.status = MailStatus::Unread;
    EXPECT_EQ(unreadForTitle(inbox, {}), 3);
    // The map supplies a thread's latest mail. An unread latest mail makes the unknown thread
    // count, which gives 4.
    EXPECT_EQ(unreadForTitle(inbox, {{"unknown", &latest}}), 4);
    // The count is shown only when it is above zero and the flag is set.
    EXPECT_EQ(windowTitle(4, true), "(4) Parvel");
    EXPECT_EQ(windowTitle(0, true), "Parvel");
    EXPECT_EQ(windowTitle(4, false), "Parvel");
}

TEST(ListModel, ViewsAndFolders) {
    // Reminders lists from the inbox folder, and the subfolders view uses the folder name it is
    // given.
    EXPECT_EQ(folderOfView(ViewName::Archive, "inbox_nested"), "archive");
    EXPECT_EQ(folderOfView(ViewName::Reminders, "inbox_nested"), "inbox");
    EXPECT_EQ(folderOfView(ViewName::OutlookInboxSubfolders, "inbox_nested"), "inbox_nested");
    // The four page views are the only views that are not lists.
    for (auto view : frame::kAllViewNames) {
        const bool page = view == ViewName::Agenda || view == ViewName::AskAi ||
                          view == ViewName::Settings || view == ViewName::AiCosts;
        EXPECT_EQ(isListView(view), !page) << frame::viewNameText(view);
    }
}

// A reminder view is its reminders' threads only: the inbox list, a search and the inbox toggles
// do not change it; the order is the reminders' own; over several mailboxes each has a header.
TEST(ListModel, ReminderViewsShowTheirThreadsUnderMailboxHeaders) {
    Fixture f;
    const auto* inboxOnly = f.add("inbox-only", "2026-12-16T08:00:00.000Z");
    auto* work = const_cast<mail::Thread*>(f.add("work", "2026-12-15T08:00:00.000Z"));
    auto* home = const_cast<mail::Thread*>(f.add("home", "2026-12-14T08:00:00.000Z"));
    auto* home2 = const_cast<mail::Thread*>(f.add("home-2", "2026-12-13T08:00:00.000Z",
                                                  MailStatus::Unread));
    work->accountId = "conn-work";
    home->accountId = "conn-home";
    home2->accountId = "conn-home";
    InboxState prefs;
    prefs.hideRead = true;
    ListModelInputs in;
    in.view = ViewName::Reminders;
    in.main = {inboxOnly};
    // Reminder threads replace the main list. The search text is ignored (searchActive stays
    // false), and hideRead does not drop the read threads.
    in.reminderThreads = {work, home, home2};
    in.searchText = "offerte";
    // This reversal sets the order, so given work, home and home-2 the model lists home-2, home,
    // work.
    in.orderReminderThreads = [](std::vector<const mail::Thread*>& threads) {
        std::reverse(threads.begin(), threads.end());
    };
    in.inbox = &prefs;
    in.now = kNow;

    const auto entryTexts = [](const ListModel& model) {
        Ids out;
        for (const auto& e : listEntries(model, kNow))
            out.push_back(e.thread ? std::string(e.key)
                                   : std::string(e.key) + " " + e.label + " " +
                                         std::to_string(e.count));
        return out;
    };
    const auto single = computeListModel(in);
    EXPECT_FALSE(single.searchActive);
    EXPECT_EQ(idsOf(single.threads), (Ids{"home-2", "home", "work"}));
    EXPECT_EQ(entryTexts(single), (Ids{"home-2", "home", "work"}));

    // The header list fixes the group order. A mailbox without reminder threads gets no header.
    // Each header's count is its thread count, and within a group the reminder order is kept.
    in.mailboxHeaders = {{"conn-work", "werk.nl", "header:conn-work"},
                         {"conn-empty", "leeg.nl", "header:conn-empty"},
                         {"conn-home", "thuis.nl", "header:conn-home"}};
    EXPECT_EQ(entryTexts(computeListModel(in)),
              (Ids{"header:conn-work werk.nl 1", "work", "header:conn-home thuis.nl 2", "home-2",
                   "home"}));

    // Still loading the reminders' threads is still loading, whatever the inbox list says.
    in.reminderThreads = {};
    in.reminderThreadsPending = true;
    EXPECT_TRUE(computeListModel(in).mainFolderPending);
}
