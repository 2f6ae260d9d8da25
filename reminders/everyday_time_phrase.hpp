#pragma once
// The time phrases people type beyond the compact forms: a bare clock time ("14:15", "om 2 uur",
// "half vier"), an amount from now ("over een uur", "in 2 minuten"), a day with "om" and a time
// ("morgen om 15 uur", "vanavond 22:00"), day parts ("vanmiddag", "morgenochtend"), weekdays
// with a qualifier ("volgende week dinsdag", "dit weekend"), a weekday before a date ("maandag
// 18 februari"), a date with a time ("5 mei 12:00") and months abbreviated with a dot ("2 okt.").
//
// Tried only after the compact rules found nothing, so every phrase they read keeps its moment.
// Each form has one meaning:
// - a bare time is the next such moment (today, else tomorrow); an hour on the dial ("3 uur",
//   "half vier") is read in working hours (07:00-18:59) unless a day part says otherwise;
// - a digit hour after a day word is the 24-hour clock, as "morgen 3 uur" reads;
// - day parts: ochtend 09:00, middag 14:00, avond 19:00 (as "vanavond"), nacht 23:00;
// - "komende/aanstaande X" is the next X, "deze X" this X (today included), "volgende X" and
//   "volgende week X" the X of next week, "deze week X" the X of this week (Monday to Sunday);
//   "dit/komend weekend" the coming Saturday (today on a Saturday or Sunday), "volgend weekend"
//   next week's Saturday;
// - an amount of minutes or hours is elapsed time; days and longer keep the time of day.

#include "reminders/time_phrase.hpp"

#include <optional>
#include <string_view>

namespace parvel::reminders {

// `input` is trimmed and lower-cased. Nothing when no everyday form reads it.
std::optional<TimePhrase> parseEverydayPhrase(std::string_view input,
                                              const TimePhraseParser& parser);

} // namespace parvel::reminders
