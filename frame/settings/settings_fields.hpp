#pragma once
// One description of every field of every section: its stored name and what values it allows.
// The JSON codec, the setters and the secret handling all walk these, so a field is named and
// ranged in exactly one place. Internal to the settings library.
//
// A describer calls `v(name, rule, field...)` for each field, where `field...` is the same field
// of each record passed in (one record to read or write it, a record and a patch to merge).

#include "frame/settings/settings_state.hpp"

#include <array>
#include <span>

namespace parvel::frame::fields {

// Any value of the field's type.
struct Any {};
// A whole number from `min` to `max` in steps of `step` counted from `min`.
struct IntRange {
    int min;
    int max;
    int step = 1;
};
// A whole number from a fixed list, in ascending order.
struct IntOneOf {
    std::span<const int> allowed;
};
// "#" and six hexadecimal digits.
struct HexColour {};
// Days of the week 1 to 7, sorted, each once.
struct Weekdays {};

inline constexpr std::array<int, 5> kMeetingMinutes{15, 30, 45, 60, 90};
inline constexpr std::array<int, 2> kWeekStarts{0, 1};

template <class V, class... S> void describe(V& v, AccountFields<>*, S&... s) {
    v("displayName", Any{}, s.displayName...);
    v("email", Any{}, s.email...);
    v("signature", Any{}, s.signature...);
    v("signatures", Any{}, s.signatures...);
    v("defaultSignatureId", Any{}, s.defaultSignatureId...);
    v("defaultSignatureIdByMailbox", Any{}, s.defaultSignatureIdByMailbox...);
}

template <class V, class... S> void describe(V& v, ComposeFields<>*, S&... s) {
    v("undoSendMs", IntRange{0, 30000, 1000}, s.undoSendMs...);
    v("defaultFrom", Any{}, s.defaultFrom...);
    v("smartCompose", Any{}, s.smartCompose...);
    v("defaultMeetingMinutes", IntOneOf{kMeetingMinutes}, s.defaultMeetingMinutes...);
}

template <class V, class... S> void describe(V& v, AiFields<>*, S&... s) {
    v("autoSummarize", Any{}, s.autoSummarize...);
    v("instantReply", Any{}, s.instantReply...);
    v("autoDrafts", Any{}, s.autoDrafts...);
    v("autoReminders", Any{}, s.autoReminders...);
    v("autoLabels", Any{}, s.autoLabels...);
    v("confidenceThreshold", IntRange{0, 100, 5}, s.confidenceThreshold...);
    v("showAiExplanations", Any{}, s.showAiExplanations...);
    v("voiceModeEnabled", Any{}, s.voiceModeEnabled...);
    v("writingTone", Any{}, s.writingTone...);
    v("writingLength", Any{}, s.writingLength...);
    v("awaitingReplyLearning", Any{}, s.awaitingReplyLearning...);
    v("suggestFollowUpNudge", Any{}, s.suggestFollowUpNudge...);
}

template <class V, class... S> void describe(V& v, ReminderFields<>*, S&... s) {
    v("defaultCondition", Any{}, s.defaultCondition...);
    v("followUpDays", IntRange{1, 14}, s.followUpDays...);
    v("triggerLoopSeconds", IntRange{10, 300, 10}, s.triggerLoopSeconds...);
    v("waitingSortByUrgency", Any{}, s.waitingSortByUrgency...);
    v("waitingWarnDays", IntRange{1, 10}, s.waitingWarnDays...);
    // The lower bound also depends on waitingWarnDays; see the section checks.
    v("waitingUrgentDays", IntRange{2, 21}, s.waitingUrgentDays...);
    v("mailboxScope", Any{}, s.mailboxScope...);
}

template <class V, class... S> void describe(V& v, AppearanceFields<>*, S&... s) {
    v("theme", Any{}, s.theme...);
    v("density", Any{}, s.density...);
    v("accentColor", HexColour{}, s.accentColor...);
    v("sidebarCollapsed", Any{}, s.sidebarCollapsed...);
}

template <class V, class... S> void describe(V& v, CalendarFields<>*, S&... s) {
    v("viewMode", Any{}, s.viewMode...);
    v("weekStartsOn", IntOneOf{kWeekStarts}, s.weekStartsOn...);
    v("workdays", Weekdays{}, s.workdays...);
    // Start below end; see the section checks.
    v("dayStartHour", IntRange{0, 23}, s.dayStartHour...);
    v("dayEndHour", IntRange{1, 24}, s.dayEndHour...);
    v("eventColorById", Any{}, s.eventColorById...);
    v("agendaScope", Any{}, s.agendaScope...);
}

template <class V, class... S> void describe(V& v, PrivacyFields<>*, S&... s) {
    v("zeroDayRetention", Any{}, s.zeroDayRetention...);
    v("trainStyleProfile", Any{}, s.trainStyleProfile...);
    v("cacheSummariesDays", IntRange{0, 365}, s.cacheSummariesDays...);
    v("externalAiProviderAllowed", Any{}, s.externalAiProviderAllowed...);
    v("blockTrackingPixels", Any{}, s.blockTrackingPixels...);
    v("warnOnReplyAll", Any{}, s.warnOnReplyAll...);
    v("attachmentCardPreview", Any{}, s.attachmentCardPreview...);
    v("pgpEncryption", Any{}, s.pgpEncryption...);
    v("pgpKeyImported", Any{}, s.pgpKeyImported...);
}

template <class V, class... S> void describe(V& v, NotificationFields<>*, S&... s) {
    v("enabled", Any{}, s.enabled...);
    v("level", Any{}, s.level...);
    v("unreadBadge", Any{}, s.unreadBadge...);
    v("workStartHour", IntRange{0, 23}, s.workStartHour...);
    v("workEndHour", IntRange{1, 24}, s.workEndHour...);
    v("focusMode", Any{}, s.focusMode...);
}

template <class V, class... S> void describe(V& v, IntegrationFields<>*, S&... s) {
    v("slackEnabled", Any{}, s.slackEnabled...);
    v("slackChannel", Any{}, s.slackChannel...);
    v("slackWebhookUrl", Any{}, s.slackWebhookUrl...);
    v("taskProvider", Any{}, s.taskProvider...);
    v("taskProviderApiKey", Any{}, s.taskProviderApiKey...);
    v("linearApiKey", Any{}, s.linearApiKey...);
    v("linearTeamId", Any{}, s.linearTeamId...);
    v("mailScheduleDestination", Any{}, s.mailScheduleDestination...);
    v("icalFeeds", Any{}, s.icalFeeds...);
    v("crmProvider", Any{}, s.crmProvider...);
    v("crmApiKey", Any{}, s.crmApiKey...);
    v("teamInboxEnabled", Any{}, s.teamInboxEnabled...);
    v("teamInboxAddress", Any{}, s.teamInboxAddress...);
    v("realProvider", Any{}, s.realProvider...);
}

template <class V, class... S> void describe(V& v, AudioFields<>*, S&... s) {
    v("send", Any{}, s.send...);
    v("receive", Any{}, s.receive...);
    v("reminder", Any{}, s.reminder...);
}

// Walks the fields of `first` (and of the matching records in `rest`).
template <template <template <class> class> class Section, template <class> class F0, class V,
          class... S>
void describeFields(V& v, Section<F0>& first, S&... rest) {
    describe(v, static_cast<Section<Value>*>(nullptr), first, rest...);
}

// Calls fn(section, record) for each of the ten section records of `state`.
template <class State, class Fn> void forEachSectionRecord(State& state, Fn&& fn) {
    fn(SettingsSection::Account, state.account);
    fn(SettingsSection::Compose, state.compose);
    fn(SettingsSection::Ai, state.ai);
    fn(SettingsSection::Reminders, state.reminders);
    fn(SettingsSection::Appearance, state.appearance);
    fn(SettingsSection::Calendar, state.calendar);
    fn(SettingsSection::Privacy, state.privacy);
    fn(SettingsSection::Notifications, state.notifications);
    fn(SettingsSection::Integrations, state.integrations);
    fn(SettingsSection::Audio, state.audio);
}

// The names of the four fields that hold credentials, all in `integrations`.
inline constexpr std::array<std::string_view, 4> kSecretFields{
    "slackWebhookUrl", "taskProviderApiKey", "linearApiKey", "crmApiKey"};

} // namespace parvel::frame::fields
