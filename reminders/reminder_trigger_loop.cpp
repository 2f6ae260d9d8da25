/*
 * Runs the reminder loop that returns due reminders, ends automatic ones when a thread is
 * answered, archived or trashed, and scans threads for replies after a sync. start() subscribes to
 * settings and mail, checks at once, then chains one-shot timers, each tick rescheduling the next;
 * stop() cancels timers and subscriptions. Every change goes through ReminderStore::upsert, and
 * the work is always decided on a copy of the store's list because each upsert changes that list.
 * Scans share the scanning_ flag, so a scan started while another runs resolves with 0 at once.
 */
#include "reminders/reminder_trigger_loop.hpp"

#include "core/attempt.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "mail/own_mail.hpp"

#include <algorithm>
#include <set>

namespace parvel::reminders {
namespace {

// Seconds become milliseconds after the floor: a setting of 5 gives 10000 ms, and 30 gives 30000
// ms.
core::Millis periodOf(const frame::SettingsState& state) {
    // The settings keep the value in range; a zero would spin the loop, so never below 10 s.
    return core::Millis{std::max(10, state.reminders.triggerLoopSeconds) * 1000LL};
}

// Times in the one canonical form ("2026-12-16T09:00:00.000Z") order as their texts do, which
// spares parsing ten thousand of them on every tick; anything else is parsed.
bool isCanonicalIso(std::string_view text) {
    return text.size() == 24 && text[10] == 'T' && text[23] == 'Z' && text[19] == '.';
}

// Canonical times are compared as text against nowIso, which must come from toIsoString for the
// text order to match time order. Any other form is parsed, and a time that fails to parse is
// never due.
bool dueBy(const std::string& returnAt, core::Instant now, const std::string& nowIso) {
    if (isCanonicalIso(returnAt))
        return returnAt <= nowIso;
    const auto at = core::parseIsoInstant(returnAt);
    return at && *at <= now;
}

// A removal of the sync-signal mail id marks a finished sync, not a real removal.
bool isSyncSignal(const mail::MailChangeEvent& event) {
    const auto* removed = std::get_if<mail::MailRemoved>(&event);
    return removed && removed->mailId == mail::kSyncSignalMailId;
}

} // namespace

// By default the Sent scan completes at once and does nothing.
core::Task<void> ReminderEnvironment::scanSentFolder() {
    co_return;
}

std::vector<std::string> normalisedUserAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> out;
    for (const auto& address : addresses) {
        auto normal = core::lowerAscii(core::trimmed(address));
        if (!normal.empty() && std::find(out.begin(), out.end(), normal) == out.end())
            out.push_back(std::move(normal));
    }
    return out;
}

// The sender is trimmed and lower-cased the same way, so `userAddresses` must already be
// normalised for a match. With no addresses, the decision falls to isOwnMail with an empty
// address.
bool isFromUser(const mail::Mail& mail, const std::vector<std::string>& userAddresses) {
    if (userAddresses.empty())
        return mail::isOwnMail(mail, "");
    const auto sender = core::lowerAscii(core::trimmed(mail.from.email));
    return std::find(userAddresses.begin(), userAddresses.end(), sender) != userAddresses.end();
}

// The period is read here as well, so period() holds a value before start().
ReminderTriggerLoop::ReminderTriggerLoop(core::Scheduler& scheduler, ReminderStore& store,
                                         frame::SettingsStore& settings,
                                         ReminderEnvironment& environment)
    : scheduler_(scheduler), store_(store), settings_(settings), environment_(environment),
      period_(periodOf(settings.state())) {}

// Cancels timers and subscriptions before the members they call into are destroyed.
ReminderTriggerLoop::~ReminderTriggerLoop() {
    stop();
}

// Repeated calls do nothing. The period is read again because the settings may have changed since
// construction. The order matters: due reminders return at once, then the tick chain starts, then
// the first reply scan runs after 3000 ms.
void ReminderTriggerLoop::start() {
    if (running_)
        return;
    running_ = true;
    period_ = periodOf(settings_.state());
    settingsFollow_ = settings_.subscribe(
        [this](const frame::SettingsState& state, const frame::SettingsChange& change) {
            if (change.touches(frame::SettingsSection::Reminders))
                followSettings(state);
        });
    mailFollow_ = environment_.subscribeToMail(
        tasks_.guard([this](const mail::MailChangeEvent& event) { onMailChange(event); }));
    checkDueReminders();
    schedule();
    scheduleSyncScan(kFirstReplyScanDelay);
}

// Repeated calls do nothing. Exchanging mailFollow_ for an empty function means the unsubscribe
// runs once and a later start() subscribes afresh.
void ReminderTriggerLoop::stop() {
    if (!running_)
        return;
    running_ = false;
    tick_.cancel();
    syncScan_.cancel();
    settingsFollow_.reset();
    if (auto unsubscribe = std::exchange(mailFollow_, {}))
        unsubscribe();
}

