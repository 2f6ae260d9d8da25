#pragma once
// The settings a new user starts with, and the stored version of the settings entry.

#include "frame/settings/settings_state.hpp"

#include <string_view>

namespace parvel::frame {

// The placeholder address of the demo identity ("Jij"), in a domain reserved for examples.
inline constexpr std::string_view DemoOwnerAddress = "jij@parvel.example";

inline constexpr int kSettingsVersion = 17;

// A fresh copy of every default; callers own and may change it.
SettingsState defaultSettings();

AccountSettings defaultAccountSettings();
ComposeSettings defaultComposeSettings();
AiSettings defaultAiSettings();
ReminderSettings defaultReminderSettings();
AppearanceSettings defaultAppearanceSettings();
CalendarSettings defaultCalendarSettings();
PrivacySettings defaultPrivacySettings();
NotificationSettings defaultNotificationSettings();
IntegrationSettings defaultIntegrationSettings();
AudioSettings defaultAudioSettings();
std::vector<Category> defaultCategories();

} // namespace parvel::frame
