#pragma once
// The user's preferences: ten section records, the calendar categories and the language.
//
// Each section is written once as a template over how a field is held, so the full record
// (`ComposeSettings`, every field a value) and the partial record that a setter merges
// (`ComposePatch`, every field optional) can never drift apart. A default-constructed record
// is zeroed, not the defaults: start from `defaultSettings()` (settings_defaults.hpp).

#include "frame/locale/locale.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parvel::frame {

// How a field is held in the full record.
template <class T> using Value = T;

// How a field is held in a partial record. Numbers arrive as the screens have them (possibly
// fractional) and are rounded and clamped by the setter.
template <class T> struct PatchOf { using type = std::optional<T>; };
template <> struct PatchOf<int> { using type = std::optional<double>; };
template <class T> using PatchField = typename PatchOf<T>::type;

// A credential typed by the user for an outside service. It lives in the operating system's
// credential store and in memory, never in the settings entry; the distinct type keeps it out
// of every generic path that writes or logs fields.
struct SecretText {
    std::string value;
    bool empty() const { return value.empty(); }
    friend bool operator==(const SecretText&, const SecretText&) = default;
};

struct Signature {
    std::string id;
    std::string name;
    std::string body;
    // Every other field of the record (design, logo, HTML) as one JSON object text, kept as it
    // was stored so that nothing the signature editor wrote is lost; "" when there are none.
    std::string designJson;
    friend bool operator==(const Signature&, const Signature&) = default;
};

struct Category {
    std::string id;
    std::string name;
    std::string color;
    friend bool operator==(const Category&, const Category&) = default;
};
struct CategoryPatch {
    std::optional<std::string> name;
    std::optional<std::string> color;
};

using TextMap = std::map<std::string, std::string>;

template <template <class> class F = Value> struct AccountFields {
    F<std::string> displayName{};
    F<std::string> email{};
    F<std::string> signature{};
    F<std::vector<Signature>> signatures{};
    F<std::string> defaultSignatureId{};
    F<TextMap> defaultSignatureIdByMailbox{};
};

template <template <class> class F = Value> struct ComposeFields {
    F<int> undoSendMs{};
    F<std::string> defaultFrom{};
    F<bool> smartCompose{};
    F<int> defaultMeetingMinutes{};
};

enum class AutoReminders { Off, External, AiDetect, All };
enum class WritingTone { Formeel, Zakelijk, Vriendelijk, Informeel };
enum class WritingLength { Kort, Middel, Lang, Uitgebreid };

template <template <class> class F = Value> struct AiFields {
    F<bool> autoSummarize{};
    F<bool> instantReply{};
    F<bool> autoDrafts{};
    F<AutoReminders> autoReminders{};
    F<bool> autoLabels{};
    F<int> confidenceThreshold{};
    F<bool> showAiExplanations{};
    F<bool> voiceModeEnabled{};
    F<WritingTone> writingTone{};
    F<WritingLength> writingLength{};
    F<bool> awaitingReplyLearning{};
    F<bool> suggestFollowUpNudge{};
};

enum class ReminderCondition { IfNoReply, Always };

template <template <class> class F = Value> struct ReminderFields {
    F<ReminderCondition> defaultCondition{};
    F<int> followUpDays{};
    F<int> triggerLoopSeconds{};
    F<bool> waitingSortByUrgency{};
    F<int> waitingWarnDays{};
    F<int> waitingUrgentDays{};
    F<std::string> mailboxScope{}; // "merged" or a connection id
};

enum class Theme { System, Light, Dark };
enum class Density { Comfortable, Compact };

template <template <class> class F = Value> struct AppearanceFields {
    F<Theme> theme{};
    F<Density> density{};
    F<std::string> accentColor{}; // "#" and six hexadecimal digits
    F<bool> sidebarCollapsed{};
};

enum class CalendarViewMode { Day, Workweek, Week };

template <template <class> class F = Value> struct CalendarFields {
    F<CalendarViewMode> viewMode{};
    F<int> weekStartsOn{};          // 1 Monday, 0 Sunday
    F<std::vector<int>> workdays{}; // sorted, each 1 (Monday) to 7 (Sunday)
    F<int> dayStartHour{};
    F<int> dayEndHour{};
    F<TextMap> eventColorById{};
    F<std::string> agendaScope{}; // "merged" or a connection id
};

enum class AttachmentCardPreview { Icon, Preview, Blurred };

template <template <class> class F = Value> struct PrivacyFields {
    F<bool> zeroDayRetention{};
    F<bool> trainStyleProfile{};
    F<int> cacheSummariesDays{};
    F<bool> externalAiProviderAllowed{};
    F<bool> blockTrackingPixels{};
    F<bool> warnOnReplyAll{};
    F<AttachmentCardPreview> attachmentCardPreview{};
    F<bool> pgpEncryption{};
    F<bool> pgpKeyImported{};
};

