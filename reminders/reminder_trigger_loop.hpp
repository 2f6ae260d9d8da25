#pragma once
// Brings due reminders back and ends automatic ones when they are answered or the thread is
// archived, marked as spam or trashed.
//
// The loop checks once when it starts (so a reminder that came due while the app was closed
// returns at once) and then every `reminders.triggerLoopSeconds`, a period replaced as soon as
// the setting changes. The timer runs on the loop's monotonic clock, but each check compares
// with the wall clock: after a suspended laptop wakes, the first tick returns everything that
// came due meanwhile, and a returned reminder is never returned twice because the check only
// picks "pending" ones and changes them before anything else happens.

#include "core/scheduler.hpp"
#include "core/task.hpp"
#include "core/task_scope.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/mail_provider.hpp"
#include "reminders/reminder_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::reminders {

inline constexpr core::Millis kReplyScanDelay{1500};
inline constexpr core::Millis kFirstReplyScanDelay{3000};
inline constexpr core::Millis kReturnedToastDuration{6000};
inline constexpr core::Millis kAnswerToastDuration{3800};

// What the loop needs from the rest of the interface. Failures of the asynchronous parts are
// the loop's to swallow; none of them blocks a reminder's change.
class ReminderEnvironment {
public:
    virtual ~ReminderEnvironment() = default;

    virtual core::Task<void> restoreToInbox(std::string threadId) = 0;
    virtual core::Task<mail::Thread> loadThread(std::string threadId) = 0;
    virtual core::Task<mail::Mail> loadMail(std::string mailId) = 0;
    // The active provider's change events; the returned function ends the subscription.
    virtual mail::Unsubscribe subscribeToMail(mail::MailChangeListener listener) = 0;
    // The addresses of all mail accounts and the settings' account address.
    virtual std::vector<std::string> accountAddresses() const = 0;
    virtual void playReminderSound() = 0;
    virtual void toast(std::string message, core::Millis duration) = 0;

    // Steps of the automatic follow-ups; by default they do nothing.
    virtual void reminderReturned(const Reminder&) {}
    virtual void ownMailSent(const mail::Mail&) {}
    virtual core::Task<void> scanSentFolder();
    virtual void replyLearningFeedback(const std::string& /*awaitedAddress*/) {}
};

// Trimmed, lower case, without repeats.
std::vector<std::string> normalisedUserAddresses(const std::vector<std::string>& addresses);
// From the user: the sender is one of `userAddresses`; with none known, the own-mail rule of
// the mail records decides.
bool isFromUser(const mail::Mail& mail, const std::vector<std::string>& userAddresses);

class ReminderTriggerLoop {
public:
    // Everything must outlive the loop. Nothing runs until start().
    ReminderTriggerLoop(core::Scheduler& scheduler, ReminderStore& store,
                        frame::SettingsStore& settings, ReminderEnvironment& environment);
    ~ReminderTriggerLoop();
    ReminderTriggerLoop(const ReminderTriggerLoop&) = delete;
    ReminderTriggerLoop& operator=(const ReminderTriggerLoop&) = delete;

    void start();
    void stop();
    bool running() const { return running_; }
    core::Millis period() const { return period_; }

    // One check: every "pending" reminder due by now returns. Returns how many did.
    int checkDueReminders();

    // An answer arrived in the thread: its active automatic reminders end as "replied".
    // `toastForSingleMail` shows the notice (a mail event, not a scan). Returns how many ended.
    int cancelAutoRemindersOnReply(const std::string& threadId, bool toastForSingleMail);
    // After the backend confirmed archive or spam, and trash.
    int cancelAutoRemindersOnArchive(const std::string& threadId);
    int cancelAutoRemindersOnTrash(const std::string& threadId);

    // The Sent scan and the reply scan; does nothing while another scan runs. Resolves with the
    // number of threads found answered.
    core::Task<int> runSyncScan();
    // The reading pane's scan of one open thread: no notice.
    core::Task<int> scanThreadForReply(std::string threadId);

private:
    void schedule();
    void onTick();
    void followSettings(const frame::SettingsState& state);
    void onMailChange(const mail::MailChangeEvent& event);
    void scheduleSyncScan(core::Millis delay);
    int endAutomatic(const std::string& threadId, ReminderState to, CancelReason reason,
                     bool answered);
    void restoreQuietly(const std::string& threadId);
    std::vector<std::string> userAddresses() const;
    core::Task<int> replyScan(std::vector<std::string> threadIds);
    core::Task<bool> threadAnswered(std::string threadId, std::vector<std::string> addresses);

    core::Scheduler& scheduler_;
    ReminderStore& store_;
    frame::SettingsStore& settings_;
    ReminderEnvironment& environment_;
    bool running_ = false;
    bool scanning_ = false;
    core::Millis period_;
    core::ScopedTimer tick_;
    core::ScopedTimer syncScan_;
    core::Subscription settingsFollow_;
    mail::Unsubscribe mailFollow_;
    core::TaskScope tasks_; // last: gone first
};

} // namespace parvel::reminders