// Assigning tick_ replaces any pending timer, so at most one tick is scheduled.
void ReminderTriggerLoop::schedule() {
    tick_ = scheduler_.after(period_, tasks_.guard([this] { onTick(); }));
}

// A stopped loop does not reschedule, which ends the chain.
void ReminderTriggerLoop::onTick() {
    if (!running_)
        return;
    checkDueReminders();
    schedule();
}

// The new period counts from the change: with a 60 s period and 50 s elapsed, switching to 30 s
// fires 30 s later, not 20 s.
void ReminderTriggerLoop::followSettings(const frame::SettingsState& state) {
    const auto period = periodOf(state);
    if (!running_ || period == period_)
        return;
    period_ = period;
    schedule(); // the old timer goes with the assignment
}

// Each due reminder is upserted as returned before its sound, toast and follow-up, so the next
// check no longer sees it as pending. Thread reminders are also restored to the inbox.
// reminderReturned runs only for thread reminders without an auto draft. The result is the number
// returned.
int ReminderTriggerLoop::checkDueReminders() {
    const auto now = scheduler_.now();
    const auto nowIso = core::toIsoString(now);
    // Decided on a copy: every upsert below changes the store's list.
    std::vector<Reminder> due;
    for (const auto& r : store_.reminders())
        if (r.state == ReminderState::Pending && dueBy(r.returnAt, now, nowIso))
            due.push_back(r);
    for (const auto& r : due) {
        const auto returned = transitionReminder(r, ReminderState::Returned, std::nullopt, now);
        store_.upsert(returned);
        if (returned.targetType == "thread")
            restoreQuietly(returned.targetId);
        environment_.playReminderSound();
        const auto text = returned.reminderText.value_or("");
        environment_.toast("Reminder terug: " + (text.empty() ? "mail wacht op antwoord" : text),
                           kReturnedToastDuration);
        if (returned.targetType == "thread" && !returned.autoDraftId)
            environment_.reminderReturned(returned);
    }
    return static_cast<int>(due.size());
}

// Runs asynchronously; a failure is only logged and leaves the reminder's change in place.
void ReminderTriggerLoop::restoreQuietly(const std::string& threadId) {
    tasks_.spawn(environment_.restoreToInbox(threadId), [threadId](std::exception_ptr error) {
        core::logWarn("[parvel] thread " + threadId +
                      " niet terug in inbox: " + core::describeException(error));
    });
}

// ---- Automatic cancellations -----------------------------------------------------------------

int ReminderTriggerLoop::endAutomatic(const std::string& threadId, ReminderState to,
                                      CancelReason reason, bool answered) {
    std::vector<Reminder> ending;
    for (const auto& r : store_.reminders())
        if (r.targetType == "thread" && r.targetId == threadId &&
            r.source == ReminderSource::Auto && isActive(r))
            ending.push_back(r);
    // Read once per call, so every reminder ended in this call sees the same setting.
    const bool learning = settings_.state().ai.awaitingReplyLearning;
    // Only active automatic reminders of this thread are ended. An answer also marks the
    // reminder's feedback as accurate, and the learning step receives the awaited address only
    // when learning is on and an address is known.
    for (const auto& r : ending) {
        auto ended = transitionReminder(r, to, reason, scheduler_.now());
        if (answered)
            ended.autoFeedback = "accurate";
        store_.upsert(ended);
        if (answered && learning && ended.awaitedRecipientEmail)
            environment_.replyLearningFeedback(*ended.awaitedRecipientEmail);
    }
    return static_cast<int>(ending.size());
}

int ReminderTriggerLoop::cancelAutoRemindersOnReply(const std::string& threadId,
                                                    bool toastForSingleMail) {
    const int ended =
        endAutomatic(threadId, ReminderState::CancelledReplied, CancelReason::Replied, true);
    // When nothing ended, the thread is neither restored nor announced.
    if (ended == 0)
        return 0;
    restoreQuietly(threadId);
    if (toastForSingleMail)
        environment_.toast("Antwoord ontvangen — thread staat weer in je inbox",
                           kAnswerToastDuration);
    return ended;
}

int ReminderTriggerLoop::cancelAutoRemindersOnArchive(const std::string& threadId) {
    return endAutomatic(threadId, ReminderState::CancelledUser, CancelReason::UserRemoved, false);
}

int ReminderTriggerLoop::cancelAutoRemindersOnTrash(const std::string& threadId) {
    return endAutomatic(threadId, ReminderState::CancelledDeleted, CancelReason::MailDeleted,
                        false);
}

// ---- Mail events and scans -------------------------------------------------------------------

std::vector<std::string> ReminderTriggerLoop::userAddresses() const {
    return normalisedUserAddresses(environment_.accountAddresses());
}

