// What the list, the side bar and the inbox hint read from the reminders, as tables.
#include "reminders/reminder_views.hpp"

#include "mail/provider_choice.hpp"
#include "mail/repositories.hpp"
#include "reminders/cached_threads.hpp"

#include "tests/reminders/reminder_fakes.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace parvel::reminders::testing {
namespace {

using S = ReminderState;
constexpr auto kManual = ReminderSource::Manual;
constexpr auto kAuto = ReminderSource::Auto;

// Builds a reminder with fixed return and creation times, so tables that only care about state and
// source share them. Either time can be overridden.
Reminder rem(std::string id, S state, ReminderSource source, std::string thread,
             std::string returnAt = "2025-12-16T09:00:00.000Z",
             std::string createdAt = "2025-12-10T09:00:00.000Z") {
    auto r = makeReminder(std::move(id), state, source, std::move(thread), std::move(returnAt));
    r.createdAt = std::move(createdAt);
    return r;
}

// Shared table covering manual and automatic reminders in every state. The middle part of each
// thread id is the mailbox that the scope and linked-mailbox checks compare against.
const std::vector<Reminder> kMixed = {
    rem("1", S::Pending, kManual, "gmail:c1:t1"),
    rem("2", S::Returned, kManual, "gmail:c1:t1"),
    rem("3", S::Pending, kAuto, "gmail:c1:t2"),
    rem("4", S::Returned, kAuto, "outlook:c2:t3"), // in both views
    rem("5", S::CancelledUser, kManual, "gmail:c1:t4"),
    rem("6", S::CancelledReplied, kAuto, "gmail:c1:t5"),
    rem("7", S::Pending, kManual, "gmail:c1:gone"), // not a thread of a linked mailbox
};

// My reminders takes threads of active manual reminders plus returned automatic ones, which is why
// t3 shows in both views. Awaiting reply takes threads of active automatic ones. Cancelled
// reminders show in neither. Only threads with a pending manual reminder are away from the inbox,
// and an empty list gives a hint that is not shown.
TEST(ReminderViews, ThreadsOfEachViewAndWhatTheInboxLeavesOut) {
    EXPECT_EQ(reminderThreadIds(kMixed, ReminderView::MyReminders),
              (std::vector<std::string>{"gmail:c1:t1", "outlook:c2:t3", "gmail:c1:gone"}));
    EXPECT_EQ(reminderThreadIds(kMixed, ReminderView::AwaitingReply),
              (std::vector<std::string>{"gmail:c1:t2", "outlook:c2:t3"}));
    EXPECT_EQ(threadsAwayUntilReminder(kMixed),
              (std::unordered_set<std::string>{"gmail:c1:t1", "gmail:c1:gone"}));
    EXPECT_EQ(inboxReminderHint(kMixed), (InboxReminderHint{2, 3}));
    EXPECT_FALSE(inboxReminderHint({}).shown());
    EXPECT_EQ(parseReminderView("reminders-waiting"), ReminderView::AwaitingReply);
    EXPECT_EQ(parseReminderView("inbox"), std::nullopt);
}

// Only threads the predicate accepts are counted, so "gone" (reminder 7) drops out. My reminders:
// threads t1 and t3, returned reminders 2 and 4, pending reminder 1. Waiting: threads t2 and t3,
// one returned, one pending.
TEST(ReminderViews, CountsKeepOnlyThreadsOfLinkedMailboxes) {
    int lookups = 0;
    const auto counts = reminderCounts(kMixed, [&](std::string_view id) {
        ++lookups;
        return id != "gmail:c1:gone";
    });
    EXPECT_EQ(counts, (ReminderCounts{.myThreadCount = 2,
                                      .waitingThreadCount = 2,
                                      .myReturnedCount = 2,
                                      .myPendingCount = 1,
                                      .waitingReturnedCount = 1,
                                      .waitingPendingCount = 1}));
    // The active threads are t1, t2, t3 and gone. t1 holds two reminders but is looked up once,
    // and the cancelled t4 and t5 are never looked up.
    EXPECT_EQ(lookups, 4); // each thread once
    EXPECT_EQ(reminderCounts(kMixed, [](std::string_view) { return false; }), ReminderCounts{});
}

// Only cancelled reminders aimed at a thread are recoverable: "active" is pending and "other"
// targets a mail. They are sorted newest end first, and a reminder without an end time uses its
// creation time, which puts "d" last.
TEST(ReminderViews, EndedRemindersComeBackReturnedWhenTheirTimeHasPassed) {
    auto replied = rem("r", S::CancelledReplied, kAuto, "t1", "2025-12-15T11:00:00.000Z");
    replied.cancelledAt = "2025-12-14T09:00:00.000Z";
    replied.cancelReason = CancelReason::Replied;
    auto removed = rem("u", S::CancelledUser, kManual, "t2", "2025-12-20T09:00:00.000Z");
    removed.cancelledAt = "2025-12-15T09:00:00.000Z";
    auto deleted = rem("d", S::CancelledDeleted, kAuto, "t3"); // no end time: its creation
    auto active = rem("a", S::Pending, kManual, "t4");
    auto other = rem("o", S::CancelledUser, kManual, "x");
    other.targetType = "mail";
    std::vector<std::string> order;
    for (const auto& r : recoverableReminders({deleted, replied, active, removed, other}))
        order.push_back(r.id);
    EXPECT_EQ(order, (std::vector<std::string>{"u", "r", "d"}));

    const auto now = core::instantFromEpochMillis(1'765'800'000'000); // 2025-12-15T12:00Z
    // A reminder whose return time is already past comes back Returned, one still ahead comes back
    // Pending, and the end time and reason are cleared.
    const auto back = restoredReminder(replied, now);
    EXPECT_EQ(back.state, S::Returned); // its time passed: straight into "Mijn reminders"
    EXPECT_TRUE(inMyReminders(back));
    EXPECT_EQ(back.cancelledAt, std::nullopt);
    EXPECT_EQ(back.cancelReason, std::nullopt);
    EXPECT_EQ(restoredReminder(removed, now).state, S::Pending);
}

TEST(ReminderViews, MailboxScope) {
    // With no linked mailbox the scope is merged. With one it is that mailbox whatever the
    // setting. With several, a setting naming a linked mailbox is kept, and an unknown or empty
    // setting falls back to merged.
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
        {{}, "c1", "merged"},           {{"c1"}, "merged", "c1"},     {{"c1", "c2"}, "c2", "c2"},
        {{"c1", "c2"}, "c9", "merged"}, {{"c1", "c2"}, "", "merged"},
    };
    for (const auto& [linked, setting, expected] : cases)
        EXPECT_EQ(reminderMailboxScope(linked, setting), expected) << setting;
    // A thread is in scope when its mailbox part equals the scope. Merged takes every thread.
    EXPECT_TRUE(threadInScope("gmail:c1:t1", "c1"));
    EXPECT_FALSE(threadInScope("outlook:c2:t3", "c1"));
    EXPECT_TRUE(threadInScope("outlook:c2:t3", "merged"));
}

