#pragma once
// Setting a reminder on the open thread: a time phrase ("morgen 9u", "2u"), the moment it names
// shown in Dutch before anything is set, or what is wrong with it. Confirming sets the reminder,
// archives the thread (it comes back to the inbox at that moment) and shows "Mijn reminders".
// A thread that already has a manual reminder can also be brought back now or lose it here.

#include "core/task_scope.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "reminders/reminder_store.hpp"
#include "reminders/time_phrase.hpp"

#include <functional>
#include <string>
#include <vector>

namespace parvel::reminders::ui {

inline constexpr core::Millis kReminderSetNotice{4500};
inline constexpr core::Millis kReminderBackNotice{3000};
inline constexpr core::Millis kReminderBackFailedNotice{2800};
inline constexpr core::Millis kReminderRemovedNotice{3800};

struct ReminderPopoverDeps {
    frame::Engine& engine;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    mail::ThreadCache& cache;
    mail::ThreadActions& actions;
    ReminderStore& store;
    // The ids of the threads the list shows now, in list order (where the selection moves on).
    std::function<std::vector<std::string>()> listedThreadIds;
};

class ReminderPopover final : public frame::View {
public:
    explicit ReminderPopover(ReminderPopoverDeps deps);
    ~ReminderPopover() override;
    void render(frame::Canvas& out) const override;

    // What the typed phrase names now (against the run's clock).
    TimePhraseResult parsed() const;

private:
    void confirm();
    void close();
    void bringBackNow();
    void removeReminder();
    std::optional<mail::Thread> threadOf(const std::string& threadId) const;
    const Reminder* manualReminder() const;
    core::Task<void> restoreThread(std::string threadId);

    ReminderPopoverDeps d_;
    std::string phrase_;
    bool triedToConfirm_ = false;
    std::optional<std::string> openFor_;
    frame::kit::BoundText field_;
    frame::kit::Command confirm_;
    frame::kit::Command close_;
    frame::kit::Command bringBack_;
    frame::kit::Command remove_;
    std::vector<core::Subscription> subscriptions_;
    core::TaskScope tasks_; // last
};

} // namespace parvel::reminders::ui