// A sync signal restarts the scan delay. Of the other events only added mail counts: mail from the
// user goes to ownMailSent, and any other mail counts as a reply in its thread.
void ReminderTriggerLoop::onMailChange(const mail::MailChangeEvent& event) {
    if (!running_)
        return;
    if (isSyncSignal(event)) {
        scheduleSyncScan(kReplyScanDelay);
        return;
    }
    const auto* added = std::get_if<mail::MailAdded>(&event);
    if (!added)
        return;
    if (isFromUser(added->mail, userAddresses()))
        environment_.ownMailSent(added->mail);
    else
        cancelAutoRemindersOnReply(added->mail.threadId, true);
}

// Replacing syncScan_ drops the pending timer, so a burst of signals yields one scan 1500 ms after
// the last.
void ReminderTriggerLoop::scheduleSyncScan(core::Millis delay) {
    // A new signal within the delay starts it again.
    syncScan_ = scheduler_.after(delay, tasks_.guard([this] {
        // The loop is passed as a parameter, not captured, because coroutine parameters are copied
        // into the coroutine frame while the lambda object itself is gone once the call returns.
        tasks_.spawn([](ReminderTriggerLoop* loop) -> core::Task<void> {
            co_await loop->runSyncScan();
        }(this));
    }));
}

core::Task<int> ReminderTriggerLoop::runSyncScan() {
    if (scanning_)
        co_return 0;
    scanning_ = true;
    // The guard clears scanning_ on every exit, including early returns and exceptions.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scanning_};
    // A failed Sent scan is logged and the reply scan still runs.
    auto sentScan = core::attempt(environment_.scanSentFolder());
    if (auto outcome = co_await std::move(sentScan); !outcome)
        core::logWarn("[parvel] Sent-scan mislukt: " + outcome.describe());
    std::vector<std::string> threadIds;
    std::set<std::string> seen;
    // Collects distinct active thread targets in list order, so a thread with several reminders is
    // loaded once.
    for (const auto& r : store_.reminders())
        if (r.targetType == "thread" && isActive(r) && seen.insert(r.targetId).second)
            threadIds.push_back(r.targetId);
    auto scanning = replyScan(std::move(threadIds));
    const int answered = co_await std::move(scanning);
    if (answered == 1)
        environment_.toast("Antwoord ontvangen — thread staat weer in je inbox",
                           kAnswerToastDuration);
    else if (answered > 1)
        environment_.toast(std::to_string(answered) +
                               " antwoorden ontvangen — threads staan weer in je inbox",
                           kAnswerToastDuration);
    co_return answered;
}

// Shares scanning_ with runSyncScan, so it resolves with 0 while a sync scan runs. It shows no
// toast.
core::Task<int> ReminderTriggerLoop::scanThreadForReply(std::string threadId) {
    if (scanning_)
        co_return 0;
    scanning_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{scanning_};
    auto scanning = replyScan({std::move(threadId)});
    co_return co_await std::move(scanning);
}

// Without known addresses nobody's mail can be told apart, and without active reminders nothing
// could end, so neither case loads anything. A thread counts only when at least one automatic
// reminder ended, so an answered thread holding only manual reminders adds nothing.
core::Task<int> ReminderTriggerLoop::replyScan(std::vector<std::string> threadIds) {
    const auto addresses = userAddresses();
    const bool anyActive = std::any_of(store_.reminders().begin(), store_.reminders().end(),
                                       [](const Reminder& r) { return isActive(r); });
    if (addresses.empty() || !anyActive)
        co_return 0;
    int answeredThreads = 0;
    for (const auto& threadId : threadIds) {
        auto asking = threadAnswered(threadId, addresses);
        if (!co_await std::move(asking))
            continue;
        // Both sources are looked at; only automatic reminders end by an answer.
        if (cancelAutoRemindersOnReply(threadId, false) > 0)
            ++answeredThreads;
    }
    co_return answeredThreads;
}

// The last message decides, looked up in order: the loaded messages, else the last mail id loaded
// separately, else latestFrom. A failed thread load gives false, and a failed mail load falls
// through to latestFrom. An empty sender gives false.
core::Task<bool> ReminderTriggerLoop::threadAnswered(std::string threadId,
                                                     std::vector<std::string> addresses) {
    auto loadingThread = core::attempt(environment_.loadThread(threadId));
    auto thread = co_await std::move(loadingThread);
    if (!thread)
        co_return false;
    if (thread->messages && !thread->messages->empty())
        co_return !isFromUser(thread->messages->back(), addresses);
    if (!thread->mailIds.empty()) {
        auto loadingMail = core::attempt(environment_.loadMail(thread->mailIds.back()));
        if (auto last = co_await std::move(loadingMail))
            co_return !isFromUser(*last, addresses);
    }
    if (!thread->latestFrom)
        co_return false;
    const auto sender = core::lowerAscii(core::trimmed(thread->latestFrom->email));
    co_return !sender.empty() &&
        std::find(addresses.begin(), addresses.end(), sender) == addresses.end();
}

} // namespace parvel::reminders
