// The loop that brings reminders back and ends automatic ones, in virtual time: due reminders at
// start and on each tick, the period following the setting, a suspended machine, a restart, the
// automatic cancellations and the reply scan after sync signals.
#include "tests/reminders/reminder_fakes.hpp"

#include <gtest/gtest.h>

namespace parvel::reminders::testing {
namespace {

using S = ReminderState;
using Src = ReminderSource;
constexpr auto kManual = ReminderSource::Manual;
constexpr auto kAuto = ReminderSource::Auto;

// Fixture over ReminderHarness with two helpers: one stores a reminder whose due time is relative
// to the fake clock, the other changes the loop period through the settings.
class TriggerLoop : public ReminderHarness {
protected:
    // dueInMs is an offset from the fake clock's current time, so a negative value is already past
    // and 0 is due exactly now. Without text, reminderText stays empty.
    void add(std::string id, S state, Src source, std::string thread, long long dueInMs,
             std::optional<std::string> text = std::nullopt) {
        auto r =
            makeReminder(std::move(id), state, source, std::move(thread), isoAfter(clock, dueInMs));
        r.reminderText = std::move(text);
        store->upsert(r);
    }
    // Only triggerLoopSeconds is set in the patch. The loop reports the period in milliseconds, so
    // 10 becomes 10'000 ms.
    void setPeriod(int seconds) {
        frame::ReminderPatch patch;
        patch.triggerLoopSeconds = seconds;
        settings.setReminders(patch);
    }
};

// On start the due reminders flip to Returned at once, while restores, toasts, sounds and the
// returned hook only appear after runUntilIdle. Only Pending reminders with a time at or before
// now are taken: "back" is already Returned and "ended" is cancelled, so neither is restored.
TEST_F(TriggerLoop, DueRemindersReturnOnceAtStartAndOnTheTickAfterTheirTime) {
    add("past", S::Pending, kManual, "t-past", -60'000, "morgen 9u");
    add("now", S::Pending, kAuto, "t-now", 0);
    add("soon", S::Pending, kManual, "t-soon", 45'000, "2u");
    add("back", S::Returned, kManual, "t-back", -1);
    add("ended", S::CancelledUser, kAuto, "t-ended", -1);

    loop->start();
    EXPECT_EQ(stateOf("past"), S::Returned);
    EXPECT_EQ(stateOf("now"), S::Returned); // a return time equal to now is due
    EXPECT_EQ(stateOf("soon"), S::Pending);
    EXPECT_EQ(stateOf("ended"), S::CancelledUser);
    // The restore, toast and sound work is queued on the fake scheduler, so it has to be drained
    // before env is checked.
    clock.runUntilIdle();
    EXPECT_EQ(env.restored, (std::vector<std::string>{"t-past", "t-now"}));
    // A reminder with text uses that text in its toast; "now" has none and gets the fixed fallback
    // wording instead.
    EXPECT_EQ(env.toasts, (std::vector<std::string>{"Reminder terug: morgen 9u",
                                                    "Reminder terug: mail wacht op antwoord"}));
    // A returning reminder's toast lasts 6000 ms, unlike the 3800 ms of the reply toast.
    EXPECT_EQ(env.toastDurations.front(), core::Millis{6000});
    EXPECT_EQ(env.sounds, 2);
    EXPECT_EQ(env.returnedHook, (std::vector<std::string>{"past", "now"}));

    // The default period is 30 s, so ticks fall at 30 s and 60 s. "soon", due at 45 s, is still
    // Pending after the first tick and returns on the second.
    clock.advance(core::Millis{30'000}); // 30 s: "soon" is due only at 45 s
    EXPECT_EQ(stateOf("soon"), S::Pending);
    clock.advance(core::Millis{30'000});
    EXPECT_EQ(stateOf("soon"), S::Returned);
    EXPECT_EQ(env.sounds, 3);
    // Ten more ticks with nothing pending add no sound, so a Returned reminder never fires again.
    clock.advance(core::Millis{300'000});
    EXPECT_EQ(env.sounds, 3);
    // Every change went to the backend too.
    EXPECT_EQ(backend.server.size(), 5u);
}

// Even with every restore failing, the state still becomes Returned and the toast still shows. The
// restore was tried exactly once.
TEST_F(TriggerLoop, AFailedRestoreNeverHoldsBackTheReturn) {
    env.failRestores = true;
    add("r1", S::Pending, kManual, "t1", -1);
    loop->start();
    clock.runUntilIdle();
    EXPECT_EQ(stateOf("r1"), S::Returned);
    EXPECT_EQ(env.restored, std::vector<std::string>{"t1"});
    EXPECT_EQ(env.toasts.size(), 1u);
}

TEST_F(TriggerLoop, ThePeriodFollowsTheSettingWithoutRestart) {
    loop->start();
    EXPECT_EQ(loop->period(), core::Millis{30'000});
    add("r1", S::Pending, kManual, "t1", 5'000);
    // The new period applies without restarting the loop. With both the start and this change at
    // t=0, r1 (due at 5 s) stays Pending at 9'999 ms and returns at 10'000 ms, not at its own
    // time.
    setPeriod(10);
    EXPECT_EQ(loop->period(), core::Millis{10'000});
    clock.advance(core::Millis{9'999});
    EXPECT_EQ(stateOf("r1"), S::Pending);
    clock.advance(core::Millis{1});
    EXPECT_EQ(stateOf("r1"), S::Returned);
    // This change happens at t=10 s, and r2 is due at 11 s. It is still Pending at 129'999 ms and
    // returns at 130'000 ms, one full 120 s period after the change.
    setPeriod(120);
    add("r2", S::Pending, kManual, "t2", 1'000);
    clock.advance(core::Millis{119'999});
    EXPECT_EQ(stateOf("r2"), S::Pending);
    clock.advance(core::Millis{1});
    EXPECT_EQ(stateOf("r2"), S::Returned);
}

TEST_F(TriggerLoop, ASuspendedMachineNeitherSkipsNorFiresTwice) {
    add("during-sleep", S::Pending, kManual, "t1", 3'600'000, "na de lunch");
    add("long-after", S::Pending, kManual, "t2", 4 * 3'600'000LL);
    loop->start();
    // The wall clock jumps two hours while no timer ran: the machine slept.
    clock.setNow(clock.now() + core::Millis{2 * 3'600'000LL});
    // setNow moves the clock without running any timer, so an overdue reminder waits for the next
    // tick rather than returning at the jump.
    EXPECT_EQ(stateOf("during-sleep"), S::Pending);
    // This fires the tick that was pending. "during-sleep" (due at 1 h, now past 2 h) returns,
    // while "long-after" (due at 4 h) does not.
    clock.advance(core::Millis{30'000}); // the first tick after waking
    EXPECT_EQ(stateOf("during-sleep"), S::Returned);
    EXPECT_EQ(stateOf("long-after"), S::Pending);
    EXPECT_EQ(env.toasts, std::vector<std::string>{"Reminder terug: na de lunch"});
    // The wall clock stepping back (a time correction) brings nothing back twice.
    clock.setNow(clock.now() - core::Millis{3'600'000});
    // After the clock steps back one hour, twenty ticks of 30 s pass. The reminder stays Returned
    // and no second sound plays, even though now is once more before its time.
    clock.advance(core::Millis{600'000});
    EXPECT_EQ(env.sounds, 1);
    EXPECT_EQ(stateOf("during-sleep"), S::Returned);
}

TEST_F(TriggerLoop, AReminderDueWhileTheAppWasClosedReturnsAtTheNextStart) {
    add("r1", S::Pending, kManual, "t1", 3'600'000, "offerte");
    loop->start();
    open(); // the app closes; an hour and more passes
    clock.setNow(clock.now() + core::Millis{2 * 3'600'000LL});
    open();
    // Reopening alone changes nothing: an overdue reminder only returns through a start of the
    // loop.
    EXPECT_EQ(stateOf("r1"), S::Pending);
    // The start's immediate pass catches the reminder that became due while nothing ran.
    loop->start();
    EXPECT_EQ(stateOf("r1"), S::Returned);
    // Opening again still shows Returned, so the change made at start was stored.
    open(); // and the return itself was kept
    EXPECT_EQ(stateOf("r1"), S::Returned);
}

TEST_F(TriggerLoop, AutomaticRemindersEndByAnswerArchiveSpamAndTrash) {
    // act runs one cancel path on a thread and returns how many reminders it ended. autoAfter,
    // reason and feedback are what each ended automatic reminder must hold afterwards, and
    // restored says whether the thread went back once.
    struct Case {
        const char* what;
        std::function<int(ReminderTriggerLoop&, const std::string&)> act;
        S autoAfter;
        std::optional<CancelReason> reason;
        std::optional<std::string> feedback;
        bool restored;
    };
    // Only the reply path records "accurate" feedback and restores the thread; archive, spam and
    // trash leave both alone.
    const std::vector<Case> cases = {
        {"answer", [](auto& l, auto& t) { return l.cancelAutoRemindersOnReply(t, false); },
         S::CancelledReplied, CancelReason::Replied, "accurate", true},
        {"archive or spam", [](auto& l, auto& t) { return l.cancelAutoRemindersOnArchive(t); },
         S::CancelledUser, CancelReason::UserRemoved, std::nullopt, false},
        {"trash", [](auto& l, auto& t) { return l.cancelAutoRemindersOnTrash(t); },
         S::CancelledDeleted, CancelReason::MailDeleted, std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own thread (t1, t2, t3), so reminders left by earlier cases do not
        // change the count.
        const auto thread = "t" + std::to_string(++n);
        add("m" + thread, S::Pending, kManual, thread, 3'600'000);
        add("a" + thread, S::Pending, kAuto, thread, 3'600'000);
        // This automatic reminder has already returned and is still ended. Together with "a" it
        // gives the expected count of 2, while manual "m" is not counted.
        add("b" + thread, S::Returned, kAuto, thread, -1);
        // An automatic reminder on a different thread is outside the call's reach and must stay
        // Pending.
        add("other" + thread, S::Pending, kAuto, "elsewhere" + thread, 3'600'000);
        // Cleared per case, so the restore count checked below belongs to this case alone.
        env.restored.clear();
        EXPECT_EQ(c.act(*loop, thread), 2);
        clock.runUntilIdle();
        EXPECT_EQ(stateOf("m" + thread), S::Pending); // manual reminders are never ended here
        for (const auto& id : {"a" + thread, "b" + thread}) {
            const auto r = find(id).value();
            EXPECT_EQ(r.state, c.autoAfter);
            EXPECT_EQ(r.cancelReason, c.reason);
            // The end time is stamped with the fake clock's current time as an ISO string.
            EXPECT_EQ(r.cancelledAt, core::toIsoString(clock.now()));
            EXPECT_EQ(r.autoFeedback, c.feedback);
        }
        EXPECT_EQ(stateOf("other" + thread), S::Pending);
        EXPECT_EQ(env.restored.size(), c.restored ? 1u : 0u);
        // Once ended, reminders are not ended again, so a repeat call reports 0.
        EXPECT_EQ(c.act(*loop, thread), 0); // nothing left to end
    }
}

TEST_F(TriggerLoop, MailEventsEndWaitsOnAnswersAndHandOwnMailOn) {
    env.addresses = {" Noor@Werk.NL ", "noor@werk.nl", "noor@prive.nl"};
    frame::AiPatch learningOn;
    learningOn.awaitingReplyLearning = true;
    // With learning on, the awaited recipient of a replied reminder is passed on and appears in
    // env.learning.
    settings.setAI(learningOn);
    auto waiting = makeReminder("a1", S::Pending, kAuto, "t1", isoAfter(clock, 3'600'000));
    waiting.awaitedRecipientEmail = "sanne@klant.nl";
    store->upsert(waiting);
    add("m1", S::Pending, kManual, "t1", 3'600'000);
    loop->start();

    // A mail from the user's own address is handed on as own mail and does not count as an answer.
    env.emit(mail::MailAdded{mailFrom("own", "t1", "NOOR@werk.nl")});
    EXPECT_EQ(env.ownMails, std::vector<std::string>{"own"});
    EXPECT_EQ(stateOf("a1"), S::Pending);

    // A mail from another sender on t1 ends only the automatic reminder, restores the thread and
    // shows the reply toast; the manual one stays.
    env.emit(mail::MailAdded{mailFrom("answer", "t1", "sanne@klant.nl")});
    clock.runUntilIdle();
    EXPECT_EQ(stateOf("a1"), S::CancelledReplied);
    EXPECT_EQ(stateOf("m1"), S::Pending);
    EXPECT_EQ(env.restored, std::vector<std::string>{"t1"});
    EXPECT_EQ(env.learning, std::vector<std::string>{"sanne@klant.nl"});
    EXPECT_EQ(env.toasts,
              std::vector<std::string>{"Antwoord ontvangen — thread staat weer in je inbox"});
    EXPECT_EQ(env.toastDurations.back(), core::Millis{3800});

    // Stopping the loop must also drop its mail listener.
    loop->stop();
    EXPECT_FALSE(env.listener);
}

TEST_F(TriggerLoop, TheReplyScanRunsAfterSyncSignalsAndCountsAnsweredThreads) {
    env.addresses = {"noor@werk.nl"};
    // Four threads, each with one automatic reminder, and the state each must reach after a scan.
    // Only a thread whose latest mail is from someone else ends.
    const std::vector<std::tuple<const char*, std::string, S>> threads = {
        {"last mail from the other side", "answered-by-mail", S::CancelledReplied},
        {"mail not loadable, latest sender another", "answered-by-latest", S::CancelledReplied},
        {"last mail the user's own", "own-last", S::Pending},
        {"thread not loadable", "missing", S::Pending},
    };
    env.threads["answered-by-mail"] = threadWithLast("answered-by-mail", "m-a");
    env.mails["m-a"] = mailFrom("m-a", "answered-by-mail", "sanne@klant.nl");
    // The last mail "gone" is not in env.mails, so the answer has to come from the latest sender
    // given here.
    env.threads["answered-by-latest"] =
        threadWithLast("answered-by-latest", "gone", std::string("jan@klant.nl"));
    env.threads["own-last"] = threadWithLast("own-last", "m-o");
    env.mails["m-o"] = mailFrom("m-o", "own-last", "noor@werk.nl");
    for (const auto& [what, thread, expected] : threads)
        add("a-" + thread, S::Pending, kAuto, thread, 3'600'000);
    // A manual reminder on an answered thread is not ended by the scan.
    add("m-answered-by-mail", S::Pending, kManual, "answered-by-mail", 3'600'000);

    loop->start();
    // The first scan runs exactly 3 s after start: nothing at 2'999 ms, one at 3'000 ms.
    clock.advance(core::Millis{2'999});
    EXPECT_EQ(env.sentScans, 0);
    clock.advance(core::Millis{1}); // the scan 3 s after start
    EXPECT_EQ(env.sentScans, 1);
    for (const auto& [what, thread, expected] : threads) {
        SCOPED_TRACE(what);
        EXPECT_EQ(stateOf("a-" + thread), expected);
    }
    EXPECT_EQ(stateOf("m-answered-by-mail"), S::Pending);
    // Both answers share one toast that carries the count, rather than one toast per thread.
    EXPECT_EQ(env.toasts,
              std::vector<std::string>{"2 antwoorden ontvangen — threads staan weer in je inbox"});

    // A signal schedules a scan 1.5 s later; another signal within that time starts it again.
    env.mails["m-o"] = mailFrom("m-o2", "own-last", "sanne@klant.nl");
    // The last mail of own-last now comes from another sender. A MailRemoved carrying the
    // sync-signal id is treated as a sync signal, not as a removed mail.
    const mail::MailChangeEvent signal = mail::MailRemoved{std::string(mail::kSyncSignalMailId)};
    env.emit(signal);
    // The second signal at 1 s restarts the 1.5 s delay. So there is still no scan at 1'000 +
    // 1'499 ms, and one at 2'500 ms.
    clock.advance(core::Millis{1'000});
    env.emit(signal);
    clock.advance(core::Millis{1'499});
    EXPECT_EQ(env.sentScans, 1);
    clock.advance(core::Millis{1});
    EXPECT_EQ(env.sentScans, 2);
    EXPECT_EQ(stateOf("a-own-last"), S::CancelledReplied);
    // With a single answered thread the toast uses its singular wording.
    EXPECT_EQ(env.toasts.back(), "Antwoord ontvangen — thread staat weer in je inbox");
}

TEST_F(TriggerLoop, NoScanWithoutKnownAddressesAndNoNoticeForTheReadingPane) {
    add("a1", S::Pending, kAuto, "t1", 3'600'000);
    env.threads["t1"] = threadWithLast("t1", "m1");
    env.mails["m1"] = mailFrom("m1", "t1", "sanne@klant.nl");
    loop->start();
    // The 5 s cover the 3 s start scan. Without known user addresses, that scan ends nothing.
    clock.advance(core::Millis{5'000});
    EXPECT_EQ(stateOf("a1"), S::Pending); // whose mail is whose is unknown: nothing ends

    env.addresses = {"noor@werk.nl"};
    int answered = -1;
    // scanThreadForReply is a coroutine, so it is spawned on the fake scheduler and its count
    // written into answered. runUntilIdle then drives it to the end.
    core::spawn([](ReminderTriggerLoop& l, int& out) -> core::Task<void> {
        out = co_await l.scanThreadForReply("t1");
    }(*loop, answered));
    clock.runUntilIdle();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(stateOf("a1"), S::CancelledReplied);
    // Scanning one thread directly ends the reminder but shows no toast.
    EXPECT_TRUE(env.toasts.empty());
}

// Addresses are trimmed and lowercased, and blanks and repeats are dropped, keeping the order
// first seen. isFromUser normalises the sender the same way before comparing.
TEST(UserAddresses, TrimmedLowerCaseWithoutRepeats) {
    EXPECT_EQ(normalisedUserAddresses({" A@b.nl", "a@B.NL ", "", "  ", "c@d.nl"}),
              (std::vector<std::string>{"a@b.nl", "c@d.nl"}));
    const auto own = mailFrom("m", "t", " A@B.nl ");
    EXPECT_TRUE(isFromUser(own, {"a@b.nl"}));
    EXPECT_FALSE(isFromUser(own, {"x@b.nl"}));
}

} // namespace
} // namespace parvel::reminders::testing