enum class NotificationLevel { All, WorkHours, Vip, None };

template <template <class> class F = Value> struct NotificationFields {
    F<bool> enabled{};
    F<NotificationLevel> level{};
    F<bool> unreadBadge{};
    F<int> workStartHour{};
    F<int> workEndHour{};
    F<bool> focusMode{};
};

enum class TaskProvider { Off, Todoist, Things, Linear };
enum class MailScheduleDestination { Choose, Agenda, Linear };
enum class CrmProvider { Off, Hubspot, Salesforce, Attio };
enum class RealProvider { Mock, GmailPending, OutlookPending, ImapPending };

template <template <class> class F = Value> struct IntegrationFields {
    F<bool> slackEnabled{};
    F<std::string> slackChannel{};
    F<SecretText> slackWebhookUrl{};
    F<TaskProvider> taskProvider{};
    F<SecretText> taskProviderApiKey{};
    F<SecretText> linearApiKey{};
    F<std::string> linearTeamId{};
    F<MailScheduleDestination> mailScheduleDestination{};
    F<std::vector<std::string>> icalFeeds{};
    F<CrmProvider> crmProvider{};
    F<SecretText> crmApiKey{};
    F<bool> teamInboxEnabled{};
    F<std::string> teamInboxAddress{};
    F<RealProvider> realProvider{};
};

template <template <class> class F = Value> struct AudioFields {
    F<bool> send{};
    F<bool> receive{};
    F<bool> reminder{};
};

using AccountSettings = AccountFields<>;
using ComposeSettings = ComposeFields<>;
using AiSettings = AiFields<>;
using ReminderSettings = ReminderFields<>;
using AppearanceSettings = AppearanceFields<>;
using CalendarSettings = CalendarFields<>;
using PrivacySettings = PrivacyFields<>;
using NotificationSettings = NotificationFields<>;
using IntegrationSettings = IntegrationFields<>;
using AudioSettings = AudioFields<>;

using AccountPatch = AccountFields<PatchField>;
using ComposePatch = ComposeFields<PatchField>;
using AiPatch = AiFields<PatchField>;
using ReminderPatch = ReminderFields<PatchField>;
using AppearancePatch = AppearanceFields<PatchField>;
using CalendarPatch = CalendarFields<PatchField>;
using PrivacyPatch = PrivacyFields<PatchField>;
using NotificationPatch = NotificationFields<PatchField>;
using IntegrationPatch = IntegrationFields<PatchField>;
using AudioPatch = AudioFields<PatchField>;

struct SettingsState {
    AccountSettings account;
    ComposeSettings compose;
    AiSettings ai;
    ReminderSettings reminders;
    AppearanceSettings appearance;
    CalendarSettings calendar;
    PrivacySettings privacy;
    NotificationSettings notifications;
    IntegrationSettings integrations;
    AudioSettings audio;
    std::vector<Category> categories;
    Locale locale = Locale::Nl;
};

// The parts of the state a change can touch; subscribers use them to skip what they ignore.
enum class SettingsSection {
    Account,
    Compose,
    Ai,
    Reminders,
    Appearance,
    Calendar,
    Privacy,
    Notifications,
    Integrations,
    Audio,
    Categories,
    Locale,
};
inline constexpr int kSettingsSectionCount = 12;

// The stored name of a section ("account", "ai", …, "categories", "locale").
std::string_view sectionName(SettingsSection section);
// The section with that stored name, when there is one.
std::optional<SettingsSection> sectionFromName(std::string_view name);

// The stored text of each choice ("system", "ai-detect", "gmail-pending", …) and back.
std::string_view choiceText(AutoReminders value);
std::string_view choiceText(WritingTone value);
std::string_view choiceText(WritingLength value);
std::string_view choiceText(ReminderCondition value);
std::string_view choiceText(Theme value);
std::string_view choiceText(Density value);
std::string_view choiceText(CalendarViewMode value);
std::string_view choiceText(AttachmentCardPreview value);
std::string_view choiceText(NotificationLevel value);
std::string_view choiceText(TaskProvider value);
std::string_view choiceText(MailScheduleDestination value);
std::string_view choiceText(CrmProvider value);
std::string_view choiceText(RealProvider value);

// The choice whose stored text is `text`; nothing for any other text.
template <class E> std::optional<E> parseChoice(std::string_view text);

// Whether `text` is "#" followed by exactly six hexadecimal digits.
bool isHexColour(std::string_view text);

} // namespace parvel::frame
