/*
 * Derives what the thread list shows from one ListModelInputs snapshot. computeListModel takes the
 * candidate threads from preFilter, applies the search and refine filters (only during a search)
 * and the inbox toggles (only in the plain inbox), diverts bulk mail into the newsletter bundle,
 * and orders the rest. listEntries turns that model into rows, under mailbox headers or date-group
 * headers when those apply. The model holds pointers to threads and mails owned by the inputs'
 * lists, so it must not outlive them. The remaining functions cover view classification, query
 * building, the paging decision, unread counts and the window title.
 */
#include "views/list_model.hpp"

#include <algorithm>
#include <array>

namespace parvel::views {
namespace {

// Null when there is no entry, so callers fall back to the thread's own summary fields.
const mail::Mail* latestOf(const ListModelInputs& in, const mail::Thread& thread) {
    if (in.lastMailByThread.empty())
        return nullptr; // outside a search: no id is hashed for nothing
    auto it = in.lastMailByThread.find(thread.id);
    return it == in.lastMailByThread.end() ? nullptr : it->second;
}

bool hasLabel(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The first list to hold an id wins, which gives the main folder priority over archive, sent and
// server hits.
void appendMissing(std::vector<const mail::Thread*>& list, std::unordered_set<std::string>& seen,
                   const std::vector<const mail::Thread*>& more) {
    for (const auto* thread : more)
        if (seen.insert(thread->id).second)
            list.push_back(thread);
}

// In a reminder view the candidates are its reminder threads alone. During a search they are the
// four lists merged without duplicates. In the inbox, the Outlook subfolder view and Sent, threads
// held by a reminder are left out.
std::vector<const mail::Thread*> preFilter(const ListModelInputs& in, bool searchActive) {
    if (isReminderView(in.view))
        return in.reminderThreads; // a reminder view is searched by nothing but its reminders
    if (searchActive) {
        std::vector<const mail::Thread*> merged;
        merged.reserve(in.main.size() + in.archive.size() + in.sent.size() + in.serverHits.size());
        std::unordered_set<std::string> seen;
        appendMissing(merged, seen, in.main);
        appendMissing(merged, seen, in.archive);
        appendMissing(merged, seen, in.sent);
        appendMissing(merged, seen, in.serverHits);
        return merged;
    }
    const bool holdsBack = in.view == ViewName::Inbox ||
                           in.view == ViewName::OutlookInboxSubfolders || in.view == ViewName::Sent;
    if (!holdsBack || in.heldByReminder.empty())
        return in.main;
    std::vector<const mail::Thread*> kept;
    kept.reserve(in.main.size());
    for (const auto* thread : in.main)
        if (!in.heldByReminder.contains(thread->id))
            kept.push_back(thread);
    return kept;
}

// The refine flags are independent, and each one set must pass. Recent fails on an unparsable
// timestamp as well as on one older than kRecentMs. Personal lets through a thread whose bulk
// status is unknown.
bool passesRefine(const ListModelInputs& in, const mail::Thread& thread) {
    const auto* latest = latestOf(in, thread);
    if (in.refine.unread && statusOf(thread, latest) != mail::MailStatus::Unread)
        return false;
    if (in.refine.attachment && !thread.hasAttachments)
        return false;
    if (in.refine.recent) {
        const auto at = core::parseIsoInstant(thread.lastActiveAt);
        if (!at || core::epochMillis(in.now) - core::epochMillis(*at) > kRecentMs)
            return false;
    }
    if (in.refine.personal && isBulkMail(thread, latest).value_or(false))
        return false;
    return true;
}

// Compares the lastActiveAt text directly, without parsing it.
bool newerFirst(const mail::Thread* a, const mail::Thread* b) {
    return a->lastActiveAt > b->lastActiveAt;
}

// Pinned first, then newest first. The cache already hands lists over newest first, so the
// common case is one check and a stable partition rather than a sort of every thread.
void sortForList(std::vector<const mail::Thread*>& threads, const InboxState* prefs) {
    // stable_sort keeps the incoming order among equal timestamps.
    if (!std::is_sorted(threads.begin(), threads.end(), newerFirst))
        std::stable_sort(threads.begin(), threads.end(), newerFirst);
    if (!prefs || prefs->pinnedThreadIds.empty())
        return;
    const std::unordered_set<std::string_view> pinned(prefs->pinnedThreadIds.begin(),
                                                      prefs->pinnedThreadIds.end());
    // Pinned threads move to the front, and each group keeps its newest-first order. Pinned
    // threads follow time order, not the order they were pinned in.
    std::stable_partition(threads.begin(), threads.end(),
                          [&](const mail::Thread* t) { return pinned.contains(t->id); });
}

} // namespace

bool isListView(ViewName view) {
    return view != ViewName::Agenda && view != ViewName::AskAi && view != ViewName::Settings &&
           view != ViewName::AiCosts;
}

bool isReminderView(ViewName view) {
    return view == ViewName::Reminders || view == ViewName::RemindersWaiting;
}

std::string folderOfView(ViewName view, std::string_view outlookBrowseFolder) {
    switch (view) {
    // Only the Outlook subfolder view takes its folder from the argument.
    case ViewName::OutlookInboxSubfolders:
        return std::string(outlookBrowseFolder);
    case ViewName::Archive:
    case ViewName::Sent:
    case ViewName::Drafts:
    case ViewName::Spam:
    case ViewName::Trash:
        return std::string(frame::viewNameText(view)); // the folder has the view's name
    // Every other view, the reminder views included, reads the inbox folder.
    default:
        return "inbox";
    }
}

std::string effectiveQuery(std::string_view searchText, const std::optional<std::string>& label) {
    if (!label)
        return std::string(searchText);
    // A label with a blank in it must stay one value for the query parser.
    const bool quote = label->find_first_of(" \t") != std::string::npos;
    // A label "Work stuff" with text "foo" gives label:"Work stuff" foo.
    std::string query = "label:" + (quote ? "\"" + *label + "\"" : *label);
    if (!searchText.empty())
        query += " " + std::string(searchText);
    return query;
}

// The latest mail's status overrides the thread summary. With neither, the status is unknown.
std::optional<mail::MailStatus> statusOf(const mail::Thread& thread, const mail::Mail* latest) {
    if (latest)
        return latest->status;
    return thread.latestStatus;
}

std::optional<bool> isBulkMail(const mail::Thread& thread, const mail::Mail* latest) {
    // The latest mail's labels win even when empty. The thread's summary labels are used only
    // without a latest mail, and with neither the answer is unknown.
    const std::vector<std::string>* labels = latest ? &latest->labels : nullptr;
    if (!labels && thread.latestLabels)
        labels = &*thread.latestLabels;
    if (!labels)
        return std::nullopt;
    return hasLabel(*labels, mail::kLabelNewsletter) || hasLabel(*labels, mail::kLabelAutomated);
}

ListModel computeListModel(const ListModelInputs& in) {
    ListModel model;
    const bool reminderView = isReminderView(in.view);
    // A reminder view never counts as searching, whatever the query.
    model.searchActive = !reminderView && !effectiveQuery(in.searchText, in.activeLabel).empty();
    model.mainFolderPending = in.mainPending || (reminderView && in.reminderThreadsPending);
    model.mainFolderHasNextPage = in.mainHasNextPage;
    model.mainFolderFetchingNext = in.mainFetchingNext;
    model.mainFolderFetching = in.mainFetching;
    model.preFiltered = preFilter(in, model.searchActive);

    // The toggles apply only to the inbox outside a search, and not at all without inbox state.
    const bool inboxToggles = in.view == ViewName::Inbox && !model.searchActive && in.inbox;
    const bool hideRead = inboxToggles && in.inbox->hideRead;
    const bool bundle = inboxToggles && in.inbox->bundleNewsletters;
    auto& threads = model.threads;
    threads.reserve(model.preFiltered.size());
    for (const auto* thread : model.preFiltered) {
        const auto* latest = latestOf(in, *thread);
        if (model.searchActive) {
            // An empty matcher lets every thread through. The refine flags still apply.
            if (in.searchMatches && !in.searchMatches(*thread))
                continue;
            if (!passesRefine(in, *thread))
                continue;
        }
        if (hideRead) {
            const auto status = statusOf(*thread, latest);
            if (status && *status != mail::MailStatus::Unread)
                continue; // an unknown status stays: it may well be unread
        }
        if (bundle && isBulkMail(*thread, latest).value_or(false)) {
            // The latest mail travels with the bundled thread, which then appears in no row of
            // `threads`.
            model.bundledNewsletters.push_back({thread, latest});
            continue;
        }
        threads.push_back(thread);
    }
    // Reminder views hand their ordering to the caller and are the only views that get mailbox
    // headers. Every other view uses the pinned-first sort. The bundle is not sorted in either
    // case.
    if (reminderView) {
        if (in.orderReminderThreads)
            in.orderReminderThreads(threads);
        model.mailboxHeaders = in.mailboxHeaders;
    } else {
        sortForList(threads, in.inbox);
    }
    return model;
}

// Rows come first, then the bundle, and an id already seen is skipped.
std::vector<std::string> allSelectableIds(const ListModel& model) {
    std::vector<std::string> ids;
    ids.reserve(model.threads.size() + model.bundledNewsletters.size());
    std::unordered_set<std::string_view> seen;
    for (const auto* thread : model.threads)
        if (seen.insert(thread->id).second)
            ids.push_back(thread->id);
    for (const auto& bundled : model.bundledNewsletters)
        if (seen.insert(bundled.thread->id).second)
            ids.push_back(bundled.thread->id);
    return ids;
}

bool anySelectable(const ListModel& model) {
    return !model.threads.empty() || !model.bundledNewsletters.empty();
}

namespace {

// Each mailbox's threads under its header, in the view's order; mailboxes without any get none.
std::vector<ListEntry> mailboxEntries(const ListModel& model) {
    std::vector<ListEntry> entries;
    for (const auto& mailbox : model.mailboxHeaders) {
        std::vector<const mail::Thread*> own;
        for (const auto* thread : model.threads)
            if (thread->accountId == mailbox.connectionId)
                own.push_back(thread);
        if (own.empty())
            continue;
        ListEntry header;
        header.key = mailbox.key;
        header.label = mailbox.label;
        header.count = static_cast<int>(own.size());
        header.mailbox = mailbox.connectionId;
        entries.push_back(std::move(header));
        for (const auto* thread : own)
            entries.push_back({thread->id, thread, {}, 0, {}});
    }
    return entries;
}

} // namespace

std::vector<ListEntry> listEntries(const ListModel& model, core::Instant now) {
    std::vector<ListEntry> entries;
    // There are three shapes. Without a search, more than one mailbox header groups the rows per
    // mailbox. Without a search otherwise, the list is flat. During a search, rows are grouped by
    // age.
    if (!model.searchActive && model.mailboxHeaders.size() > 1)
        return mailboxEntries(model);
    if (!model.searchActive) {
        entries.reserve(model.threads.size());
        for (const auto* thread : model.threads)
            entries.push_back({thread->id, thread, {}, 0, {}});
        return entries;
    }
    static constexpr std::array<std::string_view, 4> kGroups{"Vandaag", "Deze week", "Deze maand",
                                                             "Ouder"};
    static constexpr std::array<std::string_view, 4> kGroupKeys{
        "header:Vandaag", "header:Deze week", "header:Deze maand", "header:Ouder"};
    std::array<std::vector<const mail::Thread*>, 4> grouped;
    const auto nowMs = core::epochMillis(now);
    for (const auto* thread : model.threads) {
        const auto at = core::parseIsoInstant(thread->lastActiveAt);
        // An unparsable timestamp gets the greatest age and lands in the oldest group. A timestamp
        // in the future has a negative age and lands in the first group.
        const auto age = at ? nowMs - core::epochMillis(*at) : INT64_MAX;
        // A thread 3 days old fails the first test and passes the second, so it goes to group 1.
        const std::size_t group = age < kDayMs        ? 0
                                  : age < 7 * kDayMs  ? 1
                                  : age < 30 * kDayMs ? 2
                                                      : 3;
        grouped[group].push_back(thread);
    }
    // Empty groups get no header, and each header carries the number of its rows.
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        if (grouped[g].empty())
            continue;
        entries.push_back({kGroupKeys[g],
                           nullptr,
                           std::string(kGroups[g]),
                           static_cast<int>(grouped[g].size()),
                           {}});
        for (const auto* thread : grouped[g])
            entries.push_back({thread->id, thread, {}, 0, {}});
    }
    return entries;
}

// With 100 entries, the next page is asked for once the last rendered index plus kPagingDistance
// reaches 100. No entries, a search, a fetch already running or no further page all prevent it.
bool shouldFetchNextPage(const ListModel& model, std::size_t entryCount, std::size_t lastRendered) {
    return !model.searchActive && model.mainFolderHasNextPage && !model.mainFolderFetchingNext &&
           entryCount > 0 && lastRendered + kPagingDistance >= entryCount;
}

InboxCounts inboxCounts(const std::vector<const mail::Thread*>& inbox, const InboxState& prefs) {
    InboxCounts counts;
    for (const auto* thread : inbox) {
        // While bundling is on, a thread whose summary labels mark it as bulk mail is not counted.
        // Only summary fields are used here, never a latest mail.
        if (prefs.bundleNewsletters && isBulkMail(*thread, nullptr).value_or(false))
            continue;
        if (thread->latestStatus != mail::MailStatus::Unread)
            continue; // hideRead only removes read threads, which are not counted anyway
        ++counts.unread;
        // VIP unread is counted within the unread, not in addition to it.
        if (thread->latestLabels && hasLabel(*thread->latestLabels, mail::kLabelVip))
            ++counts.vipUnread;
    }
    return counts;
}

int unreadForTitle(const std::vector<const mail::Thread*>& inbox,
                   const std::unordered_map<std::string, const mail::Mail*>& latestMails) {
    int unread = 0;
    for (const auto* thread : inbox) {
        // The summary status comes first here, and the latest mail is used only when it is
        // missing. statusOf has the reverse order. A null mail in the map is skipped.
        std::optional<mail::MailStatus> status = thread->latestStatus;
        if (!status)
            if (auto it = latestMails.find(thread->id); it != latestMails.end() && it->second)
                status = it->second->status;
        unread += status == mail::MailStatus::Unread ? 1 : 0;
    }
    return unread;
}

std::string windowTitle(int unread, bool badgeOn) {
    // Unread 3 gives "(3) Parvel". Zero, a negative count or the badge off gives the bare name.
    if (!badgeOn || unread <= 0)
        return "Parvel";
    return "(" + std::to_string(unread) + ") Parvel";
}

} // namespace parvel::views
