/*
 * Drives the popover that sets, brings back or removes a manual reminder on one thread. The
 * constructor binds the text field to `phrase_` and wires four commands. It also subscribes to UI
 * state, so opening on another thread resets the field and moves focus into it, and to the
 * reminder store, so any change redraws the popover. `render` parses the phrase again on every
 * draw to show a hint, the parsed moment or an error, plus the thread's current manual reminder.
 * `confirm` stores the reminder, then archives the thread in the background. Background work runs
 * on `tasks_`.
 */
#include "reminders/ui/reminder_popover.hpp"

#include "core/attempt.hpp"
#include "core/log.hpp"
#include "frame/kit/components.hpp"
#include "frame/kit/icon.hpp"
#include "mail/action_runner.hpp"
#include "reminders/cached_threads.hpp"
#include "reminders/reminder_views.hpp"

namespace parvel::reminders::ui {
namespace {

namespace kit = frame::kit;
using frame::kit::Icon;

std::string conditionText(frame::ReminderCondition condition) {
    return condition == frame::ReminderCondition::Always ? "always" : "ifNoReply";
}

} // namespace

// Each edit resets `triedToConfirm_`, so the error goes back to a polite status until the user
// tries to confirm again.
ReminderPopover::ReminderPopover(ReminderPopoverDeps deps)
    : d_(std::move(deps)), field_(d_.engine, "reminder.phrase", phrase_,
                                  [this] {
                                      triedToConfirm_ = false;
                                      d_.engine.invalidate();
                                  }),
      confirm_(d_.engine, {.name = "reminder.confirm"}, [this](const frame::Event&) { confirm(); }),
      close_(d_.engine, {.name = "reminder.close"}, [this](const frame::Event&) { close(); }),
      bringBack_(d_.engine, {.name = "reminder.bring-back"},
                 [this](const frame::Event&) { bringBackNow(); }),
      remove_(d_.engine, {.name = "reminder.remove"},
              [this](const frame::Event&) { removeReminder(); }) {
    // Closing makes the target `nullopt`, so reopening even on the same thread counts as a change
    // and clears the phrase.
    subscriptions_.push_back(d_.ui.subscribe([this](const frame::UiState& state) {
        // A fresh field for every thread the popover opens on.
        const auto target =
            state.reminderPopoverOpen ? state.reminderPopoverThreadId : std::nullopt;
        if (target != openFor_) {
            openFor_ = target;
            phrase_.clear();
            triedToConfirm_ = false;
            // Opened by its key: the caret goes straight into the field.
            if (openFor_)
                d_.engine.command(
                    frame::FocusCommand{".reminder-popover input", frame::SelectMode::CaretEnd, 2});
        }
    }));
    // A store change can add or end a reminder, which changes the current-reminder block, so the
    // popover is redrawn.
    subscriptions_.push_back(d_.store.subscribe([this] { d_.engine.invalidate(); }));
}

ReminderPopover::~ReminderPopover() = default;

// Parses against the scheduler's clock. `render` and `confirm` each call this, so a relative
// phrase such as "2u" is computed again at the moment of confirming.
TimePhraseResult ReminderPopover::parsed() const {
    return parseTimePhrase(phrase_, d_.cache.scheduler().now());
}

// Only the thread's first active reminder is considered, and only a manual one. Any other source
// yields `nullptr`, which hides the current-reminder block and disables bring-back and remove.
const Reminder* ReminderPopover::manualReminder() const {
    if (!openFor_)
        return nullptr;
    const auto* r = firstActiveReminder(d_.store.reminders(), *openFor_);
    return r && r->source == ReminderSource::Manual ? r : nullptr;
}

// A throwaway reminder naming just this thread lets `CachedThreads` look it up. A thread that is
// not in the cache gives `nullopt`.
std::optional<mail::Thread> ReminderPopover::threadOf(const std::string& threadId) const {
    const Reminder probe{.id = {}, .targetId = threadId};
    const CachedThreads cached(d_.cache, {probe});
    if (const auto* thread = cached.find(threadId))
        return *thread;
    return std::nullopt;
}

void ReminderPopover::close() {
    d_.ui.closeReminderPopover();
}

// Does nothing unless the popover is open on a thread.
void ReminderPopover::confirm() {
    if (!openFor_)
        return;
    const auto result = parsed();
    if (!result.ok()) {
        // The error text is already on screen. The flag switches its role to "alert" on the next
        // draw.
        triedToConfirm_ = true; // the message is already there; now it is announced
        d_.engine.invalidate();
        return;
    }
    // The id is copied before `close()`, because closing can clear `openFor_` through the UI
    // subscription.
    const auto threadId = *openFor_;
    const auto now = d_.cache.scheduler().now();
    const auto condition = conditionText(d_.settings.state().reminders.defaultCondition);
    // The reminder is stored before the popover closes or the thread is archived, so it exists
    // even if the archive fails.
    d_.store.upsert(manualReminderAt(d_.store.reminders(), threadId, result.phrase->date, phrase_,
                                     condition, now));
    close();
    // The thread waits in the archive until its reminder returns; a failed archive changes
    // nothing about the reminder (the inbox leaves it out while it is pending anyway).
    if (auto thread = threadOf(threadId)) {
        // Without a `listedThreadIds` callback, an empty list is passed.
        mail::ThreadActionTarget target{std::move(*thread),
                                        d_.listedThreadIds ? d_.listedThreadIds()
                                                           : std::vector<std::string>{},
                                        mail::ActionOrigin::ReadingPane};
        auto archiving = d_.actions.perform(mail::TriageAction::Archive, std::move(target));
        // The handler ignores any exception, so a failed archive produces neither a log entry nor
        // a notice.
        tasks_.spawn(std::move(archiving), [](std::exception_ptr) {});
    }
    d_.ui.setActiveView(frame::ViewName::Reminders);
    mail::showNotice(d_.toasts,
                     "Reminder gezet voor " + reminderMomentText(result.phrase->date) +
                         " — staat onder Mijn reminders",
                     kReminderSetNotice);
}

// Returns the thread to the inbox first. On failure it logs, shows a notice and leaves the
// reminder untouched. After the await it reads the reminder from the store again, and marks it
// `Returned` only if it is still manual and pending.
core::Task<void> ReminderPopover::restoreThread(std::string threadId) {
    auto restoring =
        core::attempt(d_.cache.providers().threads().restoreToInbox(core::ThreadId(threadId)));
    const auto outcome = co_await std::move(restoring);
    if (!outcome) {
        core::logWarn("[parvel] reminder niet teruggehaald: " + outcome.describe());
        mail::showNotice(d_.toasts, "Kon reminder niet terughalen", kReminderBackFailedNotice);
        co_return;
    }
    if (const auto* r = firstActiveReminder(d_.store.reminders(), threadId);
        r && r->source == ReminderSource::Manual && r->state == ReminderState::Pending)
        d_.store.upsert(transitionReminder(*r, ReminderState::Returned, std::nullopt,
                                           d_.cache.scheduler().now()));
    // Cached lists are dropped so the inbox shows the restored thread before it is selected.
    d_.cache.invalidateListsAndThreads();
    d_.ui.setActiveView(frame::ViewName::Inbox);
    d_.ui.selectThread(threadId);
    mail::showNotice(d_.toasts, "Reminder nu teruggehaald naar inbox", kReminderBackNotice);
}

// Only a pending manual reminder can be brought back. The target id is copied into the coroutine's
// by-value parameter, so it outlives the store entry `r` points to.
void ReminderPopover::bringBackNow() {
    const auto* r = manualReminder();
    if (!r || r->state != ReminderState::Pending)
        return;
    close();
    tasks_.spawn(restoreThread(r->targetId));
}

// Cancels a pending or a returned manual reminder with `UserRemoved`. The thread stays where it
// is.
void ReminderPopover::removeReminder() {
    const auto* r = manualReminder();
    if (!r)
        return;
    d_.store.upsert(transitionReminder(*r, ReminderState::CancelledUser, CancelReason::UserRemoved,
                                       d_.cache.scheduler().now()));
    close();
    mail::showNotice(d_.toasts,
                     "Reminder verwijderd — thread blijft in inbox/archief zoals je die achterliet",
                     kReminderRemovedNotice);
}

// Draws nothing while the UI says the popover is closed, or before the subscription has set a
// thread.
void ReminderPopover::render(frame::Canvas& out) const {
    const auto& ui = d_.ui.state();
    if (!ui.reminderPopoverOpen || !openFor_)
        return;
    kit::Popover popover(out, {.id = "reminder-popover",
                               .trigger = "#pane-reminder",
                               .dismiss = &close_,
                               .label = "Reminder zetten",
                               .className = "reminder-popover"});
    out.element("h2", {{"class", "reminder-popover-title"}}, "Reminder zetten");
    kit::textField(out, {.bound = &field_,
                         .label = "Wanneer moet deze thread terugkomen?",
                         .placeholder = "morgen 9u, 2u, vrijdag 14:00",
                         .autocomplete = "off",
                         .keys = kit::fieldKeys({{"Enter", confirm_}, {"Escape", close_}}),
                         .className = "reminder-popover-field"});
    const auto result = parsed();
    std::string state = "empty";
    // An empty phrase would parse as an error. This branch shows the hint instead.
    if (core::trimmed(phrase_).empty()) {
        out.element("p", {{"class", "reminder-popover-hint"}},
                    "Typ een moment, bijvoorbeeld \"morgen 9u\" of \"2u\".");
    } else if (result.ok()) {
        state = "parsed";
        out.open("p", {{"class", "reminder-popover-moment"}, {"aria-live", "polite"}});
        kit::icon(out, Icon::Clock, {.size = 14});
        out.text(" Komt terug op ");
        out.element("strong", {{"data-at", core::toIsoString(result.phrase->date)}},
                    reminderMomentText(result.phrase->date));
        out.close("p");
    } else {
        state = "error";
        // The error is read as a quiet status while the user types, and as an alert once a confirm
        // has failed.
        out.element(
            "p",
            {{"class", "reminder-popover-error"}, {"role", triedToConfirm_ ? "alert" : "status"}},
            result.error);
    }
    if (const auto* current = manualReminder()) {
        out.open("div", {{"class", "reminder-popover-current"}});
        // `returnAt` is ISO text. If it cannot be parsed, it is shown raw.
        const auto at = core::parseIsoInstant(current->returnAt);
        out.element("p", {{"class", "reminder-popover-current-text"}},
                    current->state == ReminderState::Returned
                        ? std::string("Deze reminder is terug.")
                        : "Staat nu op " + (at ? reminderMomentText(*at) : current->returnAt) +
                              ".");
        // The bring-back button appears only for a pending reminder. Remove is offered in both
        // states.
        if (current->state == ReminderState::Pending)
            kit::button(out, {.label = "Haal nu terug naar inbox",
                              .command = &bringBack_,
                              .kind = kit::ButtonKind::Ghost,
                              .icon = Icon::Inbox,
                              .className = "reminder-popover-back"});
        kit::button(out, {.label = "Reminder verwijderen",
                          .command = &remove_,
                          .kind = kit::ButtonKind::Ghost,
                          .icon = Icon::X,
                          .className = "reminder-popover-remove"});
        out.close("div");
    }
    // `data-state` is one of "empty", "parsed" or "error", as set above.
    out.open("div", {{"class", "reminder-popover-actions"}, {"data-state", state}});
    kit::button(out, {.label = "Annuleer", .command = &close_, .kind = kit::ButtonKind::Ghost});
    // Disabling only blocks the button. Enter still calls `confirm()`, which is how
    // `triedToConfirm_` gets set.
    kit::button(out, {.label = "Zet reminder",
                      .command = &confirm_,
                      .kind = kit::ButtonKind::Primary,
                      .icon = Icon::Clock,
                      .disabled = !result.ok(),
                      .className = "reminder-popover-confirm"});
    out.close("div");
}

} // namespace parvel::reminders::ui
