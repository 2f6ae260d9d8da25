/*
 * Connects one run's reminders to the rest of the interface. The constructor points the shared
 * repository's session source, the sign-in's hydration hook and the backend provider's
 * thread-action observer at this runtime, and the destructor takes each one back. Environment
 * gives the trigger loop its threads, mails, addresses, sound and toasts through the parts. Auth
 * changes and setShellShown both pass through followSession, which tells the repository who is
 * signed in and starts or stops the loop.
 */
#include "reminders/reminder_runtime.hpp"

#include "core/log.hpp"

namespace parvel::reminders {

frame::PlayTonesCommand reminderSound() {
    using frame::Tone;
    using frame::Waveform;
    return {{Tone{0.00, 0.10, Waveform::Triangle, 880, {}, 0.14},
             Tone{0.16, 0.10, Waveform::Triangle, 880, {}, 0.14},
             Tone{0.32, 0.14, Waveform::Triangle, 880, {}, 0.14}}};
}

class ReminderRuntime::Environment final : public ReminderEnvironment {
public:
    // Holds the runtime's own parts_ member, not the constructor's parameter, which is gone once
    // the constructor returns.
    explicit Environment(ReminderRuntimeParts& parts) : parts_(parts) {}

    core::Task<void> restoreToInbox(std::string threadId) override {
        return parts_.cache.providers().threads().restoreToInbox(
            core::ThreadId(std::move(threadId)));
    }
    core::Task<mail::Thread> loadThread(std::string threadId) override {
        return parts_.cache.providers().threads().get(core::ThreadId(std::move(threadId)));
    }
    core::Task<mail::Mail> loadMail(std::string mailId) override {
        return parts_.cache.providers().mails().get(core::MailId(std::move(mailId)));
    }
    // With no provider chosen this returns a do-nothing unsubscribe, so the caller can always call
    // what it gets back.
    mail::Unsubscribe subscribeToMail(mail::MailChangeListener listener) override {
        const auto chosen = parts_.cache.providers().choose();
        if (!chosen.provider)
            return [] {};
        return chosen.provider->subscribeToChanges(std::move(listener));
    }
    std::vector<std::string> accountAddresses() const override {
        std::vector<std::string> addresses;
        for (const auto& account : parts_.accounts.state().accounts)
            addresses.push_back(account.email);
        // The settings' address is added after every account's address, so it can appear twice.
        addresses.push_back(parts_.settings.state().account.email);
        return addresses;
    }
    void playReminderSound() override {
        // The setting is read at each call, so switching the sound off takes effect for the next
        // reminder.
        if (parts_.settings.state().audio.reminder)
            parts_.engine.command(reminderSound());
    }
    void toast(std::string message, core::Millis duration) override {
        parts_.toasts.push({std::move(message), duration, {}, std::nullopt});
    }

private:
    ReminderRuntimeParts& parts_;
};

// environment_ is built before loop_, which keeps a reference to *environment_; the member order
// guarantees this.
ReminderRuntime::ReminderRuntime(ReminderRuntimeParts parts)
    : parts_(parts), store_(parts.repo), environment_(std::make_unique<Environment>(parts_)),
      loop_(std::make_unique<ReminderTriggerLoop>(parts.engine.scheduler(), store_, parts.settings,
                                                  *environment_)) {
    parts_.repo.setSessionSource([this] { return session(); });
    parts_.auth.setReminderHydration(
        tasks_.guard([this] { tasks_.spawn(parts_.repo.hydrateFromServer()); }));
    parts_.backendMail.setThreadActionObserver(
        tasks_.guard([this](mail::ThreadActionKind kind, const std::string& threadId) {
            onThreadAction(kind, threadId);
        }));
    authFollow_ = parts_.auth.subscribe([this](const session::AuthState&) { followSession(); });
    storeFollow_ = store_.subscribe([this] { noticeRecoverableOnce(); });
    store_.refresh();
}

ReminderRuntime::~ReminderRuntime() {
    loop_->stop();
    // The repository and the provider outlive this run: they must not call into it any more.
    parts_.backendMail.setThreadActionObserver({});
    parts_.auth.setReminderHydration({});
    // With this empty session the repository sends nothing, and its planned retry keeps
    // rescheduling itself.
    parts_.repo.setSessionSource([] { return ReminderSession{}; });
}

ReminderSession ReminderRuntime::session() const {
    const auto& state = parts_.auth.state();
    // The user's email is the user id; an Unknown or signed-out status, or a missing user record,
    // means nobody.
    if (state.status != session::AuthStatus::Authenticated || !state.user)
        return {};
    return {state.user->email};
}

void ReminderRuntime::setShellShown(bool shown) {
    shellShown_ = shown;
    followSession();
}

void ReminderRuntime::followSession() {
    const auto user = session().userId;
    // While the status is still Unknown the repository is not told anything, so a sign-in that is
    // not yet settled neither drops nor adopts reminders.
    if (parts_.auth.state().status != session::AuthStatus::Unknown)
        parts_.repo.followUser(user);
    noticeRecoverableOnce();
    if (!shellShown_) {
        loop_->stop();
        return;
    }
    // A loop that is already running for the same user is left alone. A changed user, including a
    // sign-out to nothing, stops and restarts it.
    if (loop_->running() && user == loopUser_)
        return;
    loop_->stop();
    loopUser_ = user;
    loop_->start();
}

// Once per run, as soon as the signed-in user's reminders are known (the backend's included):
// ended reminders that can be brought back are mentioned. Later ends in this run are the user's
// own doing and are not announced.
void ReminderRuntime::noticeRecoverableOnce() {
    if (recoverableNoticed_ || !shellShown_ || !session().signedIn() ||
        !parts_.repo.serverHydratedFlag())
        return;
    // The flag is set before the notice is looked for, so the check happens once per run even when
    // nothing can be recovered.
    recoverableNoticed_ = true;
    if (auto notice = recoverableNotice(store_.reminders()))
        parts_.toasts.push({std::move(*notice), kRecoverableNoticeDuration, {}, std::nullopt});
}

void ReminderRuntime::onThreadAction(mail::ThreadActionKind kind, const std::string& threadId) {
    // Archive and both spam kinds end automatic reminders the archive way, Trash the trash way,
    // and Restore changes nothing.
    switch (kind) {
    case mail::ThreadActionKind::Archive:
    case mail::ThreadActionKind::Spam:
    case mail::ThreadActionKind::SpamNewsletter:
        loop_->cancelAutoRemindersOnArchive(threadId);
        break;
    case mail::ThreadActionKind::Trash:
        loop_->cancelAutoRemindersOnTrash(threadId);
        break;
    case mail::ThreadActionKind::Restore:
        break;
    }
}

} // namespace parvel::reminders
