#pragma once
// Every key of the local key-value store, in one place, so that no two stores share a key and
// the move from the older edition's keys knows them all.

#include "core/key_value_store.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace parvel::frame::keys {

inline constexpr std::string_view kSettings = "parvel-settings";
inline constexpr std::string_view kAccounts = "parvel-accounts";
inline constexpr std::string_view kLabels = "parvel-labels";
inline constexpr std::string_view kInbox = "parvel-inbox";
inline constexpr std::string_view kCollab = "parvel-collab";
inline constexpr std::string_view kShortcuts = "parvel-shortcuts";
inline constexpr std::string_view kAwaitingReplyLearning = "parvel-awaiting-reply-learning";
inline constexpr std::string_view kStyle = "parvel-style";
inline constexpr std::string_view kContacts = "parvel-contacts";
inline constexpr std::string_view kSnippets = "parvel-snippets";
inline constexpr std::string_view kSharedSnippets = "parvel-shared-snippets";
inline constexpr std::string_view kDayBriefCollapsed = "parvel-day-brief-collapsed";
inline constexpr std::string_view kReminders = "parvel-reminders-v1";
// Reminder changes the backend has not confirmed yet, and whose they are.
inline constexpr std::string_view kRemindersUnsent = "parvel-reminders-unsent-v1";
// The user whose reminders the local entry holds.
inline constexpr std::string_view kRemindersOwner = "parvel-reminders-owner-v1";
inline constexpr std::string_view kDrafts = "parvel-drafts-v1";
inline constexpr std::string_view kRecentSearches = "parvel:recentSearches";
inline constexpr std::string_view kSessionToken = "parvel_session_token";
inline constexpr std::string_view kAppointmentCardPrefix = "parvel.appointmentCard.";

// "parvel.appointmentCard." followed by the mail id.
std::string appointmentCardKey(std::string_view mailId);

// The older edition's keys and where their entries belong now.
struct LegacyKey {
    std::string_view from;
    std::string_view to;
};
inline constexpr std::array<LegacyKey, 11> kLegacyKeys{{
    {"dravik-settings", kSettings},
    {"dravik-accounts", kAccounts},
    {"dravik-collab", kCollab},
    {"dravik-snippets", kSnippets},
    {"dravik-shortcuts", kShortcuts},
    {"dravik-inbox", kInbox},
    {"dravik-labels", kLabels},
    {"dravik-style", kStyle},
    {"dravik-contacts", kContacts},
    {"dravik-shared-snippets", kSharedSnippets},
    {"dravik-day-brief-collapsed", kDayBriefCollapsed},
}};

} // namespace parvel::frame::keys

namespace parvel::frame {

// Moves each entry of the older edition to its current key, once, before any store loads: the
// value is copied unless the current key already has one (a newer entry always wins), and the
// old key is removed once the current key holds a value. A second run changes nothing. A store
// that fails stops the move quietly (logged) and never loses the old entry.
void moveLegacyKeys(core::KeyValueStore& storage);

} // namespace parvel::frame
