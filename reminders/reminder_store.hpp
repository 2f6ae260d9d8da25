#pragma once
// The reminders as screens read them: a copy of the repository's list that follows every
// change, from this run or another. Operations go to the repository first; subscribers hear of
// every new list.

#include "core/subscription.hpp"
#include "reminders/reminder.hpp"
#include "reminders/reminder_repo.hpp"
#include "reminders/reminder_views.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reminders {

class ReminderStore {
public:
    // `repo` must outlive the store. Reads the list once at once.
    explicit ReminderStore(ReminderRepo& repo);

    // The repository's list as it is now (valid until the next change).
    const std::vector<Reminder>& reminders() const { return repo_.list(); }
    ReminderRepo& repo() { return repo_; }

    // What the list, the side bar and the inbox hint read (reminder_views.hpp over this list).
    std::vector<std::string> threadIds(ReminderView view) const {
        return reminderThreadIds(reminders(), view);
    }
    std::unordered_set<std::string> threadsAwayUntilReminder() const {
        return reminders::threadsAwayUntilReminder(reminders());
    }
    InboxReminderHint inboxHint() const { return inboxReminderHint(reminders()); }
    ReminderCounts counts(const std::function<bool(std::string_view)>& keepsThread) const {
        return reminderCounts(reminders(), keepsThread);
    }

    void refresh();
    void upsert(Reminder reminder);
    void remove(std::string_view id);
    int removeMany(const std::vector<std::string>& ids);

    core::Subscription subscribe(std::function<void()> listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    ReminderRepo& repo_;
    core::Subscribers<> subscribers_;
    core::Subscription followRepo_;
};

} // namespace parvel::reminders