TEST(ReminderViews, OrderByReturnThenPinThenWaitThenActivity) {
    const auto thread = [](std::string id, std::string lastActive) {
        mail::Thread t;
        t.id = std::move(id);
        t.lastActiveAt = std::move(lastActive);
        return t;
    };
    const std::vector<mail::Thread> threads = {
        thread("late", "2025-12-15T10:00:00.000Z"),
        thread("early", "2025-12-01T10:00:00.000Z"),
        thread("tie-pinned", "2025-12-02T10:00:00.000Z"),
        thread("tie-old-wait", "2025-12-03T10:00:00.000Z"),
        thread("tie-new-wait", "2025-12-14T10:00:00.000Z"),
        thread("none", "2025-12-15T11:00:00.000Z"),
    };
    // Threads are ordered by pending return time, so "early" comes first. At the equal return time
    // the pinned thread leads, and "none", with only a cancelled reminder, comes last despite
    // being the most recently active.
    const std::vector<Reminder> reminders = {
        rem("a", S::Pending, kAuto, "late", "2025-12-20T09:00:00.000Z"),
        rem("b", S::Pending, kAuto, "early", "2025-12-16T09:00:00.000Z"),
        rem("b2", S::Pending, kAuto, "late", "2025-12-21T09:00:00.000Z"),
        rem("c", S::Pending, kAuto, "tie-pinned", "2025-12-18T09:00:00.000Z"),
        rem("d", S::Pending, kAuto, "tie-old-wait", "2025-12-18T09:00:00.000Z",
            "2025-12-01T09:00:00.000Z"),
        rem("e", S::Pending, kAuto, "tie-new-wait", "2025-12-18T09:00:00.000Z",
            "2025-12-14T09:00:00.000Z"),
        rem("f", S::CancelledUser, kAuto, "none", "2025-12-01T09:00:00.000Z"),
    };
    // orderReminderThreads returns these same pointers, so threads must outlive the result.
    std::vector<const mail::Thread*> pointers;
    for (const auto& t : threads)
        pointers.push_back(&t);
    const auto order = [&](bool byUrgency) {
        ReminderOrdering ordering{ReminderView::AwaitingReply, byUrgency,
                                  core::instantFromEpochMillis(1'765'800'000'000),
                                  [](const mail::Thread& t) { return t.id == "tie-pinned"; }};
        std::vector<std::string> ids;
        for (const auto* t : orderReminderThreads(pointers, reminders, ordering))
            ids.push_back(t->id);
        return ids;
    };
    // With byUrgency the earlier-created wait (d) leads its tie. Without it the two swap, and here
    // the newer-created thread is also the more recently active one.
    EXPECT_EQ(order(true), (std::vector<std::string>{"early", "tie-pinned", "tie-old-wait",
                                                     "tie-new-wait", "late", "none"}));
    EXPECT_EQ(order(false), (std::vector<std::string>{"early", "tie-pinned", "tie-new-wait",
                                                      "tie-old-wait", "late", "none"}));
}

} // namespace
} // namespace parvel::reminders::testing

