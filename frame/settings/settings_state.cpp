/*
 * Holds the text forms of the settings enums and section names, plus the hexadecimal colour check.
 * Each enum gets a Choices specialisation listing its values with their stored texts, and textOf
 * and parseChoice scan that list in opposite directions. The choiceText overloads and the explicit
 * parseChoice instantiations make these scans available to other files. Section names sit in an
 * array indexed by the SettingsSection value, read by sectionName and searched by sectionFromName.
 */
#include "frame/settings/settings_state.hpp"

#include <array>
#include <utility>

namespace parvel::frame {
namespace {

// Declared only, so using an enum that has no PARVEL_CHOICES entry fails to compile.
template <class E> struct Choices;

// Adds the text list for enum E. These texts are what the settings JSON stores, so changing one
// makes existing entries fail to read that field and fall back to its default.
#define PARVEL_CHOICES(E, ...)                                                                     \
    template <> struct Choices<E> {                                                                \
        static constexpr std::pair<E, std::string_view> list[] = {__VA_ARGS__};                    \
    }

PARVEL_CHOICES(AutoReminders, {AutoReminders::Off, "off"}, {AutoReminders::External, "external"},
               {AutoReminders::AiDetect, "ai-detect"}, {AutoReminders::All, "all"});
PARVEL_CHOICES(WritingTone, {WritingTone::Formeel, "formeel"}, {WritingTone::Zakelijk, "zakelijk"},
               {WritingTone::Vriendelijk, "vriendelijk"}, {WritingTone::Informeel, "informeel"});
PARVEL_CHOICES(WritingLength, {WritingLength::Kort, "kort"}, {WritingLength::Middel, "middel"},
               {WritingLength::Lang, "lang"}, {WritingLength::Uitgebreid, "uitgebreid"});
PARVEL_CHOICES(ReminderCondition, {ReminderCondition::IfNoReply, "ifNoReply"},
               {ReminderCondition::Always, "always"});
PARVEL_CHOICES(Theme, {Theme::System, "system"}, {Theme::Light, "light"}, {Theme::Dark, "dark"});
PARVEL_CHOICES(Density, {Density::Comfortable, "comfortable"}, {Density::Compact, "compact"});
PARVEL_CHOICES(CalendarViewMode, {CalendarViewMode::Day, "day"},
               {CalendarViewMode::Workweek, "workweek"}, {CalendarViewMode::Week, "week"});
PARVEL_CHOICES(AttachmentCardPreview, {AttachmentCardPreview::Icon, "icon"},
               {AttachmentCardPreview::Preview, "preview"},
               {AttachmentCardPreview::Blurred, "blurred"});
PARVEL_CHOICES(NotificationLevel, {NotificationLevel::All, "all"},
               {NotificationLevel::WorkHours, "workHours"}, {NotificationLevel::Vip, "vip"},
               {NotificationLevel::None, "none"});
PARVEL_CHOICES(TaskProvider, {TaskProvider::Off, "off"}, {TaskProvider::Todoist, "todoist"},
               {TaskProvider::Things, "things"}, {TaskProvider::Linear, "linear"});
PARVEL_CHOICES(MailScheduleDestination, {MailScheduleDestination::Choose, "choose"},
               {MailScheduleDestination::Agenda, "agenda"},
               {MailScheduleDestination::Linear, "linear"});
PARVEL_CHOICES(CrmProvider, {CrmProvider::Off, "off"}, {CrmProvider::Hubspot, "hubspot"},
               {CrmProvider::Salesforce, "salesforce"}, {CrmProvider::Attio, "attio"});
PARVEL_CHOICES(RealProvider, {RealProvider::Mock, "mock"},
               {RealProvider::GmailPending, "gmail-pending"},
               {RealProvider::OutlookPending, "outlook-pending"},
               {RealProvider::ImapPending, "imap-pending"});

#undef PARVEL_CHOICES

// Linear scan; a value missing from the list gives an empty view.
template <class E> std::string_view textOf(E value) {
    for (const auto& [choice, text] : Choices<E>::list)
        if (choice == value)
            return text;
    return {};
}

// Indexed by the SettingsSection value, so the order must match that enum's declaration order.
// categories and locale are listed too, even though they are written outside the section records.
constexpr std::array<std::string_view, kSettingsSectionCount> kSectionNames{
    "account", "compose",       "ai",           "reminders", "appearance", "calendar",
    "privacy", "notifications", "integrations", "audio",     "categories", "locale"};

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Exact, case-sensitive match: "Dark" finds no Theme choice.
template <class E> std::optional<E> parseChoice(std::string_view text) {
    for (const auto& [choice, name] : Choices<E>::list)
        if (name == text)
            return choice;
    return std::nullopt;
}

// Explicit instantiations are needed because the template body lives only in this file while
// callers elsewhere use it for each enum.
template std::optional<AutoReminders> parseChoice(std::string_view);
template std::optional<WritingTone> parseChoice(std::string_view);
template std::optional<WritingLength> parseChoice(std::string_view);
template std::optional<ReminderCondition> parseChoice(std::string_view);
template std::optional<Theme> parseChoice(std::string_view);
template std::optional<Density> parseChoice(std::string_view);
template std::optional<CalendarViewMode> parseChoice(std::string_view);
template std::optional<AttachmentCardPreview> parseChoice(std::string_view);
template std::optional<NotificationLevel> parseChoice(std::string_view);
template std::optional<TaskProvider> parseChoice(std::string_view);
template std::optional<MailScheduleDestination> parseChoice(std::string_view);
template std::optional<CrmProvider> parseChoice(std::string_view);
template std::optional<RealProvider> parseChoice(std::string_view);

std::string_view choiceText(AutoReminders value) {
    return textOf(value);
}
std::string_view choiceText(WritingTone value) {
    return textOf(value);
}
std::string_view choiceText(WritingLength value) {
    return textOf(value);
}
std::string_view choiceText(ReminderCondition value) {
    return textOf(value);
}
std::string_view choiceText(Theme value) {
    return textOf(value);
}
std::string_view choiceText(Density value) {
    return textOf(value);
}
std::string_view choiceText(CalendarViewMode value) {
    return textOf(value);
}
std::string_view choiceText(AttachmentCardPreview value) {
    return textOf(value);
}
std::string_view choiceText(NotificationLevel value) {
    return textOf(value);
}
std::string_view choiceText(TaskProvider value) {
    return textOf(value);
}
std::string_view choiceText(MailScheduleDestination value) {
    return textOf(value);
}
std::string_view choiceText(CrmProvider value) {
    return textOf(value);
}
std::string_view choiceText(RealProvider value) {
    return textOf(value);
}

std::string_view sectionName(SettingsSection section) {
    return kSectionNames[static_cast<std::size_t>(section)];
}

std::optional<SettingsSection> sectionFromName(std::string_view name) {
    // Linear search that returns the matching index as the enum value; an unknown name gives
    // nothing.
    for (std::size_t i = 0; i < kSectionNames.size(); ++i)
        if (kSectionNames[i] == name)
            return static_cast<SettingsSection>(i);
    return std::nullopt;
}

bool isHexColour(std::string_view text) {
    // Requires exactly seven characters without trimming, a "#" followed by six digits in either
    // case, so "#abc" and " #abc123" both fail.
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (char c : text.substr(1))
        if (!isHexDigit(c))
            return false;
    return true;
}

} // namespace parvel::frame
