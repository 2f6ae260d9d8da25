/*
 * Builds the settings a new user starts with. Each section has its own builder that returns a
 * fresh value, and defaultSettings puts them together with the category list and the locale. The
 * designated initializers name the fields in the records' declaration order, as C++ requires.
 */
#include "frame/settings/settings_defaults.hpp"

namespace parvel::frame {

AccountSettings defaultAccountSettings() {
    // Both the account address and the compose sender come from DemoOwnerAddress.
    // defaultSignatureId names the first entry of signatures, whose body matches the plain
    // signature text.
    return {
        .displayName = "Jij",
        .email = std::string(DemoOwnerAddress),
        .signature = "Met vriendelijke groet,\nJij",
        .signatures = {{.id = "sig-default",
                        .name = "Standaard",
                        .body = "Met vriendelijke groet,\nJij",
                        .designJson = {}},
                       {.id = "sig-kort", .name = "Kort", .body = "Groet,\nJij", .designJson = {}}},
        .defaultSignatureId = "sig-default",
        .defaultSignatureIdByMailbox = {},
    };
}

ComposeSettings defaultComposeSettings() {
    // undoSendMs 5000 falls on the 1000 ms steps of its 0 to 30000 range, and
    // defaultMeetingMinutes 30 is one of kMeetingMinutes.
    return {.undoSendMs = 5000,
            .defaultFrom = std::string(DemoOwnerAddress),
            .smartCompose = false,
            .defaultMeetingMinutes = 30};
}

AiSettings defaultAiSettings() {
    return {.autoSummarize = true,
            .instantReply = true,
            .autoDrafts = false,
            .autoReminders = AutoReminders::AiDetect,
            .autoLabels = true,
            .confidenceThreshold = 78,
            .showAiExplanations = true,
            .voiceModeEnabled = true,
            .writingTone = WritingTone::Vriendelijk,
            .writingLength = WritingLength::Middel,
            .awaitingReplyLearning = true,
            .suggestFollowUpNudge = true};
}

ReminderSettings defaultReminderSettings() {
    // waitingWarnDays 3 stays below waitingUrgentDays 7. triggerLoopSeconds 30 lands on the
    // 10-second steps counted from 10, and followUpDays 2 lies within 1 to 14.
    return {.defaultCondition = ReminderCondition::IfNoReply,
            .followUpDays = 2,
            .triggerLoopSeconds = 30,
            .waitingSortByUrgency = true,
            .waitingWarnDays = 3,
            .waitingUrgentDays = 7,
            .mailboxScope = "merged"};
}

AppearanceSettings defaultAppearanceSettings() {
    // accentColor has the "#" plus six hexadecimal digits form that the HexColour rule allows.
    return {.theme = Theme::System,
            .density = Density::Comfortable,
            .accentColor = "#14b8a6",
            .sidebarCollapsed = false};
}

CalendarSettings defaultCalendarSettings() {
    // workdays 1 to 5 are sorted and each given once, as the Weekdays rule needs. weekStartsOn 1
    // is in kWeekStarts. Hours 0 to 24 span the whole day with the start below the end.
    return {.viewMode = CalendarViewMode::Week,
            .weekStartsOn = 1,
            .workdays = {1, 2, 3, 4, 5},
            .dayStartHour = 0,
            .dayEndHour = 24,
            .eventColorById = {},
            .agendaScope = "merged"};
}

PrivacySettings defaultPrivacySettings() {
    // cacheSummariesDays 90 lies within its 0 to 365 range.
    return {.zeroDayRetention = true,
            .trainStyleProfile = true,
            .cacheSummariesDays = 90,
            .externalAiProviderAllowed = false,
            .blockTrackingPixels = true,
            .warnOnReplyAll = true,
            .attachmentCardPreview = AttachmentCardPreview::Preview,
            .pgpEncryption = false,
            .pgpKeyImported = false};
}

NotificationSettings defaultNotificationSettings() {
    // workStartHour 9 stays below workEndHour 18, and both fall within their ranges.
    return {.enabled = true,
            .level = NotificationLevel::WorkHours,
            .unreadBadge = true,
            .workStartHour = 9,
            .workEndHour = 18,
            .focusMode = false};
}

IntegrationSettings defaultIntegrationSettings() {
    // The four credential fields named in kSecretFields start empty; linearTeamId and
    // teamInboxAddress start as empty strings.
    return {.slackEnabled = false,
            .slackChannel = "#parvel-vip",
            .slackWebhookUrl = {},
            .taskProvider = TaskProvider::Off,
            .taskProviderApiKey = {},
            .linearApiKey = {},
            .linearTeamId = "",
            .mailScheduleDestination = MailScheduleDestination::Choose,
            .icalFeeds = {},
            .crmProvider = CrmProvider::Off,
            .crmApiKey = {},
            .teamInboxEnabled = false,
            .teamInboxAddress = "",
            .realProvider = RealProvider::Mock};
}

AudioSettings defaultAudioSettings() {
    return {.send = true, .receive = true, .reminder = true};
}

std::vector<Category> defaultCategories() {
    // Each entry gives an id, a display name and a colour. The ids are all distinct, and the
    // colours use the same #rrggbb form as accentColor.
    return {
        {"cat-werk", "Werk", "#14b8a6"},
        {"cat-klant", "Klant", "#22d3ee"},
        {"cat-persoonlijk", "Persoonlijk", "#4ade80"},
        {"cat-afstemming", "Afstemming", "#ffb454"},
        {"cat-belangrijk", "Belangrijk", "#f87171"},
        {"cat-focus", "Focus", "#a78bfa"},
        {"cat-todo", "Te doen", "#f97316"},
    };
}

SettingsState defaultSettings() {
    // Every call builds new vectors and strings, so a caller may change its copy without touching
    // another. locale starts as Locale::Nl, the fallback language of the translations.
    return {
        .account = defaultAccountSettings(),
        .compose = defaultComposeSettings(),
        .ai = defaultAiSettings(),
        .reminders = defaultReminderSettings(),
        .appearance = defaultAppearanceSettings(),
        .calendar = defaultCalendarSettings(),
        .privacy = defaultPrivacySettings(),
        .notifications = defaultNotificationSettings(),
        .integrations = defaultIntegrationSettings(),
        .audio = defaultAudioSettings(),
        .categories = defaultCategories(),
        .locale = Locale::Nl,
    };
}

} // namespace parvel::frame