namespace parvel::reminders::testing {
namespace {

// The counts resolve reminder threads through the cache: a thread entry wins over a list's copy,
// threads of other mailboxes and unknown threads are not kept.
TEST(ReminderViews, CountsResolveThreadsThroughTheCache) {
    core::ManualScheduler clock;
    mail::MailProviders providers{clock, ""};
    mail::AccountStore accounts{nullptr, clock};
    mail::ThreadCache cache{clock, mail::MailProviderSelector(providers, {}), accounts};
    const auto thread = [](std::string id, std::string connection) {
        mail::Thread t;
        t.id = std::move(id);
        t.accountId = std::move(connection);
        t.lastActiveAt = "2025-12-15T10:00:00.000Z";
        return t;
    };
    cache.setData(cache.keyFor({}),
                  mail::ThreadPages{{thread("gmail:c1:t1", "c1"), thread("gmail:c1:t2", "c1"),
                                     thread("outlook:c2:t3", "c2"), thread("gmail:c1:t8", "c1")}},
                  clock.now());
    // The thread entry knows t2 moved to a mailbox that is no longer linked.
    cache.setData(mail::threadKey("gmail:c1:t2", ""), thread("gmail:c1:t2", "c9"), clock.now());

    // Only threads some reminder points at can be found: t8 is cached but gives nullptr. A
    // thread's own cache entry overrides the copy from the list, so t2 reports mailbox c9.
    const CachedThreads threads(cache, kMixed);
    EXPECT_EQ(threads.find("gmail:c1:t2")->accountId, "c9");
    EXPECT_EQ(threads.find("gmail:c1:gone"), nullptr);
    EXPECT_EQ(threads.find("gmail:c1:t8"), nullptr); // cached, but no reminder points at it
    // Keeps a thread only when it is in the cache and its mailbox is linked. t2 now sits in c9 and
    // drops out, leaving one waiting thread (t3) with no pending reminder; "gone" is not cached at
    // all.
    const LinkedThreadFilter linked(threads, {"c1", "c2"});
    EXPECT_EQ(reminderCounts(kMixed, std::cref(linked)),
              (ReminderCounts{.myThreadCount = 2,
                              .waitingThreadCount = 1,
                              .myReturnedCount = 2,
                              .myPendingCount = 1,
                              .waitingReturnedCount = 1,
                              .waitingPendingCount = 0}));
}

// Setting a time from the popover: a thread's active manual reminder moves (a returned one
// becomes pending again, not through a transition); a thread with only an automatic one, or an
// ended one, gets a new manual reminder.
TEST(ReminderViews, SettingATimeMovesTheManualReminderOrMakesOne) {
    const auto now = *core::parseIsoInstant("2025-12-16T10:00:00.000Z");
    const auto at = *core::parseIsoInstant("2025-12-17T08:00:00.000Z");
    struct Case {
        const char* name;
        std::vector<Reminder> existing;
        std::string phrase;
        std::string id, state, text;
    };
    // A returned manual reminder with its own text, used to check that an existing one is moved
    // rather than replaced.
    auto typed = rem("rem-1", S::Returned, kManual, "t1");
    typed.reminderText = "eerder";
    // A new reminder's id is "rem-" plus now in epoch milliseconds. The phrase is trimmed, and a
    // blank phrase keeps the existing text. An automatic, ended or other-thread reminder does not
    // count as the thread's active manual one.
    const Case cases[] = {
        {"none yet", {}, " morgen 9u ", "rem-1765879200000", "pending", "morgen 9u"},
        {"returned manual", {typed}, "morgen 9u", "rem-1", "pending", "morgen 9u"},
        {"no phrase keeps the text", {typed}, "  ", "rem-1", "pending", "eerder"},
        {"only automatic", {rem("auto-1", S::Pending, kAuto, "t1")}, "2u", "rem-1765879200000",
         "pending", "2u"},
        {"only ended", {rem("rem-0", S::CancelledUser, kManual, "t1")}, "2u",
         "rem-1765879200000", "pending", "2u"},
        {"another thread's", {rem("rem-9", S::Pending, kManual, "t2")}, "2u",
         "rem-1765879200000", "pending", "2u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = manualReminderAt(c.existing, "t1", at, c.phrase, "always", now);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.targetId, "t1");
        EXPECT_EQ(r.source, kManual);
        EXPECT_EQ(std::string(reminderStateName(r.state)), c.state);
        EXPECT_EQ(r.returnAt, "2025-12-17T08:00:00.000Z");
        EXPECT_EQ(r.reminderText.value_or(""), c.text);
        // A moved reminder keeps its own condition and creation time, so these are checked only
        // for newly made ones.
        if (r.id != "rem-1") {
            EXPECT_EQ(r.condition, "always");
            EXPECT_EQ(r.createdAt, "2025-12-16T10:00:00.000Z");
        }
    }
}

// No notice when nothing is ended. In kMixed the two cancelled reminders (5 and 6) give a count of
// 2.
TEST(ReminderViews, RecoverableNoticeCountsEndedThreadReminders) {
    EXPECT_EQ(recoverableNotice({}), std::nullopt);
    EXPECT_EQ(recoverableNotice({rem("a", S::Pending, kManual, "t1")}), std::nullopt);
    EXPECT_EQ(recoverableNotice(kMixed), "2 reminders kunnen worden hersteld");
    EXPECT_EQ(recoverableNotice({rem("a", S::CancelledDeleted, kAuto, "t1")}),
              "1 reminder kunnen worden hersteld");
}

} // namespace
} // namespace parvel::reminders::testing
