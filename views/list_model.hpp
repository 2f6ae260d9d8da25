#pragma once
// What the middle column shows for a view, computed from what the thread cache holds: which
// lists are merged, what the toggles filter, the order, the newsletter bundle, what can be
// selected, and the entries the virtual list draws. Pure functions over the cache's data, so
// every rule is checked by tables of cases and the whole recomputation can be measured.
//
// Search, labels and reminders have their own subsystems; their inputs are here (the query, the
// active label, the threads held back by a pending reminder, the search matcher) and stay empty
// until those subsystems fill them.

#include "core/time.hpp"
#include "frame/state/view_name.hpp"
#include "mail/records.hpp"
#include "views/inbox_store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parvel::views {

using frame::ViewName;

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kRecentMs = 2'592'000'000; // 30 days
inline constexpr int kHeaderHeight = 28;
inline constexpr int kRowHeight = 84;
inline constexpr std::size_t kOverscan = 8;
inline constexpr std::size_t kPagingDistance = 10;

// The views whose middle column is not a thread list.
bool isListView(ViewName view);
bool isReminderView(ViewName view);
// The mail folder a list view shows.
std::string folderOfView(ViewName view, std::string_view outlookBrowseFolder);

// "label:" + label (quoted when it holds a blank) + " " + query, or the query alone.
std::string effectiveQuery(std::string_view searchText, const std::optional<std::string>& label);

struct RefineToggles {
    bool unread = false;
    bool attachment = false;
    bool recent = false;
    bool personal = false;
};

// The status a row goes by: its latest mail's when known, else the thread's own.
std::optional<mail::MailStatus> statusOf(const mail::Thread& thread, const mail::Mail* latest);
// Whether the thread carries "newsletter" or "automated"; nothing when its labels are unknown.
std::optional<bool> isBulkMail(const mail::Thread& thread, const mail::Mail* latest);

// A reminder view's mailbox header: the connection id, its label and the entry's stable key.
struct MailboxHeader {
    std::string connectionId;
    std::string label;
    std::string key; // "header:" + connection id
};

struct ListModelInputs {
    ViewName view = ViewName::Inbox;
    std::string_view searchText; // trimmed, already past its 350 ms pause
    std::optional<std::string> activeLabel;
    RefineToggles refine;
    std::vector<const mail::Thread*> main; // the list query of the view's folder
    bool mainPending = false;              // the main list has no data yet
    bool mainHasNextPage = false;
    bool mainFetchingNext = false;
    bool mainFetching = false; // refetching, or showing the previous list until the new one
    // Searched besides the main list: Done and sent, then the server's hits.
    std::vector<const mail::Thread*> archive;
    std::vector<const mail::Thread*> sent;
    std::vector<const mail::Thread*> serverHits;
    // Latest mail per thread id, known while a search runs.
    std::unordered_map<std::string, const mail::Mail*> lastMailByThread;
    // Threads whose manual reminder is pending: they leave inbox and sent until it returns.
    std::unordered_set<std::string> heldByReminder;
    // Reminder views: the threads of the reminders that pass the view's filter (within the
    // mailbox scope), and their order (earliest return first; the reminders know the rest).
    std::vector<const mail::Thread*> reminderThreads;
    bool reminderThreadsPending = false;
    std::function<void(std::vector<const mail::Thread*>&)> orderReminderThreads;
    // Reminder views over several linked mailboxes in "merged" scope: one header per mailbox,
    // in account order (connection id, label).
    std::vector<MailboxHeader> mailboxHeaders;
    // Whether a thread matches the parsed query; empty keeps every thread.
    std::function<bool(const mail::Thread&)> searchMatches;
    const InboxState* inbox = nullptr;
    core::Instant now{};
};

struct BundledNewsletter {
    const mail::Thread* thread = nullptr;
    const mail::Mail* mail = nullptr; // its latest mail, when known
};

struct ListModel {
    std::vector<const mail::Thread*> threads; // final order
    std::vector<MailboxHeader> mailboxHeaders;
    std::vector<const mail::Thread*> preFiltered;
    std::vector<BundledNewsletter> bundledNewsletters;
    bool searchActive = false;
    bool mainFolderPending = false;
    bool mainFolderHasNextPage = false;
    bool mainFolderFetchingNext = false;
    bool mainFolderFetching = false;
};

ListModel computeListModel(const ListModelInputs& in);

// The ids of `threads` followed by those of the bundle, without repeats: what "select all"
// selects. Asked for when needed, not with every recomputation (a hundred thousand ids).
std::vector<std::string> allSelectableIds(const ListModel& model);
bool anySelectable(const ListModel& model);

// One entry of the virtual list: a header (age group) or a thread.
struct ListEntry {
    // The thread id, or "header:" + label; a view of the thread's own id (valid as long as the
    // thread pointer), so listing a hundred thousand threads copies no text.
    std::string_view key;
    const mail::Thread* thread = nullptr;
    std::string label; // headers only
    int count = 0;
    std::string mailbox; // mailbox headers: the connection id
};

// Age groups while searching ("Vandaag", "Deze week", "Deze maand", "Ouder", empty ones left
// out), one header per mailbox in a merged reminder view over several, else one entry per
// thread.
std::vector<ListEntry> listEntries(const ListModel& model, core::Instant now);

// Whether the list should ask for its next page now that `lastRendered` is drawn.
bool shouldFetchNextPage(const ListModel& model, std::size_t entryCount, std::size_t lastRendered);

// The navigation counts over the active mailbox's inbox list after the inbox toggles.
struct InboxCounts {
    int unread = 0;
    int vipUnread = 0;
};
InboxCounts inboxCounts(const std::vector<const mail::Thread*>& inbox, const InboxState& prefs);
// Unread threads for the window title; a thread without a status of its own counts by its
// latest mail when known.
int unreadForTitle(const std::vector<const mail::Thread*>& inbox,
                   const std::unordered_map<std::string, const mail::Mail*>& latestMails);
// "(n) Parvel", or "Parvel" for none or with the badge off.
std::string windowTitle(int unread, bool badgeOn);

} // namespace parvel::views
