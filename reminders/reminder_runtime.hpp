#pragma once
// The reminders of one run of the interface: the store the screens read, the trigger loop while
// the main shell is shown, and the links to the rest of the run (the active mail provider, the
// toasts, the reminder sound, the sign-in that loads the backend's reminders, and the backend
// provider's confirmed archive, spam and trash that end automatic reminders).

#include "frame/engine/engine.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/toast_store.hpp"
#include "mail/account_store.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/thread_cache.hpp"
#include "reminders/reminder_repo.hpp"
#include "reminders/reminder_store.hpp"
#include "reminders/reminder_trigger_loop.hpp"
#include "session/auth_store.hpp"

#include <memory>

namespace parvel::reminders {

struct ReminderRuntimeParts {
    frame::Engine& engine;
    mail::ThreadCache& cache;
    mail::AccountStore& accounts;
    frame::SettingsStore& settings;
    frame::ToastStore& toasts;
    session::AuthStore& auth;
    mail::BackendMailProvider& backendMail;
    ReminderRepo& repo;
};

inline constexpr core::Millis kRecoverableNoticeDuration{12000};

// The three calm ticks of the reminder sound.
frame::PlayTonesCommand reminderSound();

class ReminderRuntime {
public:
    // Every part must outlive the runtime.
    explicit ReminderRuntime(ReminderRuntimeParts parts);
    ~ReminderRuntime();
    ReminderRuntime(const ReminderRuntime&) = delete;
    ReminderRuntime& operator=(const ReminderRuntime&) = delete;

    ReminderStore& store() { return store_; }
    ReminderTriggerLoop& loop() { return *loop_; }

    // The loop runs while the main shell is shown; it starts again when the user changes, so it
    // listens to the provider that is active then.
    void setShellShown(bool shown);

private:
    class Environment;
    ReminderSession session() const;
    void followSession();
    void onThreadAction(mail::ThreadActionKind kind, const std::string& threadId);
    void noticeRecoverableOnce();

    ReminderRuntimeParts parts_;
    ReminderStore store_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<ReminderTriggerLoop> loop_;
    bool shellShown_ = false;
    std::optional<std::string> loopUser_;
    bool recoverableNoticed_ = false;
    core::Subscription storeFollow_;
    core::Subscription authFollow_;
    core::TaskScope tasks_; // last: gone first
};

} // namespace parvel::reminders
