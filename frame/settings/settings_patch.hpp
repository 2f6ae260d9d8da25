#pragma once
// Merging a partial section record into a section: the given fields replace the old ones after
// they are brought into their allowed values; the other fields stay.

#include "frame/settings/settings_state.hpp"

namespace parvel::frame {

// Numbers are rounded (floor(x + 0.5)), put on their step and clamped to their range (a value
// that is not a number becomes the lowest allowed); a choice from a list takes the nearest
// allowed value; an accent colour that is not "#" and six hexadecimal digits is ignored;
// workdays are sorted with duplicates and days outside 1–7 dropped. Pairs stay ordered: an hour
// range keeps start below end (the field just given wins) and waitingUrgentDays never falls
// below the larger of 2 and waitingWarnDays. Turning pgpEncryption off also clears
// pgpKeyImported. A defaultSignatureId that names no signature is ignored.
void applyPatch(AccountSettings& section, const AccountPatch& patch);
void applyPatch(ComposeSettings& section, const ComposePatch& patch);
void applyPatch(AiSettings& section, const AiPatch& patch);
void applyPatch(ReminderSettings& section, const ReminderPatch& patch);
void applyPatch(AppearanceSettings& section, const AppearancePatch& patch);
void applyPatch(CalendarSettings& section, const CalendarPatch& patch);
void applyPatch(PrivacySettings& section, const PrivacyPatch& patch);
void applyPatch(NotificationSettings& section, const NotificationPatch& patch);
void applyPatch(IntegrationSettings& section, const IntegrationPatch& patch);
void applyPatch(AudioSettings& section, const AudioPatch& patch);

} // namespace parvel::frame
